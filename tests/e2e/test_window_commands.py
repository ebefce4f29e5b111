"""Window and gate commands from real pages: the calling window, second windows and their
bridge prefix, a new process of the shell, and the own-page gate."""
import json
import subprocess
import urllib.parse

import harness as h

SECOND_PATH = "/second"


def second_page(js):
    return h.page(js, title="second page")


class WindowCommands(h.ShellTest):
    def test_size_unmaximises_and_resizes_the_calling_window(self):
        self.serve_panel("""
            const bad = await call('velmo_window_ctl', {op: 'Size'});
            const size = await call('velmo_window_ctl', {op: 'size', width: 900, height: 700});
            report({kind: 'ctl', bad, size});
        """)
        self.launch(env={"LANG": "C.UTF-8", "LC_ALL": None, "LC_MESSAGES": None})
        got = h.wait_report(lambda r: r.get("kind") == "ctl")
        self.assertEqual(got["bad"], {"ok": False, "error": "velmo_window_ctl: unknown op"})
        self.assertEqual(got["size"], {"ok": True, "value": None})
        win = h.window_by_name("Hour Ledger")
        h.wait_for(lambda: h.window_geometry(win) == (900, 700), what="a 900x700 window")
        self.assertNotIn("MAXIMIZED_HORZ", h.window_state(win))

    def test_second_window_gets_the_panel_prefix_and_is_reused_by_label(self):
        h.route(SECOND_PATH, second_page("""
            report({kind: 'second', panel: window.__VL_PANEL_URL, lang: typeof window.__VL_BOOT_LANG,
                    desktop: window.__VELMO_DESKTOP__ === true, href: location.href});
        """))
        self.serve_panel("""
            const foreign = await call('velmo_open_window', {url: 'https://sub.' + location.host + '/x'});
            const bad = await call('velmo_open_window', {url: 'no address'});
            const first = await call('velmo_open_window',
                {url: location.origin + '/second?n=1', label: 'private-e2e', title: 'Second', width: 200, height: 200});
            const again = await call('velmo_open_window', {url: location.origin + '/second?n=2', label: 'private-e2e'});
            report({kind: 'opened', foreign, bad, first, again});
        """)
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "opened", timeout=30)
        self.assertEqual(got["foreign"], {"ok": False, "error": "velmo_open_window: foreign host refused"})
        self.assertEqual(got["bad"], {"ok": False, "error": "velmo_open_window: bad address"})
        self.assertEqual(got["first"], {"ok": True, "value": None})
        self.assertEqual(got["again"], {"ok": True, "value": None})
        second = h.wait_report(lambda r: r.get("kind") == "second")
        self.assertEqual(second["panel"], h.PANEL_ADDRESS)
        self.assertEqual(second["lang"], "undefined")
        self.assertTrue(second["desktop"])
        self.assertTrue(second["href"].endswith("/second?n=1"))
        win = h.window_by_name("Second")
        h.wait_for(lambda: h.window_geometry(win) == (480, 360), what="a 480x360 second window")
        loads = [r for r in h.requests() if r["path"].startswith(SECOND_PATH)]
        self.assertEqual([r["path"] for r in loads], [SECOND_PATH + "?n=1"])

    def test_open_app_window_starts_another_shell(self):
        # Written the way no parser keeps it: the new process gets the serialised form.
        typed = "HTTPS://%s:0%d/app/x/../time-horlo?standalone=1&from=app&q=a b" % (h.PLATFORM_HOST.title(), h.PORT)
        serialised = h.ORIGIN + h.PANEL_PATH + "?standalone=1&from=app&q=a%20b"
        self.serve_panel("""
            if (location.search.includes('from=app')) {
              report({kind: 'new-process', href: location.href, panel: window.__VL_PANEL_URL});
            } else {
              const refused = await call('velmo_open_app_window', {url: 'http://' + location.host + '/app/x'});
              const bad = await call('velmo_open_app_window', {url: 'nope'});
              const started = await call('velmo_open_app_window', {url: %s});
              report({kind: 'asked', refused, bad, started});
            }
        """ % json.dumps(typed))
        shell = self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "asked")
        self.assertEqual(got["refused"], {"ok": False, "error": "foreign host refused"})
        self.assertEqual(got["bad"], {"ok": False, "error": "bad address"})
        self.assertEqual(got["started"], {"ok": True, "value": None})
        child = h.wait_report(lambda r: r.get("kind") == "new-process", timeout=30)
        self.assertEqual(child["href"], serialised)
        self.assertEqual(child["panel"], serialised)
        loads = [r["path"] for r in h.requests() if r["path"].startswith(h.PANEL_PATH)]
        self.assertEqual(loads, [h.PANEL_PATH + "?standalone=1&sv=1.0.0.9", serialised[len(h.ORIGIN):]])
        # Exactly one more process of the shell binary (WebKit's helpers run other binaries),
        # started with the serialised address as its only argument.
        others = [pid for pid in h.shell_processes() if pid != shell.proc.pid]
        for pid in others:
            self.addCleanup(h.end_process, pid)
        self.assertEqual(len(others), 1, others)
        self.assertEqual(h.cmdline(others[0])[1:], [serialised])


