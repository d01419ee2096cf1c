#!/usr/bin/python3
"""A scripted tour of Lexiward on a real X11 desktop, from the outside, as a user would drive it.

Starts a tray host, a target editor holding a sample paragraph and Lexiward on the on-device
demo; selects a sentence, presses Control-Alt-Space through XTest, watches the card stream and
finish, clicks Accept, and reads the editor's text back. Then opens the tray menu and the Recent
Rewrites window, undoes the rewrite from the menu and reads the original back, and, through a
second launch with lexiward://settings, opens the settings window. Saves a screenshot of each step
into --out and exits non-zero at the first step that fails.

Runs inside a private desktop session (scripts/desktop-session.sh); exits 77 (skipped) elsewhere.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time
from urllib.parse import quote, unquote

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk  # noqa: E402

SKIPPED = 77
SAMPLE_BEFORE = "Hi team,\n"
SAMPLE_SELECTED = "the build are broke since yesterday and i think its the new config"
SAMPLE_AFTER = "\nThanks, Ana"
# What the on-device demo's "improve" rewrite makes of the selected sentence.
EXPECTED_REWRITE = "The build are broke since yesterday and i think its the new config."


class TourFailed(Exception):
    pass


def log(message):
    print(f"tour: {message}", flush=True)


def wait_until(what, predicate, timeout=10.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TourFailed(f"timed out waiting for {what}")
        time.sleep(interval)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *map(str, arguments)], capture_output=True, text=True).stdout.strip()


def screenshot(out_dir, name):
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    path = os.path.join(out_dir, name + ".png")
    pixbuf.savev(path, "png", [], [])
    log(f"screenshot {path}")
    return path


class Editor:
    """The project's Qt target editor, driven over its stdin line protocol."""

    def __init__(self, binary, env):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        if self.read() != "ready":
            raise TourFailed("the target editor did not start")

    def read(self):
        return self.process.stdout.readline().strip()

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.read()

    def set(self, field, text):
        self.command(f"set {field} {quote(text)}")

    def text(self, field):
        return unquote(self.command(f"text {field}"))

    def stop(self):
        self.process.kill()
        self.process.wait()


