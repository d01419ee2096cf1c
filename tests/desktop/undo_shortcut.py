#!/usr/bin/python3
"""Undo and Paste Last Rewrite by their own ways in, on a real X11 desktop.

Lexiward on the on-device demo with an Undo Last Rewrite shortcut set in its settings
(Control-Alt-Return; none is set out of the box) and the Qt test editor: a sentence is rewritten
and accepted as in the tour, then Control-Alt-Return through XTest must put the original back,
read from the editor; then `lexiward --paste-last` (what a GNOME keybinding runs) must write the
rewrite over the same sentence again, read back too.

Runs inside a private desktop session (scripts/desktop-session.sh); exits 77 (skipped) elsewhere.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tour import (EXPECTED_REWRITE, SAMPLE_AFTER, SAMPLE_BEFORE, SAMPLE_SELECTED, accessible_app,  # noqa: E402
                  active_pid, button, click_center, Editor, lexiward_on_bus, log, screenshot, script_main,
                  sensitive, TourFailed, wait_until, xdotool)

RETURN, CONTROL_ALT = 36, 4096 + 2048  # the stored encoding of the combination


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
                   "undoLastShortcutKeyCode": RETURN, "undoLastShortcutModifiers": CONTROL_ALT}, settings)

    editor = Editor(args.editor, env)
    lexiward = None
    try:
        original = SAMPLE_BEFORE + SAMPLE_SELECTED + SAMPLE_AFTER
        rewritten = SAMPLE_BEFORE + EXPECTED_REWRITE + SAMPLE_AFTER
        editor.set("multi", original)
        editor.command("focus multi")
        lexiward = subprocess.Popen([args.lexiward], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True)
        wait_until("Lexiward on the session bus", lexiward_on_bus)

        def select_sentence():
            xdotool("search", "--sync", "--name", "Qt test editor", "windowactivate", "--sync")
            wait_until("the editor to be active", lambda: active_pid() == str(editor.process.pid))
            start_at = len(SAMPLE_BEFORE)
            editor.command(f"select multi {start_at} {start_at + len(SAMPLE_SELECTED)}")

        def cards():
            # The card's window by its title: the "Rewrite" button beside a selection is another
            # (--all: xdotool otherwise takes a window matching any one of the conditions).
            found = xdotool("search", "--all", "--onlyvisible", "--pid", lexiward.pid, "--name", "^Lexiward$")
            return set(w for w in found.split() if w)

        # Rewrite and Accept, as the tour does.
        select_sentence()
        before = cards()
        # The shortcuts are registered a moment after Lexiward owns its bus name: press until the card comes.
        for attempt in range(20):
            xdotool("key", "--clearmodifiers", "ctrl+alt+space")
            try:
                wait_until("the card on screen", lambda: cards() - before, timeout=2)
                break
            except TourFailed:
                if attempt == 19:
                    raise
        app = wait_until("Lexiward on the accessibility bus", lambda: accessible_app(lexiward.pid))
        wait_until("the rewrite to finish", lambda: (lambda b: b is not None and sensitive(b))(
            button(app, "Regenerate")), timeout=15)
        click_center(wait_until("the Accept button", lambda: button(app, "Accept")))
        wait_until("the rewrite in the editor", lambda: editor.text("multi") == rewritten, timeout=5)
        log("accepted; the editor holds the rewrite")

        # The Undo Last Rewrite shortcut puts the original back.
        wait_until("the editor to be active", lambda: active_pid() == str(editor.process.pid))
        xdotool("key", "--clearmodifiers", "ctrl+alt+Return")
        wait_until("the original in the editor", lambda: editor.text("multi") == original, timeout=5)
        log("the undo shortcut put the original back in the editor")
        screenshot(args.out, "editor-after-undo-shortcut")

        # `lexiward --paste-last` writes the rewrite over the selected sentence again.
        select_sentence()
        paste = subprocess.run([args.lexiward, "--paste-last"], env=env, timeout=10)
        if paste.returncode != 0:
            raise TourFailed(f"lexiward --paste-last exited with {paste.returncode}")
        wait_until("the rewrite pasted in the editor", lambda: editor.text("multi") == rewritten, timeout=5)
        log("lexiward --paste-last wrote the rewrite into the editor")

        lexiward.send_signal(signal.SIGTERM)
        if lexiward.wait(timeout=10) != 0:
            raise TourFailed(f"Lexiward exited with {lexiward.returncode}")
        return 0
    except TourFailed:
        screenshot(args.out, "undo-shortcut-failure")
        if lexiward is not None and lexiward.poll() is None:
            lexiward.kill()
            print(lexiward.communicate()[0][-4000:])
        raise
    finally:
        if lexiward is not None and lexiward.poll() is None:
            lexiward.kill()
            lexiward.wait()
        editor.stop()
        config.cleanup()


def main():
    return script_main("undo shortcut", run)


if __name__ == "__main__":
    sys.exit(main())