OWN = {"open": {"ok": True, "value": None}, "show": {"ok": True, "value": None},
       "ready": {"ok": True, "value": None}}
NOT_OWN = {"open": {"ok": False, "error": "gate: not the application's own page"},
           "show": {"ok": False, "error": "gate: not the application's own page"},
           "ready": {"ok": False, "error": "ready: not the application's own page"}}
# A page that the permission table does not grant (http, the bare domain, localhost) is stopped
# before the gate is asked.
NOT_GRANTED = {"open": {"ok": False, "error": "Command velmo_gate_open not allowed by ACL"},
               "show": {"ok": False, "error": "Command velmo_gate_show not allowed by ACL"},
               "ready": {"ok": False, "error": "Command velmo_app_ready not allowed by ACL"}}

# Each stop asks the three commands, reports, and sends the window on to the next stop.
GATE_JS = """
    const stops = %s;
    const at = Number(new URLSearchParams(location.search).get('stop') || 0);
    const open = await call('velmo_gate_open');
    const show = await call('velmo_gate_show');
    const ready = await call('velmo_app_ready');
    await report({kind: 'gate', at, href: location.href, open, show, ready});
    if (at + 1 < stops.length) location.href = stops[at + 1];
"""


class OwnPageGate(h.ShellTest):
    def test_main_window_passes_and_second_windows_are_refused(self):
        gate_js = """
            const open = await call('velmo_gate_open');
            const show = await call('velmo_gate_show');
            const ready = await call('velmo_app_ready');
            report({kind: 'second-gate', href: location.href, open, show, ready});
        """
        h.route(SECOND_PATH, second_page(gate_js))
        # The panel page also opens in a second window: that one has no boot language.
        self.serve_panel("""
            if (typeof window.__VL_BOOT_LANG === 'undefined') {
              %s
            } else {
              const open = await call('velmo_gate_open');
              const show = await call('velmo_gate_show');
              const ready = await call('velmo_app_ready');
              report({kind: 'main-gate', open, show, ready});
              await call('velmo_open_window', {url: location.origin + '/second', label: 'private-gate'});
              await call('velmo_open_window', {url: %s, label: 'private-gate-panel'});
            }
        """ % (gate_js, json.dumps(h.PANEL_ADDRESS)))
        self.launch()
        main = h.wait_report(lambda r: r.get("kind") == "main-gate")
        for key in ("open", "show", "ready"):
            self.assertEqual(main[key], {"ok": True, "value": None}, key)
        for href in (h.ORIGIN + SECOND_PATH, h.PANEL_ADDRESS):
            with self.subTest(second_window=href):
                second = h.wait_report(lambda r: r.get("kind") == "second-gate" and r.get("href") == href,
                                       timeout=30)
                self.assertEqual({k: second[k] for k in NOT_OWN}, NOT_OWN)

    def test_main_window_on_each_address(self):
        extra = h.listen()
        host = h.PLATFORM_HOST
        stops = [
            # address the page goes to, its address as the page sees it, expected answers
            (h.PANEL_ADDRESS, h.PANEL_ADDRESS, OWN),
            (h.ORIGIN + "/app/other?stop=1", None, OWN),
            ("https://%s:%d/gate?stop=2" % (host.upper(), h.PORT), h.ORIGIN + "/gate?stop=2", OWN),
            ("https://%s:%d/gate?stop=3" % (host, extra), None, OWN),
            (h.STANDIN_HTTP + "/gate?stop=4", None, NOT_GRANTED),
            (h.origin_of(h.SUB_HOST) + "/gate?stop=5", None, NOT_OWN),
            (h.origin_of(h.SECOND_HOST) + "/gate?stop=6", None, NOT_OWN),
            (h.origin_of(h.DOMAIN) + "/gate?stop=7", None, NOT_GRANTED),
            (h.origin_of(h.LOCALHOST) + "/gate?stop=8", None, NOT_GRANTED),
        ]
        js = GATE_JS % json.dumps([s[0] for s in stops])
        for path in (h.PANEL_PATH, "/app/other", "/gate"):
            h.route(path, h.page(js))
        self.launch()
        last = h.wait_report(lambda r: r.get("kind") == "gate" and r.get("at") == len(stops) - 1, timeout=60)
        self.assertNotIn("error", last)
        got = {r["at"]: r for r in h.reports() if r.get("kind") == "gate"}
        for i, (address, href, expected) in enumerate(stops):
            with self.subTest(address=address):
                self.assertIn(i, got)
                self.assertEqual(got[i]["href"], href or address)
                self.assertEqual({k: got[i][k] for k in expected}, expected)

    def test_no_page_takes_the_main_window_to_the_local_page(self):
        # Every start address opens a web page, and a page may not send the window to the local
        # content: the platform page stays, and stays the own page. (That the local page is not
        # the own page is the gate's unit table.)
        self.serve_panel("""
            location.href = 'app://localhost/index.html';
            await new Promise(r => setTimeout(r, 2000));
            const core = window.__VELMO_SHELL__.core;
            const ask = (cmd) => core.invoke(cmd).then(v => ({ok: true, value: v === undefined ? null : v}),
                                                       e => ({ok: false, error: String(e)}));
            report({kind: 'stayed', href: location.href, open: await ask('velmo_gate_open'),
                    show: await ask('velmo_gate_show'), ready: await ask('velmo_app_ready')});
        """)
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "stayed")
        self.assertEqual(got["href"], h.PANEL_ADDRESS)
        self.assertEqual({k: got[k] for k in OWN}, OWN)

