"""Signed-out-elsewhere stories: shells that share one keyring and one sign-in directory follow a
sign-out made anywhere, once per stamp, and only with their main window."""
import os
import tempfile

import harness as h
import signin_rig as s

# Each load reports whether the cookie of the previous load is still there, then sets it.
LOAD_JS = """
    const who = new URLSearchParams(location.search).get('who') || 'panel';
    await new Promise(r => setTimeout(r, 700));
    const cookie = document.cookie;
    if (!cookie.includes('velmo_watch=1')) document.cookie = 'velmo_watch=1; Max-Age=3600; Secure; Path=/';
    report({kind: 'load', who, cookie, href: location.href});
"""

# Sent a moment later, so that the inspector has its answer before the page goes.
SEND = "setTimeout(() => window.__VELMO_SHELL__.core.invoke(%s), 300); return 'sent';"


def loads(who):
    return [r for r in h.reports() if r.get("kind") == "load" and r.get("who") == who]


class SignoutWatch(s.SigninTest):
    def own_data(self):
        """A website-data store of the shell's own, so that each shell's clearing shows by itself."""
        base = tempfile.mkdtemp(prefix="data-", dir=self.dir)
        return {"XDG_DATA_HOME": os.path.join(base, "data"), "XDG_CACHE_HOME": os.path.join(base, "cache")}

    def test_two_shells_follow_a_sign_out_made_elsewhere(self):
        h.route(h.PANEL_PATH, h.page(LOAD_JS))
        shells, inspectors, starts = {}, {}, {}
        for who in ("a", "b"):
            inspectors[who] = h.Inspector()
            starts[who] = h.PANEL_ADDRESS + "&who=" + who
            shells[who] = self.start(starts[who], env=dict(self.own_data(), **inspectors[who].env))
        a, b = shells["a"], shells["b"]

        def expect(counts, what):
            h.wait_for(lambda: all(len(loads(w)) == n for w, n in counts.items()), 15, what=what)

        expect({"a": 1, "b": 1}, "both panels up")
        for shell in (a, b):
            h.wait_for(lambda: s.watching(shell), what="the watch thread")

        # A third process signs out everywhere: both shells clear their data and reload their start.
        out = self.headless("--velmo-signout")
        self.assertEqual((out.returncode, out.stdout, out.stderr), (0, "shared sign-in: signed out (no record)\n", ""))
        expect({"a": 2, "b": 2}, "both panels reloaded")
        for who in ("a", "b"):
            with self.subTest(who=who):
                self.assertEqual(loads(who)[1]["cookie"], "", "website data not cleared")
                self.assertEqual(loads(who)[1]["href"], starts[who])
                self.assertEqual(self.signin_lines(shells[who]).count(s.WATCH_LINE), 1)

        # The same stamp never acts twice; a stamp that goes down never acts.
        self.settle()
        s.write_stamp(self.shared, s.read_stamp(self.shared) - 1000)
        self.settle()
        self.assertEqual((len(loads("a")), len(loads("b"))), (2, 2))
        for shell in (a, b):
            self.assertEqual(self.signin_lines(shell).count(s.WATCH_LINE), 1)

        # Forget-here in A: A resets itself to the panel address, its own watch stays still, B follows.
        inspectors["a"].evaluate(starts["a"], SEND % '"velmo_signin_forget_here"')
        self.wait_line(a, s.PREFIX + "forget: this app clears its cookies now")
        expect({"a": 2, "b": 3, "panel": 1}, "A on the panel address, B reloaded")
        self.settle()
        self.assertEqual(self.signin_lines(a).count(s.WATCH_LINE), 1)
        self.assertEqual(self.signin_lines(b).count(s.WATCH_LINE), 2)

        # Forget in B: B's own watch acts on it too, and so does A's.
        inspectors["b"].evaluate(starts["b"], SEND % '"velmo_signin_forget"')
        self.wait_line(b, s.PREFIX + "forget: no record")
        expect({"a": 3, "b": 4, "panel": 1}, "both back on their start addresses")
        self.assertEqual(self.signin_lines(a).count(s.WATCH_LINE), 2)
        self.assertEqual(self.signin_lines(b).count(s.WATCH_LINE), 3)
        self.assertEqual(loads("a")[-1]["href"], starts["a"])

    def test_closing_the_main_window_ends_the_watch(self):
        h.route("/watch-second", h.page("report({kind: 'second', href: location.href});"))
        h.route(h.PANEL_PATH, h.page("""
            if (typeof window.__VL_BOOT_LANG === 'undefined') return;
            await call('velmo_open_window', {url: location.origin + '/watch-second', label: 'private-watch'});
            report({kind: 'opened'});
        """))
        inspector = h.Inspector()
        shell = self.start(env=inspector.env)
        h.wait_report(lambda r: r.get("kind") == "second")
        h.wait_report(lambda r: r.get("kind") == "opened")
        h.wait_for(lambda: s.watching(shell), what="the watch thread")
        inspector.evaluate(h.PANEL_ADDRESS, SEND % '"velmo_window_ctl", {op: "close"}')
        h.wait_for(lambda: not s.watching(shell), 10, what="the watch thread to end")
        self.assertIsNone(shell.proc.poll(), "the second window keeps the shell running")

        self.assertEqual(self.headless("--velmo-signout").returncode, 0)
        self.settle()
        self.assertNotIn(s.WATCH_LINE, self.signin_lines(shell))
        self.assertEqual(len([r for r in h.reports() if r.get("kind") == "second"]), 1)

    def test_no_watch_with_the_sign_in_off(self):
        h.route(h.PANEL_PATH, h.page(LOAD_JS))
        shell = self.start(env={"VELMO_SHARED_SIGNIN": "0"})
        h.wait_for(lambda: len(loads("panel")) == 1, what="the panel")
        self.assertFalse(s.watching(shell))
        self.assertEqual(self.headless("--velmo-signout").returncode, 0)
        self.settle()
        self.assertEqual(len(loads("panel")), 1)
        self.assertEqual(self.signin_lines(shell), [s.PREFIX + "start: off"])


if __name__ == "__main__":
    h.main()
