"""The window shell's built-in facilities answering real pages: window and monitor state, web views,
application information, events between pages, paths, images, resources and menus."""
import base64
import os
import struct
import subprocess
import tempfile
import zlib

import harness as h

SECOND_PATH = "/second"
ENGLISH = {"LANG": "C.UTF-8", "LC_ALL": None, "LC_MESSAGES": None, "LANGUAGE": None, "APPIMAGE": None}


def png(width, height, rgba):
    """A small RGBA PNG made by hand, so the decoder is checked against known pixels."""
    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Facilities(h.ShellTest):
    def test_window_webview_and_app_queries(self):
        subprocess.run(["xdotool", "mousemove", "321", "234"], check=True)
        self.serve_panel("""
            await new Promise(r => setTimeout(r, 500));
            const names = ['activity_name', 'available_monitors', 'current_monitor', 'cursor_position',
              'get_all_windows', 'inner_position', 'inner_size', 'is_always_on_top', 'is_closable',
              'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized',
              'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible', 'outer_position', 'outer_size',
              'primary_monitor', 'scale_factor', 'scene_identifier', 'theme', 'title'];
            const w = {};
            for (const n of names) w[n] = await call('plugin:window|' + n);
            w.inside = await call('plugin:window|monitor_from_point', {x: 10, y: 10});
            w.outside = await call('plugin:window|monitor_from_point', {x: -5, y: 99999});
            w.no_point = await call('plugin:window|monitor_from_point', {x: 1});
            w.other = await call('plugin:window|title', {label: 'nobody'});
            w.setter = await call('plugin:window|set_title', {title: 'x'});
            const v = {};
            for (const n of ['get_all_webviews', 'webview_position', 'webview_size', 'internal_toggle_devtools',
                             'internal_toggle_devtools'])
              v[n] = v[n] ? [v[n], await call('plugin:webview|' + n)] : await call('plugin:webview|' + n);
            const a = {};
            for (const n of ['bundle_type', 'identifier', 'name', 'supports_multiple_windows', 'version',
                             'shell_version'])
              a[n] = await call('plugin:app|' + n);
            a.listener = await call('plugin:app|register_listener', {event: 'back-button'});
            a.removed = await call('plugin:app|remove_listener', {event: 'back-button', id: a.listener.value});
            a.no_id = await call('plugin:app|remove_listener', {event: 'back-button'});
            a.hidden = await call('plugin:app|app_hide');
            a.tray = await call('plugin:tray|new', {});
            report({kind: 'queries', w, v, a, css: [innerWidth, innerHeight, devicePixelRatio]});
            const toggled = await call('plugin:window|internal_toggle_maximize');
            await new Promise(r => setTimeout(r, 1500));
            report({kind: 'toggled', toggled, after: await call('plugin:window|is_maximized')});
        """)
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "queries", timeout=30)
        w, v, a = got["w"], got["v"], got["a"]
        ok = lambda x: {"ok": True, "value": x}
        for n in ("activity_name", "scene_identifier"):
            self.assertEqual(w[n], {"ok": False, "error": "window: %s not supported on this platform" % n})
        screen = {"name": w["primary_monitor"]["value"]["name"], "position": {"x": 0, "y": 0}, "scaleFactor": 1,
                  "size": {"width": 1920, "height": 1080}}
        monitor = w["primary_monitor"]["value"]
        self.assertEqual({k: monitor[k] for k in screen}, screen)
        self.assertEqual(w["available_monitors"], ok([monitor]))
        self.assertEqual(w["current_monitor"], ok(monitor))
        self.assertEqual(w["inside"], ok(monitor))
        self.assertEqual(w["outside"], ok(None))
        self.assertEqual(w["no_point"], {"ok": False, "error": "command plugin:window|monitor_from_point missing required key y"})
        self.assertEqual(w["cursor_position"], ok({"x": 321, "y": 234}))
        self.assertEqual(w["get_all_windows"], ok(["main"]))
        self.assertEqual(w["title"], ok("Hour Ledger"))
        self.assertEqual(w["scale_factor"], ok(1))
        self.assertEqual(w["theme"], ok("light"))  # no portal in the sandbox: GTK's default theme
        for n, want in [("is_always_on_top", False), ("is_closable", True), ("is_decorated", True),
                        ("is_enabled", True), ("is_fullscreen", False), ("is_maximizable", True),
                        ("is_maximized", True), ("is_minimizable", True), ("is_minimized", False),
                        ("is_resizable", True), ("is_visible", True)]:
            self.assertEqual(w[n], ok(want), n)
        self.assertTrue(w["is_focused"]["ok"])
        inner, outer = w["inner_size"]["value"], w["outer_size"]["value"]
        self.assertEqual([inner["width"], inner["height"]], got["css"][:2])
        self.assertGreaterEqual(outer["width"], inner["width"])
        self.assertGreater(outer["height"], inner["height"])  # the window manager's title bar
        self.assertGreaterEqual(w["inner_position"]["value"]["y"], w["outer_position"]["value"]["y"])
        self.assertEqual(w["other"], {"ok": False, "error": "window not found"})
        self.assertEqual(w["setter"], {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL"})

        self.assertEqual(v["get_all_webviews"], ok([{"label": "main", "windowLabel": "main"}]))
        self.assertEqual(v["webview_position"], ok({"x": 0, "y": 0}))
        self.assertEqual(v["webview_size"], w["inner_size"])
        self.assertEqual(v["internal_toggle_devtools"], [ok(True), ok(False)])

        self.assertEqual(a["bundle_type"], ok(None))
        self.assertEqual(a["name"], ok("Velmo-time-horlo"))
        self.assertEqual(a["version"], ok("1.0.0"))
        self.assertEqual(a["supports_multiple_windows"], ok(True))
        self.assertRegex(a["shell_version"]["value"], r"^\d+\.\d+\.\d+$")
        self.assertIsInstance(a["listener"]["value"], int)
        self.assertEqual(a["removed"], ok(None))
        self.assertEqual(a["no_id"]["ok"], False)
        self.assertEqual(a["hidden"], {"ok": False, "error": "Command plugin:app|app_hide not allowed by ACL"})
        self.assertEqual(a["tray"], {"ok": False, "error": "plugin tray not found"})

        toggled = h.wait_report(lambda r: r.get("kind") == "toggled")
        self.assertEqual(toggled["toggled"], ok(None))
        self.assertEqual(toggled["after"], ok(False))
        win = h.window_by_name("Hour Ledger")
        self.assertNotIn("MAXIMIZED_HORZ", h.window_state(win))

    def test_events_between_pages_and_to_one_window(self):
        h.route(SECOND_PATH, h.page("""
            const S = window.__VELMO_SHELL__.event;
            await S.listen('fac:to-second', e => report({kind: 'second-got', payload: e.payload}));
            await S.listen('fac:broadcast', e => report({kind: 'second-broadcast', payload: e.payload}));
            await S.emit('fac:ping', {from: 'second'});
        """, title="second page"))
        self.serve_panel("""
            const S = window.__VELMO_SHELL__.event;
            const bad = await call('plugin:event|listen', {event: 'no spaces'});
            const noTarget = await call('plugin:event|emit_to', {event: 'fac:x'});
            let pings = 0;
            const stop = await S.listen('fac:ping', async e => {
              pings++;
              await S.emitTo('private-fac', 'fac:to-second', {seen: e.payload});
              // An event only the second page listens to never reaches this one.
              await S.emitTo({label: 'private-fac'}, 'fac:broadcast', 'only-second');
              await stop();
              report({kind: 'main-got', payload: e.payload, bad, noTarget});
            });
            await S.listen('fac:broadcast', e => report({kind: 'main-broadcast', payload: e.payload}));
            await call('velmo_open_window', {url: location.origin + '/second', label: 'private-fac', title: 'Second'});
        """)
        self.launch(env=ENGLISH)
        main = h.wait_report(lambda r: r.get("kind") == "main-got", timeout=30)
        self.assertEqual(main["payload"], {"from": "second"})
        self.assertEqual(main["bad"], {"ok": False, "error": "invalid event name"})
        self.assertEqual(main["noTarget"]["ok"], False)
        second = h.wait_report(lambda r: r.get("kind") == "second-got")
        self.assertEqual(second["payload"], {"seen": {"from": "second"}})
        h.wait_report(lambda r: r.get("kind") == "second-broadcast")
        self.assertFalse([r for r in h.reports() if r.get("kind") == "main-broadcast"])

    def test_paths_images_resources_and_menus(self):
        pixels = [255, 0, 0, 255, 0, 255, 0, 128]
        picture = png(2, 1, pixels)
        folder = tempfile.mkdtemp(prefix="velmo-fac-")
        picture_path = os.path.join(folder, "two.png")
        with open(picture_path, "wb") as f:
            f.write(picture)
        self.serve_panel("""
            const P = (c, a) => call('plugin:path|' + c, a);
            const paths = {
              home: await P('resolve_directory', {directory: 'home'}),
              appdata: await P('resolve_directory', {directory: 'app-data', path: 'x/../y.txt'}),
              ident: await call('plugin:app|identifier'),
              resource: await P('resolve_directory', {directory: 'resource'}),
              escape: await P('resolve_directory', {directory: 'home', path: '../etc'}),
              absolute: await P('resolve_directory', {directory: 'temp', path: '/etc'}),
              unknown: await P('resolve_directory', {directory: 'Home'}),
              join: await P('join', {paths: ['/a', 'b/', '../c']}),
              basename: await P('basename', {path: '/a/b.tar.gz', ext: '.gz'}),
            };
            const I = (c, a) => call('plugin:image|' + c, a);
            const fromPath = await I('from_path', {path: %(path)s});
            const fromBytes = await I('from_bytes', {bytes: %(b64)s});
            const fromBuffer = await I('from_bytes',
                Uint8Array.from(atob(%(b64)s), c => c.charCodeAt(0)));
            const made = await I('new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
            const images = {
              size: await I('size', {rid: fromPath.value}),
              rgba: await I('rgba', {rid: fromPath.value}),
              bytesRgba: await I('rgba', {rid: fromBytes.value}),
              bufferRgba: await I('rgba', {rid: fromBuffer.value}),
              made: await I('rgba', {rid: made.value}),
              short: await I('new', {rgba: [1, 2, 3], width: 1, height: 1}),
              notImage: await I('from_bytes', {bytes: [71, 73, 70, 56, 57, 97]}),
              missing: await I('from_path', {path: '/nonexistent/x.png'}),
              close: await call('plugin:resources|close', {rid: made.value}),
              closedAgain: await call('plugin:resources|close', {rid: made.value}),
              afterClose: await I('size', {rid: made.value}),
            };
            const M = (c, a) => call('plugin:menu|' + c, a);
            const open = await M('new', {kind: 'MenuItem', id: 'open', text: 'Open', accelerator: 'Ctrl+O'});
            const wrap = await M('new', {kind: 'Check', id: 'wrap', text: 'Wrap', checked: false});
            const sep = await M('new', {kind: 'Separator'});
            const sub = await M('new', {kind: 'Submenu', id: 'more', text: 'More'});
            const menu = await M('new', {kind: 'Menu', items: [wrap.value.rid, open.value.rid]});
            const menus = {
              append: await M('append', {rid: menu.value.rid, items: [sep.value.rid, sub.value.rid]}),
              self: await M('append', {rid: sub.value.rid, items: sub.value.rid}),
              setText: await M('set_text', {rid: open.value.rid, text: 'Open…'}),
              text: await M('text', {rid: open.value.rid}),
              setChecked: await M('set_checked', {rid: wrap.value.rid, checked: true}),
              checked: await M('is_checked', {rid: wrap.value.rid}),
              notCheck: await M('is_checked', {rid: open.value.rid}),
              disable: await M('set_enabled', {rid: open.value.rid, enabled: false}),
              enabled: await M('is_enabled', {rid: open.value.rid}),
              badAccel: await M('set_accelerator', {rid: open.value.rid, accelerator: 'Ctrl+Nope'}),
              items: await M('items', {rid: menu.value.rid}),
              get: await M('get', {rid: menu.value.rid, id: 'wrap'}),
              getNone: await M('get', {rid: menu.value.rid, id: 'none'}),
              removeAt: await M('remove_at', {rid: menu.value.rid, position: 3}),
              help: await M('set_as_help_menu_for_nsapp', {rid: menu.value.rid}),
              create: await M('create_default'),
            };
            const picked = new Promise(res => window.__VELMO_SHELL__.event.listen('shell://menu-event',
                e => res(e.payload)));
            menus.popup = await M('popup', {rid: menu.value.rid, at: {x: 40, y: 40}});
            report({kind: 'objects', paths, images, menus, rids: [wrap.value.rid]});
            report({kind: 'picked', payload: await picked,
                    checked: await M('is_checked', {rid: wrap.value.rid})});
        """ % {"path": '"%s"' % picture_path, "b64": '"%s"' % base64.b64encode(picture).decode()})
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "objects", timeout=30)
        ok = lambda x: {"ok": True, "value": x}
        paths, images, menus = got["paths"], got["images"], got["menus"]
        self.assertEqual(paths["home"], ok(os.environ["HOME"]))
        self.assertEqual(paths["appdata"],
                         ok(os.path.join(os.environ["XDG_DATA_HOME"], paths["ident"]["value"], "y.txt")))
        self.assertEqual(paths["resource"], ok(os.path.dirname(os.path.realpath(h.SHELL_BIN))))
        self.assertEqual(paths["escape"], {"ok": False, "error": "path: the path leaves its base directory"})
        self.assertEqual(paths["absolute"],
                         {"ok": False, "error": "path: the path under a base directory must be relative"})
        self.assertEqual(paths["unknown"], {"ok": False, "error": "path: unknown base directory Home"})
        self.assertEqual(paths["join"], ok("/a/c"))
        self.assertEqual(paths["basename"], ok("b.tar"))

        self.assertEqual(images["size"], ok({"width": 2, "height": 1}))
        for key in ("rgba", "bytesRgba", "bufferRgba"):
            self.assertEqual(images[key], ok(base64.b64encode(bytes(pixels)).decode()), key)
        self.assertEqual(images["made"], ok(base64.b64encode(bytes([1, 2, 3, 4])).decode()))
        self.assertFalse(images["short"]["ok"])
        self.assertEqual(images["notImage"], {"ok": False, "error": "image: only PNG and JPEG images are supported"})
        self.assertEqual(images["missing"], {"ok": False, "error": "image: cannot read /nonexistent/x.png"})
        self.assertEqual(images["close"], ok(None))
        self.assertFalse(images["closedAgain"]["ok"])
        self.assertFalse(images["afterClose"]["ok"])

        self.assertEqual(menus["append"], ok(None))
        self.assertEqual(menus["self"], {"ok": False, "error": "menu: a submenu cannot contain itself"})
        self.assertEqual(menus["text"], ok("Open…"))
        self.assertEqual(menus["checked"], ok(True))
        self.assertEqual(menus["notCheck"], {"ok": False, "error": "menu: only a Check item has a checked state"})
        self.assertEqual(menus["enabled"], ok(False))
        self.assertEqual(menus["badAccel"], {"ok": False, "error": "menu: invalid accelerator Ctrl+Nope"})
        self.assertEqual([i["id"] for i in menus["items"]["value"]], ["wrap", "open", menus["items"]["value"][2]["id"], "more"])
        self.assertEqual([i["kind"] for i in menus["items"]["value"]], ["Check", "MenuItem", "Separator", "Submenu"])
        self.assertEqual(menus["items"]["value"][1]["accelerator"], "Ctrl+O")
        self.assertEqual(menus["get"]["value"]["checked"], True)
        self.assertEqual(menus["getNone"], ok(None))
        self.assertEqual(menus["removeAt"]["ok"], True)
        self.assertEqual(menus["help"],
                         {"ok": False, "error": "menu: set_as_help_menu_for_nsapp not supported on this platform"})
        self.assertEqual(menus["create"], {"ok": False, "error": "menu: create_default not supported on this platform"})
        self.assertEqual(menus["popup"], ok(None))

        # The menu holds the keyboard: the first entry is "Wrap", a check item that the pick turns off.
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
        picked = h.wait_report(lambda r: r.get("kind") == "picked")
        self.assertEqual(picked["payload"], {"id": "wrap", "rid": got["rids"][0], "checked": False})
        self.assertEqual(picked["checked"], ok(False))


    def test_menu_texts_are_capped(self):
        # A page that fills menu entries with huge texts keeps none of them.
        self.serve_panel("""
            const M = (c, a) => call('plugin:menu|' + c, a);
            const huge = 'x'.repeat(1 << 20);
            const flood = [];
            for (let i = 0; i < 8; i++) flood.push(await M('new', {kind: 'MenuItem', text: huge}));
            const longest = await M('new', {kind: 'MenuItem', text: 'y'.repeat(1024)});
            const grown = await M('set_text', {rid: longest.value.rid, text: huge});
            const kept = await M('text', {rid: longest.value.rid});
            report({kind: 'menus', flood, longest: longest.ok, grown, kept: kept.value.length});
        """)
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "menus", timeout=30)
        refusal = {"ok": False, "error": "menu: an entry's text may have at most 1024 bytes"}
        self.assertEqual(got["flood"], [refusal] * 8)
        self.assertTrue(got["longest"])
        self.assertEqual(got["grown"], refusal)
        self.assertEqual(got["kept"], 1024)

    def test_resources_go_with_their_page(self):
        # An image made by one page is gone once the window shows a new page.
        self.serve_panel("""
            const I = (c, a) => call('plugin:image|' + c, a);
            const kept = sessionStorage.getItem('rid');
            if (kept === null) {
              const made = await I('new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
              const before = await I('size', {rid: made.value});
              sessionStorage.setItem('rid', String(made.value));
              await report({kind: 'first', before});
              location.reload();
            } else {
              const after = await I('size', {rid: Number(kept)});
              report({kind: 'second', after});
            }
        """)
        self.launch()
        first = h.wait_report(lambda r: r.get("kind") == "first")
        self.assertTrue(first["before"]["ok"], first)
        second = h.wait_report(lambda r: r.get("kind") == "second")
        self.assertFalse(second["after"]["ok"], second)


if __name__ == "__main__":
    h.main()