def active_window():
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
    return int(out.split()[-1], 16) if "#" in out else 0


def decorated(window_id):
    # GTK asks the window manager through the Motif hints; a third field of 0 means no frame.
    out = subprocess.run(["xprop", "-id", window_id, "_MOTIF_WM_HINTS"], capture_output=True, text=True).stdout
    if "=" not in out:
        return True
    fields = [int(x, 0) for x in out.split("=", 1)[1].replace(",", " ").split()]
    return not (fields[0] & 2) or fields[2] != 0


class WindowOperations(h.ShellTest):
    """Each op of velmo_window_ctl, observed through the window manager, one step at a time."""

    STEP_JS = """
        const steps = %s;
        for (let i = 0; i < steps.length; i++) {
          const r = await call(steps[i][0], steps[i][1]);
          await report({kind: 'step', i, r});
          // The test looks at the window, then lets the page go on.
          while ((await fetch('/go' + i, {cache: 'no-store'})).status !== 200)
            await new Promise(res => setTimeout(res, 100));
        }
    """

    def run_steps(self, steps, checks):
        self.serve_panel(self.STEP_JS % json.dumps(steps))
        self.launch(env={"LANG": "C.UTF-8", "LC_ALL": None, "LC_MESSAGES": None})
        for i, check in enumerate(checks):
            got = h.wait_report(lambda r, i=i: r.get("kind") == "step" and r.get("i") == i)
            with self.subTest(step=steps[i]):
                check(got["r"])
            h.route("/go%d" % i, "go")

    @staticmethod
    def windows_named(name):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "velmo-time-horlo"],
                             capture_output=True, text=True).stdout.split()
        return [w for w in out if h.window_name(w) == name]

    def test_ops_change_the_calling_window(self):
        win = {}

        def main_window():
            if "id" not in win:
                win["id"] = h.window_by_name("Hour Ledger")
            return win["id"]

        def ok_and(observed, what):
            def check(answer):
                self.assertEqual(answer, {"ok": True, "value": None})
                h.wait_for(lambda: observed(main_window()), what=what)
            return check

        def state(w):
            return h.window_state(w)

        steps = [
            ["velmo_window_ctl", {"op": "size", "width": 100, "height": 100}],
            ["velmo_window_ctl", {"op": "size", "width": 10000, "height": 9000}],
            ["velmo_window_ctl", {"op": "maximize"}],
            ["velmo_window_ctl", {"op": "fullscreen"}],
            ["velmo_window_ctl", {"op": "size"}],
            ["velmo_window_ctl", {"op": "frameless"}],
            ["velmo_window_ctl", {"op": "framed"}],
            ["velmo_window_ctl", {"op": "size "}],
            ["velmo_window_ctl", {"op": "front"}],
        ]
        checks = [
            # 320x240 for the command, but the main window keeps its own 480x360 minimum.
            ok_and(lambda w: h.window_geometry(w) == (480, 360), "a 480x360 main window"),
            # The window manager keeps a window on its screen: the request is clamped to 7680x4320
            # by the shell and then to the screen by openbox, so only growth is observable.
            ok_and(lambda w: h.window_geometry(w)[0] > 320, "a window grown towards 7680x4320"),
            ok_and(lambda w: "MAXIMIZED_VERT" in state(w) and "MAXIMIZED_HORZ" in state(w), "maximised"),
            ok_and(lambda w: "FULLSCREEN" in state(w), "fullscreen"),
            ok_and(lambda w: "FULLSCREEN" not in state(w) and "MAXIMIZED" not in state(w)
                   and h.window_geometry(w) == (1280, 800), "back to 1280x800"),
            ok_and(lambda w: not decorated(w), "no frame"),
            ok_and(lambda w: decorated(w), "a frame again"),
            lambda answer: self.assertEqual(answer, {"ok": False, "error": "velmo_window_ctl: unknown op"}),
            ok_and(lambda w: active_window() == int(w), "the focused main window"),
        ]
        self.run_steps(steps, checks)

    def test_open_window_labels_and_close(self):
        h.route(SECOND_PATH, second_page("""
            if (location.search.includes('n=1')) await call('velmo_window_ctl', {op: 'size', width: 100, height: 100});
            const labels = await call('plugin:window|get_all_windows');
            await report({kind: 'second-up', labels});
            if (location.search.includes('close')) {
              const closed = await call('velmo_window_ctl', {op: 'close'});
              report({kind: 'closed-answer', closed});
            }
        """))
        steps = [
            ["velmo_open_window", {"url": h.ORIGIN + SECOND_PATH + "?n=1", "label": "private-" + "a" * 60,
                                   "title": ""}],
            ["velmo_open_window", {"url": h.origin_of(h.LOOPBACK_IP) + "/x", "label": "main"}],
            ["velmo_open_window", {"url": "http" + h.ORIGIN[len("https"):] + SECOND_PATH}],
            ["velmo_open_window", {"url": h.ORIGIN + SECOND_PATH, "label": "main"}],
            ["velmo_open_window", {"url": h.ORIGIN + SECOND_PATH + "?close", "label": "velmo-battle-9"}],
            ["plugin:window|get_all_windows", {}],
        ]
        long_label = ("private-" + "a" * 60)[:48]

        def second_up(answer):
            self.assertEqual(answer, {"ok": True, "value": None})
            up = h.wait_report(lambda r: r.get("kind") == "second-up")
            self.assertIn(long_label, up["labels"]["value"])
            # A second window has no minimum size: "size" goes down to 320x240.
            h.wait_for(lambda: any(h.window_geometry(w) == (320, 240) for w in self.windows_named(None)
                                   + self.windows_named("")), what="a 320x240 second window")

        def refused(answer):
            self.assertEqual(answer, {"ok": False, "error": "velmo_open_window: foreign host refused"})

        def main_only_focused(answer):
            self.assertEqual(answer, {"ok": True, "value": None})
            h.wait_for(lambda: active_window() == int(h.window_by_name("Hour Ledger")), what="main focused")
            self.assertFalse([r for r in h.requests() if r["path"] == SECOND_PATH])  # main was not navigated

        def closes_itself(answer):
            self.assertEqual(answer, {"ok": True, "value": None})
            h.wait_report(lambda r: r.get("kind") == "second-up" and "velmo-battle-9" in r["labels"]["value"])
            h.wait_for(lambda: not self.windows_named("ولمو"), what="the second window to close itself")

        def battle_gone(answer):
            labels = answer["value"]
            self.assertNotIn("velmo-battle-9", labels)
            self.assertIn("main", labels)
            self.assertIn(long_label, labels)

        self.run_steps(steps, [second_up, refused, refused, main_only_focused, closes_itself, battle_gone])


if __name__ == "__main__":
    h.main()
