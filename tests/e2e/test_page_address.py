"""Calls are judged by the page that makes them: a foreign page that starts loading a platform page
keeps its own address until the platform page has committed."""
import harness as h

FOREIGN = h.origin_of(h.FOREIGN_HOST)


class PageAddress(h.ShellTest):
    def test_a_page_still_loading_lends_no_rights_to_the_page_shown(self):
        # The platform page answers only after a pause, so the foreign page keeps running for a
        # while as the window's shown page, with the platform address as the one being loaded.
        h.route("/slow", h.page("""
            report({kind: 'arrived', answer: await call('plugin:app|name')});
        """), delay_ms=3000)
        h.route("/redirect", "", status=302, headers={"Location": h.ORIGIN + "/slow"})
        h.route("/foreign", h.page("""
            const before = await call('plugin:app|name');
            let leaving = false;
            const tryOnce = async () => {
              const answer = await call('plugin:app|name');
              if (leaving) report({kind: 'while-leaving', answer});
            };
            setInterval(tryOnce, 25);
            await new Promise(r => setTimeout(r, 200));
            report({kind: 'leaving', before});
            leaving = true;
            location.href = '/redirect';
        """))
        self.serve_panel("location.href = '%s/foreign';" % FOREIGN)
        self.launch()

        leaving = h.wait_report(lambda r: r.get("kind") == "leaving")
        self.assertEqual(leaving["before"], {"ok": False, "error": "Command plugin:app|name not allowed by ACL"})
        arrived = h.wait_report(lambda r: r.get("kind") == "arrived")
        self.assertTrue(arrived["answer"]["ok"], arrived)

        tries = [r for r in h.reports() if isinstance(r, dict) and r.get("kind") == "while-leaving"]
        # The redirect and the pause leave the old page plenty of turns.
        self.assertGreaterEqual(len(tries), 10, tries)
        granted = [t for t in tries if t["answer"].get("ok")]
        self.assertEqual(len(granted), 0, "%d of %d calls granted, first: %r" % (len(granted), len(tries), granted[:1]))
        for t in tries:
            self.assertEqual(t["answer"], {"ok": False, "error": "Command plugin:app|name not allowed by ACL"})

    def test_a_page_come_back_by_history_hears_its_events(self):
        # Each time the page is shown it listens, then sends itself an event; going back to it must
        # not leave it with listeners that the shell has already let go.
        h.route("/away", h.page("history.back();"))
        self.serve_panel("""
            const shown = Number(sessionStorage.getItem('shown') || 0) + 1;
            sessionStorage.setItem('shown', String(shown));
            await window.__VELMO_SHELL__.event.listen('velmo-e2e/echo', e => report({kind: 'echo', shown, payload: e.payload}));
            await call('plugin:event|emit', {event: 'velmo-e2e/echo', payload: 'shown ' + shown});
            if (shown === 1) setTimeout(() => { location.href = '/away'; }, 300);
        """)
        self.launch()
        first = h.wait_report(lambda r: r.get("kind") == "echo" and r.get("shown") == 1)
        self.assertEqual(first["payload"], "shown 1")
        again = h.wait_report(lambda r: r.get("kind") == "echo" and r.get("shown") == 2)
        self.assertEqual(again["payload"], "shown 2")


if __name__ == "__main__":
    h.main()
