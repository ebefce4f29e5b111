"""Sign-in command stories: the page's own calls against the stand-in platform and the keyring,
the refusals outside the own page, and the off switch."""
import json
import os
import time

import harness as h
import signin_rig as s

SESSION = {"user": {"id": s.USER}, "token": s.SESSION_ACCESS, "refreshToken": s.SESSION_REFRESH}


class SigninCommands(s.SigninTest):
    def test_own_page_commands(self):
        h.route(h.PANEL_PATH, h.page("report({kind: 'panel'});"))
        inspector = h.Inspector()
        shell = self.start(env=inspector.env)
        h.wait_report(lambda r: r.get("kind") == "panel")
        ask = lambda command, args=None: s.ask(inspector, h.PANEL_ADDRESS, command, args)  # noqa: E731

        def lines_after(before):
            return self.signin_lines(shell)[before:]

        self.assertEqual(ask("velmo_signin_state"), {"ok": True, "value": {"signed_in": False}})

        # Mint: the token goes out exactly as the page gave it; the emptiness test alone trims.
        h.reset()
        s.route_json("/api/sso/ticket", {"ticket": s.PAGE_TICKET})
        s.route_json("/api/sso/client-session", SESSION)
        n = len(self.signin_lines(shell))
        self.assertEqual(ask("velmo_signin_mint", {"access": " \t "}), {"ok": False, "error": "bad-token"})
        self.assertEqual(s.api_requests(), [])
        self.assertEqual(ask("velmo_signin_mint", {"access": " %s " % s.PAGE_ACCESS}), {"ok": True, "value": True})
        seen = s.api_requests()
        self.assertEqual([r["path"] for r in seen], ["/api/sso/ticket", "/api/sso/client-session"])
        self.assertEqual(seen[0]["headers"].get("authorization"), "Bearer  %s " % s.PAGE_ACCESS)
        self.assertEqual(s.body_of(seen[0]), '{"panel":"orvi-desktop"}')
        self.assertEqual(s.body_of(seen[1]), '{"ticket":"%s"}' % s.PAGE_TICKET)
        now = s.stored_record()
        self.assertEqual((now["v"], now["user_id"], now["refresh_token"]), (1, s.USER, s.SESSION_REFRESH))
        self.assertEqual(lines_after(n), [s.PREFIX + "mint: bad-token", s.PREFIX + "mint: shared record written"])
        self.assertEqual(ask("velmo_signin_state"), {"ok": True, "value": {"signed_in": True}})

        # Share: the page's ticket is redeemed as sent.
        h.reset()
        s.route_json("/api/sso/client-session", dict(SESSION, refreshToken=s.NEW_REFRESH))
        n = len(self.signin_lines(shell))
        self.assertEqual(ask("velmo_signin_share", {"ticket": s.PAGE_TICKET + " "}), {"ok": True, "value": True})
        self.assertEqual([(r["path"], s.body_of(r)) for r in s.api_requests()],
                         [("/api/sso/client-session", '{"ticket":"%s "}' % s.PAGE_TICKET)])
        self.assertEqual(s.stored_record()["refresh_token"], s.NEW_REFRESH)
        self.assertEqual(lines_after(n), [s.PREFIX + "adopt: shared record written"])

        # Failures: the page gets the code, the log one line, the store is left as it was and the
        # lock is given back.
        kept = s.stored()
        rows = [
            # command, argument, routes {path: (status, body)}, answer, requests
            ("velmo_signin_share", {"ticket": "  "}, {}, "bad-ticket", []),
            ("velmo_signin_share", {"ticket": s.PAGE_TICKET}, {"/api/sso/client-session": (401, {})}, "refused",
             ["/api/sso/client-session"]),
            ("velmo_signin_share", {"ticket": s.PAGE_TICKET}, {"/api/sso/client-session": (502, {})},
             "unavailable", ["/api/sso/client-session"]),
            ("velmo_signin_share", {"ticket": s.PAGE_TICKET}, {"/api/sso/client-session": (200, "<html>")},
             "bad-reply", ["/api/sso/client-session"]),
            ("velmo_signin_share", {"ticket": s.PAGE_TICKET},
             {"/api/sso/client-session": (200, dict(SESSION, user={"id": "not a user id"}))}, "no-vault",
             ["/api/sso/client-session"]),
            ("velmo_signin_mint", {"access": s.PAGE_ACCESS}, {"/api/sso/ticket": (403, {})}, "refused",
             ["/api/sso/ticket"]),
            ("velmo_signin_mint", {"access": s.PAGE_ACCESS},
             {"/api/sso/ticket": (200, {"ticket": s.PAGE_TICKET}), "/api/sso/client-session": (500, {})},
             "unavailable", ["/api/sso/ticket", "/api/sso/client-session"]),
        ]
        for command, args, routes, answer, paths in rows:
            with self.subTest(command=command, answer=answer):
                h.reset()
                for path, (status, body) in routes.items():
                    if isinstance(body, str):
                        h.route(path, body, status=status)
                    else:
                        s.route_json(path, body, status=status)
                n = len(self.signin_lines(shell))
                self.assertEqual(ask(command, args), {"ok": False, "error": answer})
                self.assertEqual([r["path"] for r in s.api_requests()], paths)
                self.assertEqual(s.stored(), kept)
                self.assertFalse(os.path.exists(os.path.join(self.shared, "device.lock")))
                operation = "mint" if command == "velmo_signin_mint" else "adopt"
                self.assertEqual(lines_after(n), [s.PREFIX + "%s: %s" % (operation, answer)])

        # A lock held elsewhere for the whole wait: busy, nothing sent, the other holder's lock stays.
        h.reset()
        lock = s.hold_lock(self.shared)
        n = len(self.signin_lines(shell))
        t0 = time.monotonic()
        self.assertEqual(ask("velmo_signin_share", {"ticket": s.PAGE_TICKET}), {"ok": False, "error": "busy"})
        self.assertGreaterEqual(time.monotonic() - t0, 2.9)
        self.assertEqual(s.api_requests(), [])
        self.assertTrue(os.path.exists(lock))
        self.assertEqual(lines_after(n), [s.PREFIX + "adopt: busy"])
        os.remove(lock)

        # Forget: the platform hears the stored token, the record goes, a stamp is written; this
        # process's own watch then acts on that stamp.
        h.reset()
        h.route(h.PANEL_PATH, h.page("report({kind: 'panel'});"))
        before = s.read_stamp(self.shared)
        n = len(self.signin_lines(shell))
        self.assertEqual(ask("velmo_signin_forget"), {"ok": True, "value": True})
        self.assertEqual([(r["path"], s.body_of(r)) for r in s.api_requests()],
                         [("/api/auth/logout", '{"everywhere":true,"refreshToken":"%s"}' % s.NEW_REFRESH)])
        self.assertIsNone(s.stored())
        self.assertGreater(s.read_stamp(self.shared), before)
        self.assertEqual(lines_after(n)[0], s.PREFIX + "forget: record removed")
        self.wait_line(shell, s.WATCH_LINE)
        h.wait_report(lambda r: r.get("kind") == "panel")
        n = len(self.signin_lines(shell))
        self.assertEqual(ask("velmo_signin_forget"), {"ok": True, "value": False})
        self.assertEqual(lines_after(n)[0], s.PREFIX + "forget: no record")

    def test_not_the_own_page_is_refused(self):
        calls = """
            const answers = {};
            for (const [cmd, args] of [['velmo_signin_state', {}], ['velmo_signin_mint', {access: %s}],
                                       ['velmo_signin_share', {ticket: %s}], ['velmo_signin_forget_here', {}]])
              answers[cmd] = await call(cmd, args);
            report({kind: 'refusals', href: location.href, answers});
        """ % (json.dumps(s.PAGE_ACCESS), json.dumps(s.PAGE_TICKET))
        foreign = h.origin_of(h.SUB_HOST) + "/signin-foreign"
        h.route("/signin-second", h.page(calls))
        h.route("/signin-foreign", h.page(calls))
        h.route(h.PANEL_PATH, h.page("""
            await call('velmo_open_window', {url: location.origin + '/signin-second', label: 'private-signin'});
            location.href = %s;
        """ % json.dumps(foreign)))
        s.route_json("/api/sso/ticket", {"ticket": s.PAGE_TICKET})
        s.route_json("/api/sso/client-session", SESSION)
        shell = self.start()
        for href in (h.ORIGIN + "/signin-second", foreign):
            with self.subTest(href=href):
                got = h.wait_report(lambda r: r.get("kind") == "refusals" and r.get("href") == href)
                self.assertEqual(got["answers"], {c: {"ok": False, "error": "no"} for c in got["answers"]})
                self.assertEqual(len(got["answers"]), 4)
        self.assertEqual(s.api_requests(), [])
        self.assertIsNone(s.stored())
        self.assertEqual(s.read_stamp(self.shared), 0)
        self.assertEqual(self.signin_lines(shell), [s.PREFIX + "start: own sign-in (no-record)"])

    def test_a_page_below_the_domain_gains_nothing_by_leaving_for_the_platform(self):
        # The calls are judged for the page that made them, however late their tasks run and
        # whatever the window shows by then.
        h.route("/signin-landing", h.page("report({kind: 'landed', href: location.href});"))
        h.route("/signin-leaving", h.page("""
            const fire = () => {
              for (let i = 0; i < 20; i++) {
                call('velmo_signin_mint', {access: %s});
                call('velmo_signin_share', {ticket: %s});
                call('velmo_signin_forget_here', {});
              }
            };
            for (let i = 0; i < 10; i++) fire();
            location.href = %s;
            // Keep calling until this page unloads.
            const again = () => { fire(); setTimeout(again, 0); };
            again();
        """ % (json.dumps(s.PAGE_ACCESS), json.dumps(s.PAGE_TICKET), json.dumps(h.ORIGIN + "/signin-landing"))))
        h.route(h.PANEL_PATH, h.page("location.href = %s;" % json.dumps(h.origin_of(h.SUB_HOST) + "/signin-leaving")))
        s.route_json("/api/sso/ticket", {"ticket": s.PAGE_TICKET})
        s.route_json("/api/sso/client-session", SESSION)
        shell = self.start()
        h.wait_report(lambda r: r.get("kind") == "landed")
        self.settle(2)  # the last calls' tasks have run
        self.assertEqual([r["path"] for r in s.api_requests()], [])
        self.assertIsNone(s.stored())
        self.assertEqual(s.read_stamp(self.shared), 0)
        self.assertEqual(self.signin_lines(shell), [s.PREFIX + "start: own sign-in (no-record)"])

    def test_calls_that_wait_hold_no_worker(self):
        # With the lock held elsewhere, shares wait their 3 seconds each; meanwhile every other
        # command answers.
        h.route(h.PANEL_PATH, h.page("report({kind: 'panel'});"))
        inspector = h.Inspector()
        self.start(env=inspector.env)
        h.wait_report(lambda r: r.get("kind") == "panel")
        lock = s.hold_lock(self.shared)
        got = inspector.evaluate(h.PANEL_ADDRESS, """
            const answered = [];
            const shares = [];
            for (let i = 0; i < 16; i++)
              shares.push(call('velmo_signin_share', {ticket: %s}).then(a => { answered.push(a); return a; }));
            const ctl = await call('velmo_window_ctl', {op: 'maximize'});
            const before = answered.length;
            return {ctl, before, shares: await Promise.all(shares)};
        """ % json.dumps(s.PAGE_TICKET))
        os.remove(lock)
        self.assertEqual(got["ctl"], {"ok": True, "value": None})
        self.assertEqual(got["before"], 0, "velmo_window_ctl waited for a share to give its worker back")
        self.assertEqual(got["shares"], [{"ok": False, "error": "busy"}] * 16)
        self.assertEqual([r["path"] for r in s.api_requests()], [])

    def test_off_switch_touches_nothing(self):
        for value in ("0", " 0 ", "0\n"):
            with self.subTest(value=value):
                h.reset()
                h.route(h.PANEL_PATH, h.page("""
                    if (!location.search.includes('run=1')) { report({kind: 'after', href: location.href}); return; }
                    const answers = {};
                    for (const [cmd, args] of [['velmo_signin_state', {}], ['velmo_signin_mint', {access: %s}],
                                               ['velmo_signin_share', {ticket: %s}], ['velmo_signin_forget', {}]])
                      answers[cmd] = await call(cmd, args);
                    await report({kind: 'off', answers});
                    await call('velmo_signin_forget_here');
                """ % (json.dumps(s.PAGE_ACCESS), json.dumps(s.PAGE_TICKET))))
                s.route_refresh_and_ticket()
                s.route_json("/api/sso/client-session", SESSION)
                s.store_record(s.record())
                shell = self.start(h.PANEL_ADDRESS + "&run=1", env={"VELMO_SHARED_SIGNIN": value})
                got = h.wait_report(lambda r: r.get("kind") == "off")
                self.assertEqual(got["answers"], {
                    "velmo_signin_state": {"ok": True, "value": {"signed_in": False}},
                    "velmo_signin_mint": {"ok": True, "value": False},
                    "velmo_signin_share": {"ok": True, "value": False},
                    "velmo_signin_forget": {"ok": True, "value": False},
                })
                # Forget-here still resets this window: to the panel address, not the start address.
                after = h.wait_report(lambda r: r.get("kind") == "after")
                self.assertEqual(after["href"], h.PANEL_ADDRESS)
                self.assertEqual(self.signin_lines(shell), [s.PREFIX + "start: off",
                                                            s.PREFIX + "forget: this app clears its cookies now"])
                self.assertEqual(s.api_requests(), [])
                self.assertEqual(s.stored(), s.record())
                self.assertFalse(os.path.exists(self.shared), "a lock or stamp was made")
                self.assertFalse(s.watching(shell))
                shell.stop()


if __name__ == "__main__":
    h.main()
