"""A desktop drag source: a small window that offers one file as text/uri-list."""
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk, GLib

path, ready = sys.argv[1], sys.argv[2]
win = Gtk.Window(title="velmo-drag-source")
win.set_default_size(120, 120)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, sel, info, t: sel.set_uris([GLib.filename_to_uri(path, None)]))
win.connect("destroy", Gtk.main_quit)
def mapped(*_):
    open(ready, "w").close()
win.connect("map-event", mapped)
win.show_all()
Gtk.main()
