#!/usr/bin/python3
# A small GTK 3 editor for the desktop tests, with the same stdin protocol as qt_editor.
import sys
import time
from urllib.parse import quote, unquote

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Editor(Gtk.Application):
    def __init__(self):
        super().__init__(application_id="org.lexiward.TestEditorGtk")
        self.fields = {}

    def do_activate(self):
        window = Gtk.ApplicationWindow(application=self, title="GTK test editor")
        window.set_default_size(520, 300)
        window.move(120, 140)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
        plain = Gtk.Entry()
        password = Gtk.Entry()
        password.set_visibility(False)
        multi = Gtk.TextView()
        box.pack_start(plain, False, False, 0)
        box.pack_start(password, False, False, 0)
        box.pack_start(multi, True, True, 0)
        window.add(box)
        window.show_all()
        self.window = window
        self.fields = {"plain": plain, "password": password, "multi": multi}
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.on_input)
        answer("ready")

    def on_input(self, source, condition):
        line = source.readline()
        if not line:
            self.quit()
            return False
        parts = line.rstrip("\n").split(" ")
        command = parts[0]
        name = parts[1] if len(parts) > 1 else "plain"
        field = self.fields.get(name)
        if command == "focus":
            self.window.present()
            field.grab_focus()
            answer("ok")
        elif command == "set":
            text = unquote(parts[2]) if len(parts) > 2 else ""
            if isinstance(field, Gtk.Entry):
                field.set_text(text)
            else:
                field.get_buffer().set_text(text)
            answer("ok")
        elif command == "select":
            start, end = int(parts[2]), int(parts[3])
            if isinstance(field, Gtk.Entry):
                field.select_region(start, end)
            else:
                buffer = field.get_buffer()
                buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
            answer("ok")
        elif command == "text":
            if isinstance(field, Gtk.Entry):
                text = field.get_text()
            else:
                buffer = field.get_buffer()
                text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
            answer(quote(text, safe=""))
        elif command == "geom":
            toplevel = field.get_toplevel()
            origin = toplevel.get_window().get_origin()
            left, top = origin[-2], origin[-1]
            x, y = field.translate_coordinates(toplevel, 0, 0)
            allocation = field.get_allocation()
            answer("%d %d %d %d" % (left + x, top + y, allocation.width, allocation.height))
        elif command == "freeze":
            answer("ok")
            time.sleep(int(parts[1]) / 1000.0)
        elif command == "active":
            answer("yes" if self.window.is_active() else "no")
        elif command == "platform":
            # The same words as Qt's platform names.
            kind = type(Gdk.Display.get_default()).__name__
            answer("wayland" if "Wayland" in kind else "xcb" if "X11" in kind else kind)
        elif command == "quit":
            answer("ok")
            self.quit()
        else:
            answer("unknown")
        return True


if __name__ == "__main__":
    sys.exit(Editor().run([]))
