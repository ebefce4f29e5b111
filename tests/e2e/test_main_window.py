"""Start-up stories: the main window, its page globals, the invoke channel and the media policy."""
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import harness as h

DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
ICON_32 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop-icons", "32x32.png")


def png_rgba(path):
    """Width, height and RGBA rows of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "test decoder reads 8-bit RGBA only"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xff
            elif kind == 2:
                row[i] = (row[i] + b) & 0xff
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        out += row
        prev = row
    return width, height, bytes(out)


def net_wm_icon(window_id):
    """The window's _NET_WM_ICON as (width, height, RGBA bytes) of its first image."""
    out = subprocess.run(["xprop", "-id", window_id, "-notype", "32c", "_NET_WM_ICON"], capture_output=True,
                         text=True).stdout
    if "=" not in out:
        return None
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    width, height = values[0], values[1]
    rgba = bytearray()
    for argb in values[2:2 + width * height]:
        rgba += bytes(((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, (argb >> 24) & 0xff))
    return width, height, bytes(rgba)


class MainWindow(h.ShellTest):
    def test_opens_maximised_on_start_address_with_globals(self):
        # A start address with a double quote and a backslash still makes one string literal.
        start = h.ORIGIN + h.PANEL_PATH + '?q=%22&raw="quote\\back'
        self.serve_panel("report({kind: 'globals', panel: window.__VL_PANEL_URL, lang: window.__VL_BOOT_LANG,"
                         " desktop: window.__VELMO_DESKTOP__ === true, href: location.href});")
        shell = self.launch(start, env={"LC_ALL": None, "LC_MESSAGES": None, "LANG": "fa_IR.UTF-8", "LANGUAGE": None})
        got = h.wait_report(lambda r: r.get("kind") == "globals")
        self.assertEqual(got["panel"], start)
        # The page itself shows the address as parsed: the bare quote percent-encoded, the backslash kept.
        self.assertEqual(got["href"], h.ORIGIN + h.PANEL_PATH + '?q=%22&raw=%22quote\\back')
        self.assertEqual([r["path"] for r in h.requests() if r["path"].startswith(h.PANEL_PATH)],
                         [h.PANEL_PATH + '?q=%22&raw=%22quote\\back'])
        self.assertEqual(got["lang"], "fa")
        win = h.window_by_name("دفتر ساعت")
        state = h.wait_for(lambda: "MAXIMIZED_HORZ" in h.window_state(win) and h.window_state(win),
                           what="maximised main window")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertTrue(shell.proc.poll() is None)

    def test_unmaximised_size_minimum_and_icon(self):
        self.serve_panel("""
            await new Promise(r => setTimeout(r, 800));
            const toggled = await call('plugin:window|internal_toggle_maximize');
            report({kind: 'unmaximised', toggled});
        """)
        self.launch(env={"LC_ALL": None, "LC_MESSAGES": None, "LANG": "C.UTF-8", "LANGUAGE": None})
        win = h.window_by_name("Hour Ledger")
        h.wait_for(lambda: "MAXIMIZED_HORZ" in h.window_state(win), what="maximised main window")
        got = h.wait_report(lambda r: r.get("kind") == "unmaximised")
        self.assertEqual(got["toggled"], {"ok": True, "value": None})
        # Back to the size it was built with, not to whatever the maximised size was.
        h.wait_for(lambda: "MAXIMIZED" not in h.window_state(win) and h.window_geometry(win) == (1280, 800),
                   what="an un-maximised 1280x800 window")
        hints = subprocess.run(["xprop", "-id", win, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertIn("minimum size: 480 by 360", hints)
        # A request from outside to shrink it further stops at the minimum.
        subprocess.run(["xdotool", "windowsize", win, "200", "150"], check=True)
        h.wait_for(lambda: h.window_geometry(win) == (480, 360), what="a window held at 480x360")
        # The window icon is the 32x32 bundle icon, pixel for pixel.
        icon = h.wait_for(lambda: net_wm_icon(win), what="a window icon")
        self.assertEqual(icon, png_rgba(ICON_32))

    def test_file_dragged_from_the_desktop_reaches_the_page(self):
        if not h.can_drag():
            self.skipTest("needs python3-gi for the drag source")
        self.serve_panel("""
            document.addEventListener('dragover', e => e.preventDefault());
            document.addEventListener('drop', e => {
              e.preventDefault();
              report({kind: 'drop', types: Array.from(e.dataTransfer.types)});
            });
            report({kind: 'dropzone'});
        """)
        self.launch(env={"LC_ALL": None, "LC_MESSAGES": None, "LANG": "C.UTF-8", "LANGUAGE": None})
        win = h.window_by_name("Hour Ledger")
        h.wait_for(lambda: "MAXIMIZED_HORZ" in h.window_state(win), what="maximised main window")
        h.wait_report(lambda r: r.get("kind") == "dropzone")
        work = tempfile.mkdtemp(prefix="velmo-drag-")
        self.addCleanup(shutil.rmtree, work, True)
        dropped = os.path.join(work, "ledger-week.csv")
        with open(dropped, "w") as f:
            f.write("day,hours\n")
        # The page's own drop handler sees the drag; the shell takes nothing for itself.
        got = h.drag_file_onto_screen(dropped, lambda: h.wait_report(lambda r: r.get("kind") == "drop"))
        self.assertIn("text/uri-list", got["types"])

    def test_no_argument_opens_panel_address_with_english_title(self):
        self.serve_panel("report({kind: 'start', panel: window.__VL_PANEL_URL, lang: window.__VL_BOOT_LANG,"
                         " href: location.href});")
        self.launch(env={"LC_ALL": None, "LC_MESSAGES": None, "LANG": "C.UTF-8", "LANGUAGE": "fa"})
        got = h.wait_report(lambda r: r.get("kind") == "start")
        self.assertEqual(got["panel"], h.PANEL_ADDRESS)
        self.assertEqual(got["href"], h.PANEL_ADDRESS)
        self.assertEqual(got["lang"], "")
        h.window_by_name("Hour Ledger")

    def test_foreign_first_argument_is_replaced_by_panel_address(self):
        self.serve_panel("report({kind: 'start', panel: window.__VL_PANEL_URL});")
        # Another host (the platform's domain and its other hosts included), http, no address at all.
        others = [h.LOOPBACK_IP, h.LOCALHOST, h.DOMAIN, h.SECOND_HOST, h.SUB_HOST]
        for arg in [h.origin_of(host) + h.PANEL_PATH for host in others] + [
                "http" + h.ORIGIN[len("https"):] + h.PANEL_PATH, "not a url", "--velmo-signout=1"]:
            with self.subTest(arg=arg):
                h.reset()
                self.serve_panel("report({kind: 'start', panel: window.__VL_PANEL_URL});")
                shell = self.launch(arg)
                got = h.wait_report(lambda r: r.get("kind") == "start")
                self.assertEqual(got["panel"], h.PANEL_ADDRESS)
                shell.stop()

    def test_start_addresses_read_as_browsers_do_open_the_panel(self):
        # Capitals, a leading blank and a tab inside the scheme all pass the start-address rule: each
        # must open the platform page with its media policy, the page seeing the text as typed.
        js = """
            const geo = await new Promise(res => navigator.geolocation.getCurrentPosition(
                () => res('granted'), e => res(e.code === 1 ? 'denied' : 'other:' + e.code), {timeout: 8000}));
            report({kind: 'start', panel: window.__VL_PANEL_URL, geo});
        """
        for typed in [h.ORIGIN.upper() + h.PANEL_PATH + "?standalone=1", " " + h.ORIGIN + h.PANEL_PATH,
                      h.ORIGIN.replace("https", "ht\ttps", 1) + h.PANEL_PATH]:
            with self.subTest(typed=typed):
                h.reset()
                self.serve_panel(js)
                shell = self.launch(typed)
                got = h.wait_report(lambda r: r.get("kind") == "start", timeout=30)
                self.assertEqual(got["panel"], typed)
                self.assertNotEqual(got["geo"], "denied")
                shell.stop()

    def test_invoke_round_trip_and_wrong_key(self):
        self.serve_panel("""
            const name = await call('plugin:app|name');
            const version = await call('plugin:app|version');
            const ident = await call('plugin:app|identifier');
            const internal = await window.__VELMO_SHELL_INTERNALS__.invoke('plugin:app|name', {})
                .then(v => v, e => 'rejected:' + e);
            // A caller that knows the handler but not the key gets no answer at all.
            const handlers = window.webkit.messageHandlers;
            const names = Object.getOwnPropertyNames(handlers).concat(Object.keys(handlers));
            let settled = 'pending';
            for (const n of ['shellIpc'].concat(names)) {
              const hnd = handlers[n];
              if (!hnd) continue;
              hnd.postMessage('wrong-key'.padEnd(32, '0') + 'j15:plugin:app|name{}').then(
                () => { settled = 'resolved'; }, () => { settled = 'rejected'; });
            }
            await new Promise(r => setTimeout(r, 1500));
            report({kind: 'ipc', name, version, ident, internal, settled});
        """)
        shell = self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "ipc")
        self.assertEqual(got["name"], {"ok": True, "value": "Velmo-time-horlo"})
        self.assertEqual(got["version"], {"ok": True, "value": "1.0.0"})
        self.assertTrue(got["ident"]["ok"])
        self.assertEqual(len(got["ident"]["value"]), 27)
        self.assertEqual(got["internal"], "Velmo-time-horlo")
        self.assertEqual(got["settled"], "pending")
        self.assertIn("key", shell.stderr().lower())

    def test_odd_and_huge_calls_leave_the_shell_standing(self):
        self.serve_panel("""
            const big = await call('tts_stop', {blob: 'x'.repeat(48 << 20)});
            const cyclic = {}; cyclic.self = cyclic;
            const cyc = await call('tts_stop', cyclic);
            const fn = await call('tts_stop', function () {});
            const num = await call('tts_stop', 42);
            const unknownBig = await call('y'.repeat(1 << 20), {});
            const after = await call('plugin:app|version');
            report({kind: 'odd', big, cyc: cyc.ok, fn, num, unknownBig: unknownBig.ok, after});
        """)
        shell = self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "odd", timeout=60)
        self.assertEqual(got["big"], {"ok": True, "value": None})
        self.assertFalse(got["cyc"])  # the page cannot even encode it
        self.assertEqual(got["fn"], {"ok": True, "value": None})
        self.assertEqual(got["num"], {"ok": True, "value": None})
        self.assertFalse(got["unknownBig"])
        self.assertEqual(got["after"], {"ok": True, "value": "1.0.0"})
        self.assertIsNone(shell.proc.poll())

    def test_media_policy(self):
        self.serve_panel("""
            const geo = await new Promise(res => navigator.geolocation.getCurrentPosition(
                () => res('granted'), e => res(e.code === 1 ? 'denied' : 'other:' + e.code), {timeout: 8000}));
            const notif = await Notification.requestPermission();
            report({kind: 'perm', geo, notif});
        """)
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "perm", timeout=30)
        self.assertNotEqual(got["geo"], "denied")  # allowed by the policy (a position may still be unavailable)
        self.assertEqual(got["notif"], "denied")

    def test_media_policy_denies_other_host(self):
        # A page of another host in the main window (navigated there) gets geolocation denied.
        h.route("/foreign", h.page("""
            const geo = await new Promise(res => navigator.geolocation.getCurrentPosition(
                () => res('granted'), e => res(e.code === 1 ? 'denied' : 'other:' + e.code), {timeout: 8000}));
            report({kind: 'perm-foreign', geo});
        """))
        self.serve_panel("location.href = '%s/foreign';" % h.origin_of(h.LOOPBACK_IP))
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "perm-foreign", timeout=30)
        self.assertEqual(got["geo"], "denied")

    def test_local_assets_answer_local_pages_only(self):
        # The platform page is no local page: it can neither read the embedded page nor show it.
        # (What the embedded page holds is the context's unit test.)
        self.serve_panel("""
            let text = null, err = null;
            try { text = await (await fetch('app://localhost/index.html')).text(); } catch (e) { err = String(e); }
            report({kind: 'asset', text, err});
        """)
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "asset")
        self.assertIsNone(got["text"], got)
        self.assertTrue(got["err"], got)

    def test_cookie_survives_restart(self):
        h.route(h.PANEL_PATH, h.page("report({kind: 'first'});"),
                headers={"Set-Cookie": "velmo_e2e=kept; Path=/; Max-Age=3600; Secure; HttpOnly"})
        first = self.launch()
        h.wait_report(lambda r: r.get("kind") == "first")
        time.sleep(1.0)
        first.stop()
        h.reset()
        self.serve_panel("report({kind: 'second'});")
        self.launch()
        h.wait_report(lambda r: r.get("kind") == "second")
        panel_requests = [r for r in h.requests() if r["path"].startswith(h.PANEL_PATH)]
        self.assertTrue(panel_requests)
        self.assertIn("velmo_e2e=kept", panel_requests[0]["headers"].get("cookie", ""))

    def test_two_launches_run_side_by_side(self):
        self.serve_panel("report({kind: 'up', t: Date.now()});")
        a = self.launch()
        b = self.launch()
        h.wait_for(lambda: len([r for r in h.reports() if r.get("kind") == "up"]) >= 2, what="two pages")
        self.assertIsNone(a.proc.poll())
        self.assertIsNone(b.proc.poll())


