#!/usr/bin/python3
"""A Python GTK 3 host of the control: a camera with zones in a window.

    host.py ADDRESS [UIMODE]     (GDK_BACKEND=x11 on a Wayland session)
"""
import sys

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

import tamsk  # noqa: E402

control = tamsk.Control()
window = Gtk.Window(title="tamsk")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
area = Gtk.DrawingArea()
area.set_size_request(640, 480)
area.set_app_paintable(True)
label = Gtk.Label()
box.pack_start(area, True, True, 0)
box.pack_start(label, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
control.attach_x11(area.get_window().get_xid())
if len(sys.argv) > 2:
    control.AppMode = 2
    control.UIMode = int(sys.argv[2])
    control.observe("MotionBlock")
if len(sys.argv) > 1:
    control.call("Play", sys.argv[1])


def on_events(fd, condition):
    for event in control:
        if event.kind in ("state", "message", "property"):
            label.set_text(" ".join(event.args[:2]))
            print(" ".join(event.args[:2]), flush=True)
    return GLib.SOURCE_CONTINUE


GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, control.fd, GLib.IOCondition.IN, on_events)
Gtk.main()
control.close()
