#!/usr/bin/python3
"""Nearby text as context, with the real program in a real GTK editor on an X11 desktop.

Lexiward on the on-device demo and the project's GTK test editor holding a short message. With
"Send nearby text to improve rewrites" on: the card's context line says the paragraph around the
selection went with it, and the demo's rewrite, accepted and read back from the editor, says how
many characters of nearby text arrived: exactly the lines around the selection. "Without
context" on the card asks again without it. With the switch off (the default): the card as it
always was, and the demo's plain rewrite.

Runs inside a private desktop session (scripts/desktop-session.sh); exits 77 (skipped) elsewhere.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tour import (EXPECTED_REWRITE, SAMPLE_AFTER, SAMPLE_BEFORE, SAMPLE_SELECTED, accessible_app,  # noqa: E402
                  active_pid, button, click_center, Editor, find, lexiward_on_bus, log, screenshot,
                  script_main, sensitive, showing, TourFailed, wait_until, xdotool)

from gi.repository import Atspi  # noqa: E402

PARAGRAPH = "With the paragraph around your selection"
NO_CONTEXT = "No thread context available \u2014 using only your selected text"
MARKER = "[the text being rewritten]"
# What goes with the selection: the lines around it, the selection's place marked.
CONTEXT = SAMPLE_BEFORE + MARKER + SAMPLE_AFTER
NOTE = f" (Demo: {len(CONTEXT)} characters of nearby text arrived with the selection.)"


def labels(app):
    names = []

    def visit(node, depth=0):
        if node is None or depth > 40:
            return
        try:
            if node.get_role() in (Atspi.Role.LABEL, Atspi.Role.PARAGRAPH):
                names.append(node.get_name())
            for i in range(node.get_child_count()):
                visit(node.get_child_at_index(i), depth + 1)
        except Exception:
            return
    visit(app)
    return names


def selected_on_bus(pid, start, end):
    """The editor's text view shows the selection on the accessibility bus (GTK does so a moment later)."""
    app = accessible_app(pid)
    view = find(app, lambda n: n.get_role() == Atspi.Role.TEXT and showing(n)
                and Atspi.Text.get_character_count(n) > len(SAMPLE_SELECTED))
    if view is None or Atspi.Text.get_n_selections(view) < 1:
        return False
    selection = Atspi.Text.get_selection(view, 0)
    return (selection.start_offset, selection.end_offset) == (start, end)


def context_line(app):
    # A paragraph to screen readers (a plain label before): matched by its text either way.
    found = find(app, lambda n: n.get_role() in (Atspi.Role.LABEL, Atspi.Role.PARAGRAPH) and showing(n)
                 and n.get_name() in (PARAGRAPH, NO_CONTEXT))
    return found.get_name() if found is not None else None