class WebKitFlags(h.ShellTest):
    FLAGS = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")

    def test_flags_are_set_only_when_absent(self):
        # The shell's children inherit its environment: a speech client that writes down its own
        # shows the flags as the shell left them.
        tools = tempfile.mkdtemp(prefix="velmo-e2e-env-")
        self.addCleanup(shutil.rmtree, tools, True)
        os.symlink("/usr/bin/which", os.path.join(tools, "which"))
        seen = os.path.join(tools, "environment")
        with open(os.path.join(tools, "spd-say"), "w") as f:
            f.write("#!/bin/sh\n/usr/bin/env -0 > '%s'\n" % seen)
        os.chmod(os.path.join(tools, "spd-say"), 0o700)
        rows = [
            # the two flags as given (None: absent), as the shell leaves them
            ((None, None), ("1", "1")),
            (("0", None), ("0", "1")),
            ((None, "0"), ("1", "0")),
            (("", None), ("", "1")),
            (("", ""), ("", "")),
        ]
        for given, expected in rows:
            with self.subTest(given=given):
                h.reset()
                if os.path.exists(seen):
                    os.remove(seen)
                self.serve_panel("report({kind: 'stopped', answer: await call('tts_stop')});")
                shell = self.launch(env={"PATH": tools, **dict(zip(self.FLAGS, given))})
                got = h.wait_report(lambda r: r.get("kind") == "stopped")
                self.assertEqual(got["answer"], {"ok": True, "value": None})
                with open(seen, "rb") as f:
                    pairs = [item.decode().split("=", 1) for item in f.read().split(b"\0") if item]
                env = dict(pairs)
                self.assertEqual(tuple(env.get(name) for name in self.FLAGS), expected)
                shell.stop()


class HeadlessModes(h.ShellTest):
    def test_state_query_wins_and_no_window_is_built(self):
        for args in (["--velmo-signout", "--velmo-signin-state"], ["--velmo-signin-state", "--velmo-signout"]):
            with self.subTest(args=args):
                shell = self.launch(*args)
                self.assertEqual(shell.wait(), 0)
                # The state query's lines; the sign-out's would say "signed out (...)".
                self.assertIn(shell.stdout(), ("shared sign-in: signed in\n", "shared sign-in: signed out\n"))

    def test_option_variants_select_no_mode(self):
        self.serve_panel("report({kind: 'window'});")
        shell = self.launch("--VELMO-SIGNOUT")
        h.wait_report(lambda r: r.get("kind") == "window")
        self.assertIsNone(shell.proc.poll())

    def test_program_name_is_scanned(self):
        proc = subprocess.run(["bash", "-c", 'exec -a --velmo-signout "$0"', h.SHELL_BIN], capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(proc.stdout.startswith("shared sign-in: signed out ("), proc.stdout)


if __name__ == "__main__":
    h.main()
