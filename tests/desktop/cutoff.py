#!/usr/bin/python3
"""The real program with a provider that stops at its length limit (finish_reason "length").

Lexiward runs with the Local Model provider pointed at the substitute provider, which answers half
a rewrite and then finish_reason "length". With a sentence selected in the Qt test editor and
Control-Alt-Space pressed, the card must say why the rewrite stopped and offer no Accept; a click
where Accept is changes nothing, and the editor still holds the user's text. Saves a screenshot of
the card into --out. Then `lexiward --rewrite-apply` (what Rewrite and Apply's key does, through the
running instance's D-Bus action) on the same answer must open the card with the reason too and
write nothing.

Runs inside a private desktop session (scripts/desktop-session.sh); exits 77 (skipped) elsewhere.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tour  # noqa: E402
from tour import (accessible_app, active_pid, Atspi, button, click_center, Editor, find, lexiward_on_bus,  # noqa: E402
                  screenshot, script_main, sensitive, showing, TourFailed, visible_windows, wait_until, xdotool)

REASON = "The model stopped at its length limit before finishing."


def log(message):
    print(f"cutoff: {message}", flush=True)


def run(args):
    config = tempfile.TemporaryDirectory()
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "XDG_CONFIG_HOME": config.name})
    env.pop("NO_AT_BRIDGE", None)
    os.makedirs(args.out, exist_ok=True)
    children = []
    try:
        # A model server on this machine whose every answer stops at its length limit.
        substitute = subprocess.Popen([args.substitute, "--local", "--port", "0", "--scenario", "length",
                                       "--delay", "5"], stdout=subprocess.PIPE, text=True, env=env)
        children.append(substitute)
        address = substitute.stdout.readline().strip().rsplit(" ", 1)[-1] + "/v1"
        log(f"model server at {address}")

        os.makedirs(os.path.join(config.name, "lexiward"))
        with open(os.path.join(config.name, "lexiward", "settings.json"), "w") as settings:
            json.dump({"selectedProvider": "local", "localServer.address": address, "model.local": "llama3.2:latest",
                       "onboardingCompleted": True, "enabled_other_apps": True}, settings)

        editor = Editor(args.editor, env)
        children.append(editor.process)
        original = tour.SAMPLE_BEFORE + tour.SAMPLE_SELECTED + tour.SAMPLE_AFTER
        editor.set("multi", original)
        editor.command("focus multi")

        lexiward = subprocess.Popen([args.lexiward], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(lexiward)
        wait_until("Lexiward on the session bus", lexiward_on_bus)

        xdotool("search", "--sync", "--name", "Qt test editor", "windowactivate", "--sync")
        wait_until("the editor to be active", lambda: active_pid() == str(editor.process.pid))
        start = len(tour.SAMPLE_BEFORE)
        editor.command(f"select multi {start} {start + len(tour.SAMPLE_SELECTED)}")
        time.sleep(0.3)
        before = set(visible_windows(lexiward.pid))
        xdotool("key", "--clearmodifiers", "ctrl+alt+space")
        wait_until("the card on screen", lambda: set(visible_windows(lexiward.pid)) - before, timeout=5)

        app = wait_until("Lexiward on the accessibility bus", lambda: accessible_app(lexiward.pid))
        wait_until("the answer to end", lambda: (lambda b: b is not None and sensitive(b))(button(app, "Regenerate")),
                   timeout=15)
        reason = wait_until("the reason on the card", lambda: find(
            app, lambda n: n.get_role() == Atspi.Role.LABEL and REASON in (n.get_name() or "") and showing(n)))
        log(f"the card says: {reason.get_name()}")
        accept = wait_until("the Accept button", lambda: button(app, "Accept"))
        if sensitive(accept):
            raise TourFailed("Accept is offered for a cut-off answer")
        if not sensitive(button(app, "Copy")):
            raise TourFailed("Copy is not offered for the cut-off answer")
        screenshot(args.out, "cut-off-card")

        click_center(accept)  # where Accept is: nothing may be written
        time.sleep(0.5)
        if editor.text("multi") != original:
            raise TourFailed("the editor's text changed")
        log("no Accept offered; the editor still holds the user's text")

        # Rewrite and Apply on a cut-off answer: the card where things stand, nothing written.
        xdotool("key", "Escape")
        wait_until("the card to go", lambda: not (set(visible_windows(lexiward.pid)) - before), timeout=5)
        editor.command(f"select multi {start} {start + len(tour.SAMPLE_SELECTED)}")
        time.sleep(0.3)
        applied = subprocess.run([args.lexiward, "--rewrite-apply"], env=env, timeout=10,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if applied.returncode != 0:
            raise TourFailed(f"lexiward --rewrite-apply exited with {applied.returncode}")
        wait_until("the card for the cut-off answer", lambda: set(visible_windows(lexiward.pid)) - before, timeout=15)
        wait_until("the answer to end", lambda: (lambda b: b is not None and sensitive(b))(button(app, "Regenerate")),
                   timeout=15)
        wait_until("the reason on the card", lambda: find(
            app, lambda n: n.get_role() == Atspi.Role.LABEL and REASON in (n.get_name() or "") and showing(n)))
        if sensitive(button(app, "Accept")):
            raise TourFailed("Accept is offered for a cut-off answer after --rewrite-apply")
        screenshot(args.out, "cut-off-apply-card")
        if editor.text("multi") != original:
            raise TourFailed("--rewrite-apply wrote a cut-off answer")
        log("--rewrite-apply on a cut-off answer opened the card with the reason; nothing written")
        return 0
    except TourFailed:
        screenshot(args.out, "cut-off-failure")
        raise
    finally:
        for process in reversed(children):
            if process.poll() is None:
                process.kill()
                process.wait()
        config.cleanup()


def main():
    return script_main("cutoff", run, ["--substitute"])


if __name__ == "__main__":
    sys.exit(main())