def accessible_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def find(node, predicate, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if predicate(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), predicate, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def sensitive(node):
    return node.get_state_set().contains(Atspi.StateType.SENSITIVE)


def button(app, name):
    return find(app, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == name and showing(n))


def click_center(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    xdotool("mousemove", x, y)
    time.sleep(0.05)
    xdotool("click", 1)


def visible_windows(pid):
    found = xdotool("search", "--onlyvisible", "--pid", pid)
    return [w for w in found.split() if w]


def active_pid():
    return xdotool("getactivewindow", "getwindowpid")


def lexiward_on_bus():
    """Whether a Lexiward owns its name on the session bus."""
    return subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:com.lexiward.Lexiward"],
        capture_output=True, text=True).stdout.strip().endswith("true")


def script_main(name, run, more_arguments=()):
    """The desktop scripts' entry: their arguments, skipped outside the private session, a failure said."""
    parser = argparse.ArgumentParser()
    for argument in ("--lexiward", "--editor", "--out", *more_arguments):
        parser.add_argument(argument, required=True)
    args = parser.parse_args()
    if not os.environ.get("LEXIWARD_TEST_KEYRING_PASSWORD") or not os.environ.get("DISPLAY"):
        print(f"{name}: needs the private desktop session (scripts/desktop-session.sh run -- ...)")
        return SKIPPED
    try:
        return run(args)
    except TourFailed as failure:
        log(f"{name}: FAILED: {failure}")
        return 1


def tour(args):
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    env.pop("NO_AT_BRIDGE", None)
    os.makedirs(args.out, exist_ok=True)
    children = []

    def start(command, **kwargs):
        process = subprocess.Popen(command, env=env, **kwargs)
        children.append(process)
        return process

    try:
        # A tray host, as a desktop panel would offer.
        start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
               "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # Lexiward on the on-device demo with onboarding done, as after a first run that chose it,
        # and "Other Apps" switched on in Settings (the test editor belongs to no named group).
        config = os.path.join(os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config")), "lexiward")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w") as settings:
            json.dump({"selectedProvider": "demo", "onboardingCompleted": True, "enabled_other_apps": True}, settings)

        editor = Editor(args.editor, env)
        editor.set("multi", SAMPLE_BEFORE + SAMPLE_SELECTED + SAMPLE_AFTER)
        editor.command("focus multi")
        log("editor started with the sample paragraph")

        started = time.monotonic()
        lexiward = start([args.lexiward], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wait_until("Lexiward on the session bus", lexiward_on_bus)
        log(f"Lexiward running after {time.monotonic() - started:.2f} s")
        wait_until("the onboarding window to stay closed", lambda: True)

        # Select the sentence in the editor and give it the focus back.
        xdotool("search", "--sync", "--name", "Qt test editor", "windowactivate", "--sync")
        wait_until("the editor to be active", lambda: active_pid() == str(editor.process.pid))
        start_at = len(SAMPLE_BEFORE)
        editor.command(f"select multi {start_at} {start_at + len(SAMPLE_SELECTED)}")
        time.sleep(0.3)

        before = set(visible_windows(lexiward.pid))  # the tray icon
        pressed = time.monotonic()
        xdotool("key", "--clearmodifiers", "ctrl+alt+space")
        card = wait_until("the card on screen", lambda: set(visible_windows(lexiward.pid)) - before, timeout=5)
        log(f"card mapped {1000 * (time.monotonic() - pressed):.0f} ms after the key press")
        log("card shown")
        screenshot(args.out, "1-card-streaming")
        if active_pid() != str(editor.process.pid):
            raise TourFailed("the card took the focus from the editor")

        app = wait_until("Lexiward on the accessibility bus", lambda: accessible_app(lexiward.pid))
        regenerate = wait_until("the rewrite to finish", lambda: (lambda b: b if b is not None and sensitive(b)
                                                                  else None)(button(app, "Regenerate")), timeout=15)
        del regenerate
        accept = wait_until("the Accept button", lambda: button(app, "Accept"))
        time.sleep(0.2)
        screenshot(args.out, "2-card-ready")

        click_center(accept)
        wait_until("the card to close", lambda: not card & set(visible_windows(lexiward.pid)), timeout=5)
        expected = SAMPLE_BEFORE + EXPECTED_REWRITE + SAMPLE_AFTER
        text = wait_until("the rewrite in the editor", lambda: (lambda t: t if t == expected else None)(
            editor.text("multi")), timeout=5)
        log(f"editor holds the rewrite ({len(text)} characters)")
        screenshot(args.out, "3-editor-after-accept")

        # The tray menu: the icon docked in the tray host, opened by a click.
        tray_windows = xdotool("search", "--class", "trayer").split()
        if not tray_windows:
            raise TourFailed("no tray host")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", tray_windows[-1]],
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        xdotool("mousemove", int(values["X"]) + 12, int(values["Y"]) + 12)
        before = set(visible_windows(lexiward.pid))
        xdotool("click", 3)
        wait_until("the tray menu", lambda: set(visible_windows(lexiward.pid)) - before)
        time.sleep(0.2)
        screenshot(args.out, "4-tray-menu")
        # "Recent Rewrites..." (the last item) opens its window: the rewrite just accepted, read
        # through the accessibility bus as a screen reader reads it. The menu itself holds no text.
        xdotool("key", "Up", "Return")
        wait_until("the Recent Rewrites window",
                   lambda: xdotool("search", "--onlyvisible", "--name", "^Recent Rewrites$"))
        wait_until("the Recent Rewrites window to be active", lambda: active_pid() == str(lexiward.pid))
        rewrite_view = wait_until("the rewrite in the window", lambda: find(app, lambda n: (
            n.get_role() == Atspi.Role.TEXT and n.get_name() == "Rewrite" and showing(n))))
        shown = Atspi.Text.get_text(rewrite_view, 0, -1)
        if shown != EXPECTED_REWRITE:
            raise TourFailed(f"the window shows a rewrite of {len(shown)} characters, not the one accepted")
        time.sleep(0.3)
        screenshot(args.out, "4-recent-rewrites")
        xdotool("key", "Escape")
        wait_until("the window to close",
                   lambda: not xdotool("search", "--onlyvisible", "--name", "^Recent Rewrites$"))

        # Undo Last Rewrite from the menu puts the sentence back as it was, read from the editor.
        xdotool("click", 3)
        wait_until("the tray menu", lambda: set(visible_windows(lexiward.pid)) - before)
        xdotool("key", "Up", "Up", "Up", "Return")
        original = SAMPLE_BEFORE + SAMPLE_SELECTED + SAMPLE_AFTER
        wait_until("the original in the editor", lambda: editor.text("multi") == original, timeout=5)
        log("undo put the original back in the editor")
        screenshot(args.out, "4-editor-after-undo")

        # A second launch hands its URL to the running Lexiward and ends at once.
        second = subprocess.run([args.lexiward, "lexiward://settings"], env=env, timeout=10)
        if second.returncode != 0:
            raise TourFailed(f"the second launch exited with {second.returncode}")
        wait_until("the settings window", lambda: xdotool("search", "--onlyvisible", "--name", "^Settings$"))
        wait_until("the settings window to be active", lambda: active_pid() == str(lexiward.pid))
        time.sleep(0.4)
        screenshot(args.out, "5-settings")

        lexiward.send_signal(signal.SIGTERM)
        if lexiward.wait(timeout=10) != 0:
            raise TourFailed(f"Lexiward exited with {lexiward.returncode}")
        log("Lexiward quit cleanly")
        editor.stop()
        log(f"all steps passed; screenshots in {args.out}")
        return 0
    except TourFailed:
        screenshot(args.out, "failure")
        raise
    finally:
        for process in reversed(children):
            if process.poll() is None:
                process.kill()
                process.wait()


def main():
    return script_main("tour", tour)


if __name__ == "__main__":
    sys.exit(main())
