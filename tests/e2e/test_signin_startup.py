"""Start-up sign-in stories: a record left by another application opens the panel through the
platform's hand-off address; every failure opens the start address and leaves the store as it
should be."""
import contextlib
import json
import os
import shutil

import harness as h
import signin_rig as s

PAGE_JS = "report({kind: %s, href: location.href, panel: window.__VL_PANEL_URL});"


def serve_pages():
    h.route(h.PANEL_PATH, h.page(PAGE_JS % json.dumps("panel")))
    h.route(s.HANDOFF_PATH, h.page(PAGE_JS % json.dumps("handoff")))


class StartupSignin(s.SigninTest):
    def test_record_of_another_application_opens_the_hand_off(self):
        cases = [
            # command line, start address, next path
            ((), h.PANEL_ADDRESS, h.PANEL_PATH + "?standalone=1&sv=1.0.0.9"),
            # Kept as typed on the command line; a browser reads "\" as "/", so "next" must not
            # become "//evil.example/...".
            ((h.ORIGIN + "/\\evil.example/x?y=1",), h.ORIGIN + "/\\evil.example/x?y=1", "/evil.example/x?y=1"),
            ((h.ORIGIN + "/\t/evil.example/x",), h.ORIGIN + "/\t/evil.example/x", "/evil.example/x"),
        ]
        for args, start, next_path in cases:
            with self.subTest(start=start):
                h.reset()
                serve_pages()
                s.route_refresh_and_ticket()
                shutil.rmtree(self.shared, ignore_errors=True)
                s.store_record(s.record())
                shell = self.start(*args)
                got = h.wait_report(lambda r: r.get("kind") in ("handoff", "panel"))
                self.assertEqual(got["kind"], "handoff")
                self.assertEqual(got["href"], s.handoff_address(s.TICKET, next_path))
                # The page still sees the start address, not the hand-off address.
                self.assertEqual(got["panel"], start)

                seen = s.api_requests()
                self.assertEqual([(r["method"], r["path"]) for r in seen],
                                 [("POST", "/api/auth/refresh"), ("POST", "/api/sso/ticket"),
                                  ("GET", s.HANDOFF_PATH + "?ticket=%s&next=%s" % (s.pct(s.TICKET),
                                                                                    s.pct(next_path)))])
                refresh, ticket = seen[0], seen[1]
                self.assertEqual(s.body_of(refresh), json.dumps({"refreshToken": s.OLD_REFRESH},
                                                                separators=(",", ":")))
                self.assertNotIn("authorization", refresh["headers"])
                self.assertEqual(s.body_of(ticket), '{"panel":"orvi-desktop"}')
                self.assertEqual(ticket["headers"].get("authorization"), "Bearer " + s.ACCESS)
                for r in seen[:2]:
                    self.assertEqual(r["headers"].get("user-agent"), "VelmoDesktop-Signin/0.1.0")
                    self.assertEqual(r["headers"].get("content-type"), "application/json")

                # The rotated record replaces the old one, in the shared layout.
                text = s.stored()
                self.assertTrue(text.startswith('{"v":1,"user_id":"%s","refresh_token":"%s","updated_at":'
                                                % (s.USER, s.NEW_REFRESH)), text)
                self.assertGreater(json.loads(text)["updated_at"], 5)
                self.assertFalse(os.path.exists(os.path.join(self.shared, "device.lock")))
                self.assertEqual(self.signin_lines(shell), [s.PREFIX + "start: shared session → ticket hand-off"])
                # The watch starts with the shell and keeps the start address.
                h.wait_for(lambda: s.watching(shell), what="the watch thread")
                shell.stop()

    def test_every_failure_opens_the_start_address(self):
        rotated = s.record(refresh=s.NEW_REFRESH)
        invalid = '{"v":2,"user_id":"%s","refresh_token":"%s"}' % (s.USER, s.OLD_REFRESH)
        refresh_ok = {"token": s.ACCESS, "refreshToken": s.NEW_REFRESH}
        rows = [
            # name, stored text, routes {path: (status, body, extra)}, lock held, code,
            # stored afterwards (None: no item; "rotated": the old user with the new token), requests,
            # and for a record that is there but locked, whether its unlock prompt is left open (the
            # record then sits in a keyring of the row's own)
            ("refresh refused", s.record(), {"/api/auth/refresh": (401, {"error": "dead"}, {})}, False,
             "refused", None, ["/api/auth/refresh"]),
            ("refresh times out", s.record(), {"/api/auth/refresh": (200, refresh_ok, {"delay_ms": 10000})}, False,
             "offline", s.record(), ["/api/auth/refresh"]),
            ("refresh without refreshToken", s.record(), {"/api/auth/refresh": (200, {"token": s.ACCESS}, {})},
             False, "offline", s.record(), ["/api/auth/refresh"]),
            ("ticket refused after rotation", s.record(),
             {"/api/auth/refresh": (200, refresh_ok, {}), "/api/sso/ticket": (403, {}, {})}, False,
             "refused", None, ["/api/auth/refresh", "/api/sso/ticket"]),
            ("ticket failing otherwise", s.record(),
             {"/api/auth/refresh": (200, refresh_ok, {}), "/api/sso/ticket": (500, {}, {})}, False,
             "offline", "rotated", ["/api/auth/refresh", "/api/sso/ticket"]),
            ("lock held by another process", s.record(), {"/api/auth/refresh": (200, refresh_ok, {})}, True,
             "busy", s.record(), []),
            ("invalid stored record", invalid, {"/api/auth/refresh": (200, refresh_ok, {})}, False,
             "no-record", invalid, []),
            ("locked record, unlock prompt fails", s.record(), {"/api/auth/refresh": (200, refresh_ok, {})}, False,
             "no-vault", s.record(), [], False),
            ("locked record, unlock prompt left open", s.record(), {"/api/auth/refresh": (200, refresh_ok, {})},
             False, "no-vault", s.record(), [], True),
            ("no Secret Service on the bus", s.record(), {"/api/auth/refresh": (200, refresh_ok, {})}, False,
             "no-vault", s.record(), [], None),
        ]
        for name, text, routes, lock, code, after, paths, *locked in rows:
            with self.subTest(name), contextlib.ExitStack() as stack:
                h.reset()
                serve_pages()
                for path, (status, body, extra) in routes.items():
                    s.route_json(path, body, status=status, **extra)
                shutil.rmtree(self.shared, ignore_errors=True)
                s.clear_record()
                keyring, env = None, {}
                if not locked:
                    s.store_record(text)
                elif locked[0] is None:
                    env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/velmo-bus"}
                else:
                    keyring = stack.enter_context(s.LockedKeyring(text, prompt_stays_open=locked[0]))
                    env = keyring.env
                if lock:
                    s.hold_lock(self.shared)
                shell = self.start(env=env)
                got = h.wait_report(lambda r: r.get("kind") in ("handoff", "panel"))
                self.assertEqual((got["kind"], got["href"], got["panel"]), ("panel", h.PANEL_ADDRESS, h.PANEL_ADDRESS))
                self.assertEqual(self.signin_lines(shell), [s.PREFIX + "start: own sign-in (%s)" % code])
                self.assertEqual([r["path"] for r in s.api_requests()], paths)
                if locked:
                    self.assertIsNone(s.stored())
                    if keyring and not keyring.prompt_stays_open:
                        self.assertTrue(keyring.holds_locked_record())
                elif after == "rotated":
                    now = s.stored_record()
                    self.assertEqual((now["user_id"], now["refresh_token"]), (s.USER, s.NEW_REFRESH))
                else:
                    self.assertEqual(s.stored(), after)
                # Only the other holder's lock is left behind.
                self.assertEqual(os.path.exists(os.path.join(self.shared, "device.lock")), lock)
                shell.stop()


if __name__ == "__main__":
    h.main()
