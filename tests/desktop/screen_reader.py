#!/usr/bin/python3
"""Lexiward with a real screen reader: what Orca says, on a real X11 desktop.

Orca speaks to a speech server here that only records what it is given (its debug file, kept
in the artifacts, says the same but is written too late to wait on); no audio is needed.
Lexiward runs on the on-device demo beside the Qt test editor. A blind user's path, by keyboard
only:

0. A sentence selected in the editor: the "Rewrite" button beside it is announced with the shortcut.
1. A sentence selected in the editor, Control-Alt-Space: the card is announced, once, with the
   way in. The editor keeps the keyboard and the selection.
2. Control-Alt-Space again: the keyboard moves into the card and the rewrite is read; Tab reaches
   the tone tabs, read as a tab list with the selected tone; Right chooses the next tone and the
   keyboard stays in the card. Escape: the editor has the keyboard back, selection intact.
3. A second card: in with the hot key, Revise with Return, an instruction sent with Return, Accept
   with Return: the editor has the keyboard and holds the rewrite.
4. Settings, opened by a link: Tab through every control; each stop is spoken, the combo boxes
   with their values.

One Orca for the whole run. Runs inside a private desktop session (scripts/desktop-session.sh);
exits 77 (skipped) elsewhere.
"""
import html
import json
import os
import re
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tour import (SAMPLE_AFTER, SAMPLE_BEFORE, SAMPLE_SELECTED, SKIPPED, accessible_app, active_pid, button,  # noqa: E402
                  Editor, find, lexiward_on_bus, log, screenshot, script_main, sensitive, showing, TourFailed,
                  wait_until, xdotool)

from gi.repository import Atspi  # noqa: E402


class Speech:
    """What Orca said: the utterances the speech server received, in order."""

    def __init__(self, server):
        self.server = server
        self.offset = 0

    def all(self):
        with self.server.lock:
            return list(self.server.spoken)

    def mark(self):
        self.offset = len(self.all())

    def since(self):
        return self.all()[self.offset:]

    def said(self, *parts):
        """Spoken since the mark: each part in some utterance, or across the utterances joined."""
        joined = " ".join(self.since())
        return all(part in joined for part in parts)

    def wait_for(self, what, *parts, timeout=10):
        try:
            return wait_until(what, lambda: self.said(*parts), timeout=timeout)
        except TourFailed:
            raise TourFailed(f"Orca did not say {what} {parts!r}; it said: {self.since()!r}")


