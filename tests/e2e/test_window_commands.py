"""Window and gate commands from real pages: the calling window, second windows and their
bridge prefix, a new process of the shell, and the own-page gate."""
import subprocess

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
        self.serve_panel("""
            if (location.search.includes('from=app')) {
              report({kind: 'new-process', href: location.href, panel: window.__VL_PANEL_URL});
            } else {
              const refused = await call('velmo_open_app_window', {url: 'http://' + location.host + '/app/x'});
              const bad = await call('velmo_open_app_window', {url: 'nope'});
              const started = await call('velmo_open_app_window',
                  {url: location.origin + '/app/time-horlo?standalone=1&from=app'});
              report({kind: 'asked', refused, bad, started});
            }
        """)
        shell = self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "asked")
        self.assertEqual(got["refused"], {"ok": False, "error": "foreign host refused"})
        self.assertEqual(got["bad"], {"ok": False, "error": "bad address"})
        self.assertEqual(got["started"], {"ok": True, "value": None})
        child = h.wait_report(lambda r: r.get("kind") == "new-process", timeout=30)
        self.assertEqual(child["href"], h.ORIGIN + h.PANEL_PATH + "?standalone=1&from=app")
        self.assertEqual(child["panel"], child["href"])
        # The new shell runs as a child process of the first one, which did not wait for it.
        children = subprocess.run(["pgrep", "-P", str(shell.proc.pid)], capture_output=True, text=True).stdout.split()
        self.assertTrue(children)


class OwnPageGate(h.ShellTest):
    def test_main_window_passes_and_second_windows_are_refused(self):
        h.route(SECOND_PATH, second_page("""
            const show = await call('velmo_gate_show');
            const ready = await call('velmo_app_ready');
            report({kind: 'second-gate', show, ready});
        """))
        self.serve_panel("""
            const open = await call('velmo_gate_open');
            const show = await call('velmo_gate_show');
            const ready = await call('velmo_app_ready');
            report({kind: 'main-gate', open, show, ready});
            await call('velmo_open_window', {url: location.origin + '/second', label: 'private-gate'});
        """)
        self.launch()
        main = h.wait_report(lambda r: r.get("kind") == "main-gate")
        for key in ("open", "show", "ready"):
            self.assertEqual(main[key], {"ok": True, "value": None}, key)
        second = h.wait_report(lambda r: r.get("kind") == "second-gate", timeout=30)
        self.assertEqual(second["show"], {"ok": False, "error": "gate: not the application's own page"})
        self.assertEqual(second["ready"], {"ok": False, "error": "ready: not the application's own page"})


if __name__ == "__main__":
    h.main()
