"""The headless sign-in modes: one line, the right stream and exit code, and the shared state
afterwards."""
import os

import harness as h
import signin_rig as s

NO_BUS = "unix:path=/nonexistent/velmo-bus"


class HeadlessSignin(s.SigninTest):
    def setUp(self):
        super().setUp()
        # The record of another application, there but locked: the unlock prompt fails at once
        # in one keyring and is left open in the other.
        self.dismissed = self.enterContext(s.LockedKeyring(s.record()))
        self.left_open = self.enterContext(s.LockedKeyring(s.record(), prompt_stays_open=True))

    def test_state_mode(self):
        rows = [
            # name, stored text, extra environment, line
            ("record, sign-in switched off", s.record(), {"VELMO_SHARED_SIGNIN": "0"}, "shared sign-in: signed in\n"),
            ("no record", None, {}, "shared sign-in: signed out\n"),
            ("invalid record", '{"v":1}', {}, "shared sign-in: signed out\n"),
            ("no Secret Service on the bus", s.record(), {"DBUS_SESSION_BUS_ADDRESS": NO_BUS},
             "shared sign-in: signed out\n"),
            ("locked record, unlock prompt fails", None, self.dismissed.env, "shared sign-in: signed out\n"),
            ("locked record, unlock prompt left open", None, self.left_open.env, "shared sign-in: signed out\n"),
        ]
        for name, text, env, line in rows:
            with self.subTest(name):
                h.reset()
                s.clear_record()
                if text:
                    s.store_record(text)
                out = self.headless("--velmo-signin-state", env=env)
                self.assertEqual((out.returncode, out.stdout, out.stderr), (0, line, ""))
                self.assertEqual(s.stored(), text)
                self.assertFalse(os.path.exists(self.shared), "the state query made a lock or a stamp")
                self.assertEqual(h.requests(), [])

    def test_state_query_wins_over_sign_out(self):
        s.store_record(s.record())
        for args in (["--velmo-signout", "--velmo-signin-state"], ["--velmo-signin-state", "--velmo-signout"]):
            with self.subTest(args=args):
                out = self.headless(*args)
                self.assertEqual((out.returncode, out.stdout, out.stderr), (0, "shared sign-in: signed in\n", ""))
                self.assertEqual(s.stored(), s.record())
                self.assertEqual(s.read_stamp(self.shared), 0)

    def test_sign_out_mode(self):
        rows = [
            # name, stored text, lock held, extra environment, exit code, stdout, stderr, logout sent
            ("no record", None, False, {}, 0, "shared sign-in: signed out (no record)\n", "", False),
            ("record", s.record(), False, {}, 0, "shared sign-in: signed out (record removed)\n", "", True),
            ("lock held elsewhere", s.record(), True, {}, 2, "", "shared sign-in: sign-out failed (busy)\n", False),
            ("no Secret Service on the bus", s.record(), False, {"DBUS_SESSION_BUS_ADDRESS": NO_BUS}, 2, "",
             "shared sign-in: sign-out failed (no-vault)\n", False),
            # A record that cannot be unlocked is not "no record": it stays, and nobody is signed out.
            ("locked record, unlock prompt fails", None, False, self.dismissed.env, 2, "",
             "shared sign-in: sign-out failed (no-vault)\n", False),
            ("locked record, unlock prompt left open", None, False, self.left_open.env, 2, "",
             "shared sign-in: sign-out failed (no-vault)\n", False),
        ]
        h.route("/api/auth/logout", "{}")
        for name, text, lock, env, code, stdout, stderr, logout in rows:
            with self.subTest(name):
                h.reset()
                h.route("/api/auth/logout", "{}")
                s.clear_record()
                if text:
                    s.store_record(text)
                if lock:
                    s.hold_lock(self.shared)
                before = s.read_stamp(self.shared)
                out = self.headless("--velmo-signout", env=env)
                self.assertEqual((out.returncode, out.stdout, out.stderr), (code, stdout, stderr))
                sent = [(r["path"], s.body_of(r)) for r in h.requests()]
                self.assertEqual(sent, [("/api/auth/logout", '{"everywhere":true,"refreshToken":"%s"}'
                                         % s.OLD_REFRESH)] if logout else [])
                if code == 0:
                    self.assertIsNone(s.stored())
                    self.assertGreater(s.read_stamp(self.shared), before)
                else:
                    self.assertEqual(s.stored(), text)
                    self.assertEqual(s.read_stamp(self.shared), before)
                self.assertEqual(os.path.exists(os.path.join(self.shared, "device.lock")), lock)
                if lock:
                    os.remove(os.path.join(self.shared, "device.lock"))
        self.assertTrue(self.dismissed.holds_locked_record())


if __name__ == "__main__":
    h.main()