class Session:
    def __init__(self, args, env, editor, send_nearby):
        self.args, self.env, self.editor = args, env, editor
        settings = {"selectedProvider": "demo", "onboardingCompleted": True, "enabled_other_apps": True}
        if send_nearby:
            settings["sendNearbyText"] = True
        with open(os.path.join(env["XDG_CONFIG_HOME"], "lexiward", "settings.json"), "w") as out:
            json.dump(settings, out)
        self.process = subprocess.Popen([args.lexiward], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        wait_until("Lexiward on the session bus", lexiward_on_bus)
        self.app = None

    def cards(self):
        found = xdotool("search", "--onlyvisible", "--pid", self.process.pid, "--name", "^Lexiward$")
        return set(w for w in found.split() if w)

    def open_card(self):
        """The sample message in the editor, its middle line selected, and the rewrite key pressed."""
        self.editor.set("multi", SAMPLE_BEFORE + SAMPLE_SELECTED + SAMPLE_AFTER)
        self.editor.command("focus multi")
        xdotool("search", "--sync", "--name", "GTK test editor", "windowactivate", "--sync")
        wait_until("the editor to be active", lambda: active_pid() == str(self.editor.process.pid))
        start_at = len(SAMPLE_BEFORE)
        self.editor.command(f"select multi {start_at} {start_at + len(SAMPLE_SELECTED)}")
        wait_until("the selection on the accessibility bus",
                   lambda: selected_on_bus(self.editor.process.pid, start_at, start_at + len(SAMPLE_SELECTED)))
        before = self.cards()
        # The shortcut is registered a moment after Lexiward owns its bus name: press until the card comes.
        for attempt in range(20):
            xdotool("key", "--clearmodifiers", "ctrl+alt+space")
            try:
                wait_until("the card on screen", lambda: self.cards() - before, timeout=2)
                break
            except TourFailed:
                if attempt == 19:
                    raise
        self.app = wait_until("Lexiward on the accessibility bus", lambda: accessible_app(self.process.pid))

    def finished(self):
        wait_until("the rewrite to finish", lambda: (lambda b: b is not None and sensitive(b))(
            button(self.app, "Regenerate")), timeout=15)

    def accept(self, expected):
        click_center(wait_until("the Accept button", lambda: button(self.app, "Accept")))
        wait_until("the rewrite in the editor", lambda: self.editor.text("multi") == expected, timeout=5)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(timeout=10) != 0:
            raise TourFailed(f"Lexiward exited with {self.process.returncode}")
        output = self.process.stdout.read()
        if SAMPLE_BEFORE.strip() in output or SAMPLE_AFTER.strip() in output or SAMPLE_SELECTED in output:
            raise TourFailed("the log holds text of the field")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            print(self.process.communicate()[0][-4000:])


def run(args):
    config = tempfile.TemporaryDirectory()
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "XDG_CONFIG_HOME": config.name})
    env.pop("NO_AT_BRIDGE", None)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(os.path.join(config.name, "lexiward"))
    editor = Editor(args.editor, env)
    session = None
    plain = SAMPLE_BEFORE + EXPECTED_REWRITE + SAMPLE_AFTER
    try:
        # Switched on: the paragraph goes with the selection.
        session = Session(args, env, editor, send_nearby=True)
        session.open_card()
        wait_until("the context line to name the paragraph", lambda: context_line(session.app) == PARAGRAPH)
        session.finished()
        if button(session.app, "Without context") is None:
            raise TourFailed("no Without context button beside the context line")
        screenshot(args.out, "card-with-context")
        session.accept(SAMPLE_BEFORE + EXPECTED_REWRITE + NOTE + SAMPLE_AFTER)
        log("with context: the card named the paragraph; the demo's rewrite says it arrived, read back")

        # "Without context" asks again without it.
        session.open_card()
        wait_until("the context line to name the paragraph", lambda: context_line(session.app) == PARAGRAPH)
        session.finished()
        click_center(button(session.app, "Without context"))
        wait_until("the context line without context", lambda: context_line(session.app) == NO_CONTEXT)
        session.finished()
        if button(session.app, "Without context") is not None:
            raise TourFailed("Without context still shown after it was used")
        session.accept(plain)
        log("Without context: the rewrite asked again without it, read back")
        session.stop()
        session = None

        # Switched off (the default): today's card.
        session = Session(args, env, editor, send_nearby=False)
        session.open_card()
        wait_until("the context line without context", lambda: context_line(session.app) == NO_CONTEXT)
        session.finished()
        if button(session.app, "Without context") is not None:
            raise TourFailed("Without context shown with nearby text off")
        screenshot(args.out, "card-without-context")
        session.accept(plain)
        log("switched off: the card as it always was, the plain rewrite read back")
        session.stop()
        session = None
        return 0
    except TourFailed:
        screenshot(args.out, "nearby-context-failure")
        if session is not None and session.app is not None:
            log(f"labels: {labels(session.app)}")
        if session is not None:
            session.kill()
        raise
    finally:
        if session is not None:
            session.kill()
        editor.stop()
        config.cleanup()


def main():
    return script_main("nearby context", run)


if __name__ == "__main__":
    sys.exit(main())
