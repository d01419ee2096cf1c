#!/usr/bin/python3
"""Rewrite and Apply with the real program, in a real GTK editor and in xterm, on an X11 desktop.

Lexiward on the on-device demo with the Rewrite and Apply shortcut set in its settings
(Control-Alt-Return; none is set out of the box). In the GTK test editor: the key, pressed through
XTest, rewrites the selected line in place (read back from the editor) with no card shown, the
editor keeps the focus and the "Rewritten — Undo" notice shows beside the selection (a screenshot
is kept); its Undo puts the original back, read back. In xterm, where nothing written can be
checked: the same key opens the card, and nothing reaches the terminal (its job reads every key
typed) or the clipboard.

Runs inside a private desktop session (scripts/desktop-session.sh); exits 77 (skipped) elsewhere.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tour import (EXPECTED_REWRITE, SAMPLE_AFTER, SAMPLE_BEFORE, SAMPLE_SELECTED, accessible_app,  # noqa: E402
                  active_pid, button, click_center, Editor, lexiward_on_bus, log, screenshot, script_main,
                  sensitive, TourFailed, wait_until, xdotool)
from nearby_context import selected_on_bus  # noqa: E402

RETURN, CONTROL_ALT = 36, 4096 + 2048  # the stored encoding of Control-Alt-Return
NOTICE = "Lexiward: Rewritten"
CARD = "Lexiward"
CLIPBOARD_MARK = "the user's own clipboard"


def windows(pid, name):
    """Lexiward's windows on screen named exactly `name` (xdotool's own match takes the card's in the notice's)."""
    found = xdotool("search", "--onlyvisible", "--pid", pid)
    return [w for w in found.split() if w and xdotool("getwindowname", w) == name]


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True).stdout


def run(args):
    config = tempfile.TemporaryDirectory()
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "XDG_CONFIG_HOME": config.name})
    env.pop("NO_AT_BRIDGE", None)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(os.path.join(config.name, "lexiward"))
    with open(os.path.join(config.name, "lexiward", "settings.json"), "w") as settings:
        json.dump({"selectedProvider": "demo", "onboardingCompleted": True, "enabled_other_apps": True,
                   "rewriteApplyShortcutKeyCode": RETURN, "rewriteApplyShortcutModifiers": CONTROL_ALT}, settings)

    editor = Editor(args.editor, env)
    lexiward = None
    terminal = None
    try:
        original = SAMPLE_BEFORE + SAMPLE_SELECTED + SAMPLE_AFTER
        rewritten = SAMPLE_BEFORE + EXPECTED_REWRITE + SAMPLE_AFTER
        editor.set("multi", original)
        editor.command("focus multi")
        lexiward = subprocess.Popen([args.lexiward], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True)
        wait_until("Lexiward on the session bus", lexiward_on_bus)

        xdotool("search", "--sync", "--name", "GTK test editor", "windowactivate", "--sync")
        wait_until("the editor to be active", lambda: active_pid() == str(editor.process.pid))
        start_at = len(SAMPLE_BEFORE)
        editor.command(f"select multi {start_at} {start_at + len(SAMPLE_SELECTED)}")
        wait_until("the selection on the accessibility bus",
                   lambda: selected_on_bus(editor.process.pid, start_at, start_at + len(SAMPLE_SELECTED)))
        # Other windows of Lexiward's carry its name too: the card is a new one.
        cards_before = set(windows(lexiward.pid, CARD))
        # The shortcut is registered a moment after Lexiward owns its bus name: press until it acts.
        for attempt in range(20):
            xdotool("key", "--clearmodifiers", "ctrl+alt+Return")
            try:
                wait_until("the rewrite in the editor", lambda: editor.text("multi") == rewritten, timeout=2)
                break
            except TourFailed:
                if attempt == 19:
                    raise
        notice = wait_until("the notice on screen", lambda: windows(lexiward.pid, NOTICE))
        if set(windows(lexiward.pid, CARD)) - cards_before:
            raise TourFailed("the card showed for a rewrite that was written and read back")
        if active_pid() != str(editor.process.pid):
            raise TourFailed("the notice took the focus from the editor")
        geometry = xdotool("getwindowgeometry", notice[0])
        screenshot(args.out, "rewritten-notice")
        log(f"the apply key rewrote the selection in place, read back; no card; the notice shows ({geometry})")

        app = wait_until("Lexiward on the accessibility bus", lambda: accessible_app(lexiward.pid))
        undo = wait_until("the notice's Undo", lambda: button(app, "Undo"))
        click_center(undo)
        wait_until("the original back in the editor", lambda: editor.text("multi") == original, timeout=5)
        wait_until("the notice to go", lambda: not windows(lexiward.pid, NOTICE), timeout=3)
        log("Undo on the notice put the original back, read back")

        # A terminal: the card, and nothing written anywhere.
        if shutil.which("xterm") is None:
            raise TourFailed("xterm is not installed (scripts/deps/apps.txt)")
        typed = os.path.join(config.name, "typed")
        # xclip stays behind to serve it: not on this test's output, which ctest waits to close.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=CLIPBOARD_MARK, text=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the clipboard to hold the user's text", lambda: clipboard() == CLIPBOARD_MARK)
        # The job reads every byte typed, without waiting for a line: anything sent to it lands in `typed`.
        script = f"printf '%s\\n' '{SAMPLE_SELECTED}'; stty -icanon -echo; exec cat > '{typed}'"
        terminal = subprocess.Popen(["xterm", "-geometry", "80x10+0+0", "-fa", "Monospace", "-fs", "10",
                                     "-e", "sh", "-c", script], env=env)
        wait_until("xterm to be active", lambda: active_pid() == str(terminal.pid), timeout=15)
        wait_until("the job to read", lambda: os.path.exists(typed))
        window = xdotool("getactivewindow")
        # The user selects the line (a triple click), as a terminal user does.
        xdotool("mousemove", "--window", window, 40, 9, "click", "--repeat", 3, "--delay", 80, 1)
        time.sleep(0.3)
        xdotool("key", "--clearmodifiers", "ctrl+alt+Return")
        wait_until("the card for the terminal", lambda: set(windows(lexiward.pid, CARD)) - cards_before)
        wait_until("the rewrite to finish", lambda: (lambda b: b is not None and sensitive(b))(
            button(app, "Regenerate")), timeout=15)
        time.sleep(0.5)
        screenshot(args.out, "terminal-card")
        if os.path.getsize(typed) != 0:
            raise TourFailed(f"{os.path.getsize(typed)} bytes reached the terminal's job")
        if clipboard() != CLIPBOARD_MARK:
            raise TourFailed("the clipboard changed")
        if windows(lexiward.pid, NOTICE):
            raise TourFailed("the notice showed for a terminal")
        xdotool("key", "Escape")
        log("in xterm the apply key opened the card; nothing reached the terminal or the clipboard")

        lexiward.send_signal(signal.SIGTERM)
        output = lexiward.communicate(timeout=10)[0]
        if lexiward.returncode != 0:
            raise TourFailed(f"Lexiward exited with {lexiward.returncode}")
        lexiward = None
        if SAMPLE_SELECTED in output or EXPECTED_REWRITE in output:
            raise TourFailed("the log holds the selection or its rewrite")
        if "Rewrite and apply: written and read back, no card" not in output:
            raise TourFailed("the log does not say the write was read back")
        return 0
    except TourFailed:
        screenshot(args.out, "rewrite-apply-failure")
        if lexiward is not None and lexiward.poll() is None:
            lexiward.kill()
            print(lexiward.communicate()[0][-4000:])
        raise
    finally:
        if lexiward is not None and lexiward.poll() is None:
            lexiward.kill()
        if terminal is not None:
            terminal.kill()
            terminal.wait()
        editor.stop()
        config.cleanup()


def main():
    return script_main("rewrite apply", run)


if __name__ == "__main__":
    sys.exit(main())