class SilentSpeechServer(socketserver.ThreadingUnixStreamServer):
    """A speech server that only records: it answers Orca's speech client as speech-dispatcher
    would (SSIP over a Unix socket) and keeps each utterance's text, so no audio device or
    synthesizer is needed. (Orca's debug file says the same, but flushes it late.)"""

    daemon_threads = True

    def __init__(self, path):
        super().__init__(path, SilentSpeechServer.Handler)
        self.lock = threading.Lock()
        self.spoken = []

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            receiving = None
            for raw in self.rfile:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                if receiving is not None:
                    if line == ".":
                        utterance = html.unescape(re.sub(r"<[^>]*>", "", " ".join(receiving))).strip()
                        with self.server.lock:
                            self.server.spoken.append(utterance)
                        receiving = None
                        self.answer("225-1", "225 OK MESSAGE QUEUED")
                    else:
                        receiving.append(line[1:] if line.startswith("..") else line)
                    continue
                command = line.split(" ", 1)[0].upper()
                if command == "SPEAK":
                    receiving = []
                    self.answer("230 OK RECEIVING DATA")
                elif command == "LIST":
                    self.answer("249 OK LIST SENT")
                elif command == "GET":
                    self.answer("251-silent", "251 OK GET RETURNED")
                elif command == "QUIT":
                    self.answer("231 HAPPY HACKING")
                    return
                else:  # SET, HISTORY (the client's id), CANCEL, ...: done, with one data line
                    self.answer("200-1", "200 OK")

        def answer(self, *lines):
            self.wfile.write("".join(line + "\r\n" for line in lines).encode())
            self.wfile.flush()


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def run(args):
    if not shutil.which("orca"):
        print("screen_reader: orca is not installed (scripts/deps/screenreader.txt)")
        return SKIPPED
    home = tempfile.TemporaryDirectory()
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "XDG_CONFIG_HOME": os.path.join(home.name, "config"), "XDG_DATA_HOME": os.path.join(home.name, "data")})
    env.pop("NO_AT_BRIDGE", None)
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "lexiward"))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "lexiward", "settings.json"), "w") as settings:
        json.dump({"selectedProvider": "demo", "onboardingCompleted": True, "enabled_other_apps": True}, settings)

    speech_socket = os.path.join(home.name, "speechd.sock")
    speech_server = SilentSpeechServer(speech_socket)
    threading.Thread(target=speech_server.serve_forever, daemon=True).start()
    env["SPEECHD_ADDRESS"] = "unix_socket:" + speech_socket
    debug_file = os.path.join(args.out, "orca-debug.out")
    if os.path.exists(debug_file):
        os.remove(debug_file)
    speech = Speech(speech_server)
    editor = Editor(args.editor, env)
    lexiward = orca = None
    try:
        original = SAMPLE_BEFORE + SAMPLE_SELECTED + SAMPLE_AFTER
        editor.set("multi", original)
        editor.command("focus multi")
        orca = subprocess.Popen(["orca", "--replace", "-u", os.path.join(home.name, "orca"), "--debug-file",
                                 debug_file], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("Orca speaking", lambda: speech.all(), timeout=30)
        log(f"Orca is up: {speech.all()[:3]!r}")

        lexiward = subprocess.Popen([args.lexiward], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True)
        wait_until("Lexiward on the session bus", lexiward_on_bus)
        start_at = len(SAMPLE_BEFORE)
        end_at = start_at + len(SAMPLE_SELECTED)

        def select_sentence():
            xdotool("search", "--sync", "--name", "Qt test editor", "windowactivate", "--sync")
            wait_until("the editor to be active", lambda: active_pid() == str(editor.process.pid))
            editor.command(f"select multi {start_at} {end_at}")

        def cards():
            # (--all: xdotool otherwise takes a window matching any one of the conditions.)
            found = xdotool("search", "--all", "--onlyvisible", "--pid", lexiward.pid, "--name", "^Lexiward$")
            return set(w for w in found.split() if w)

        def open_card():
            before = cards()
            speech.mark()
            # The shortcut is registered a moment after Lexiward owns its bus name: press until the card comes.
            for attempt in range(20):
                key("ctrl+alt+space")
                try:
                    wait_until("the card on screen", lambda: cards() - before, timeout=2)
                    break
                except TourFailed:
                    if attempt == 19:
                        raise
            app = wait_until("Lexiward on the accessibility bus", lambda: accessible_app(lexiward.pid))
            wait_until("the rewrite to finish", lambda: (lambda b: b is not None and sensitive(b))(
                button(app, "Regenerate")), timeout=15)
            return app

        def rewrite_text(app):
            node = find(app, lambda n: n.get_role() == Atspi.Role.TEXT and n.get_name() == "Rewrite" and showing(n))
            text = node.get_text_iface() if node is not None else None
            return text.get_text(0, text.get_character_count()) if text is not None else ""

        # 0. The "Rewrite" button beside the new selection is announced with the shortcut.
        speech.mark()
        select_sentence()
        speech.wait_for("the Rewrite button", "Rewrite", "Press Control–Alt–Space to rewrite the selection")
        log(f"button: {speech.since()!r}")

        # 1. The card is announced once, with the way in; the editor keeps keyboard and selection.
        app = open_card()
        speech.wait_for("the card's announcement", "Lexiward", "again to review it")
        time.sleep(1)  # anything Orca says late about the card would show up here
        announcements = sum(u.count("again to review it") for u in speech.since())
        if announcements != 1:
            raise TourFailed(f"the card was announced {announcements} times: {speech.since()!r}")
        if active_pid() != str(editor.process.pid) or \
                editor.command("selection multi") != f"{start_at} {end_at} focused":
            raise TourFailed("the card took the keyboard or the selection on a plain press")
        log(f"announced: {speech.since()!r}")
        screenshot(args.out, "card-announced")

        # 2. In with the hot key again: the rewrite is read.
        rewrite = rewrite_text(app)
        speech.mark()
        key("ctrl+alt+space")
        speech.wait_for("the rewrite", "Rewrite", "read only", rewrite[:40])
        log(f"in the card: {speech.since()!r}")
        # Tab to the tone tabs: Accept, Revise with AI, Regenerate, Copy, then the selected tone.
        for _ in range(5):
            key("Tab")
            time.sleep(0.3)
        # The one stop of the tone tabs is the selected tone (Orca says a position only when asked to).
        speech.wait_for("the selected tone", "Improve page tab")
        tab = find(app, lambda n: n.get_role() == Atspi.Role.PAGE_TAB and n.get_name() == "Improve")
        tabs = tab.get_parent()
        if tabs.get_role() != Atspi.Role.PAGE_TAB_LIST or tabs.get_child_count() != 4 \
                or not tab.get_state_set().contains(Atspi.StateType.SELECTED):
            raise TourFailed("the tone tabs are not a tab list with the selected tone")
        speech.mark()
        key("Right")
        speech.wait_for("the next tone", "Concise page tab")
        wait_until("the new rewrite", lambda: (lambda b: b is not None and sensitive(b))(
            button(app, "Regenerate")), timeout=15)
        log(f"tone chosen: {speech.since()!r}")
        if active_pid() == str(editor.process.pid):
            raise TourFailed("choosing a tone sent the keyboard back to the editor")
        # Escape: the editor has the keyboard back, with its selection.
        key("Escape")
        wait_until("the editor active again", lambda: active_pid() == str(editor.process.pid))
        wait_until("the selection intact and focused",
                   lambda: editor.command("selection multi") == f"{start_at} {end_at} focused")
        wait_until("the card closed", lambda: not cards())
        log("Escape: back in the editor, selection intact")

        # 3. A second card: Revise with Return, Accept with Return.
        select_sentence()
        app = open_card()
        speech.mark()
        key("ctrl+alt+space")
        speech.wait_for("the rewrite", "Rewrite", "read only")
        key("Tab")  # Accept
        key("Tab")  # Revise with AI
        speech.mark()
        key("Return")
        speech.wait_for("the instruction field", "Revise with AI instruction")
        xdotool("type", "--delay", "20", "more formal")
        speech.mark()
        key("Return")
        wait_until("the revised rewrite", lambda: (lambda b: b is not None and sensitive(b))(
            button(app, "Regenerate")), timeout=15)
        speech.wait_for("the revised rewrite complete", "Rewrite", timeout=15)
        revised = rewrite_text(app)
        key("Tab")  # Accept
        speech.wait_for("Accept", "Accept", "button")
        key("Return")
        wait_until("the editor active again", lambda: active_pid() == str(editor.process.pid))
        wait_until("the rewrite in the editor", lambda: editor.text("multi") == SAMPLE_BEFORE + revised + SAMPLE_AFTER,
                   timeout=5)
        log("Revise with Return, Accept with Return: the editor holds the rewrite")
        screenshot(args.out, "accepted")

        # 4. Settings: every stop spoken, combo boxes with their values.
        speech.mark()
        subprocess.run([args.lexiward, "lexiward://settings"], env=env, timeout=10)
        wait_until("Settings active", lambda: active_pid() == str(lexiward.pid))
        time.sleep(1)
        stops = []
        silent = 0
        for _ in range(40):
            speech.mark()
            key("Tab")
            # Orca echoes the key ("tab"); the stop itself must say more than that.
            try:
                wait_until("speech", lambda: [u for u in speech.since() if u.strip(" .").lower() != "tab"], timeout=3)
            except TourFailed:
                silent += 1
                continue
            time.sleep(0.3)
            stops.append(" ".join(speech.since()))
        log(f"Settings stops: {stops!r}")
        if silent:
            raise TourFailed(f"{silent} Tab stops in Settings said nothing")
        provider = [s for s in stops if "Provider" in s and "combo box" in s]
        if not provider or "On-device demo" not in provider[0]:
            raise TourFailed(f"the provider combo box without its value: {provider!r}")
        unvalued = [s for s in stops if "combo box" in s and re.search(r"combo box\s*$", s)]
        if unvalued:
            raise TourFailed(f"combo boxes said without a value: {unvalued!r}")
        screenshot(args.out, "settings")
        return 0
    finally:
        for process in (lexiward, orca):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        editor.stop()
        speech_server.shutdown()
        if lexiward is not None and sys.exc_info()[0] is not None:
            # What Lexiward logged (lengths and outcomes, never the text) says where the path broke.
            print("".join(lexiward.stdout.readlines()[-40:]), flush=True)


def main():
    return script_main("screen_reader", run)


if __name__ == "__main__":
    sys.exit(main())
