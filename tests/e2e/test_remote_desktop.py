"""Remote-desktop commands from a real page of this build, which is not the remote-desktop panel's:
every call is refused and nothing is run, though an engine, `systemctl` and `pkexec` are there."""
import os
import shutil
import tempfile

import harness as h

PASSWORD = "a long enough secret"


def recording_program(path, name, log):
    """A program that writes its name and arguments down, one run per record, and fails."""
    h.recording_program(path, log, name=name, status=1)


recorded = h.recorded


class RemoteDesktop(h.ShellTest):
    def setUp(self):
        super().setUp()
        root = tempfile.mkdtemp(prefix="velmo-e2e-rd-")
        self.addCleanup(shutil.rmtree, root, True)
        self.bin = os.path.join(root, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(root, "runs")
        for name in ("systemctl", "pkexec", "which"):
            recording_program(os.path.join(self.bin, name), name, self.log)
        # Where a remote-desktop build would find its engine first: next to the shell binary.
        engine_dir = os.path.join(os.path.dirname(os.path.realpath(h.SHELL_BIN)), "engine")
        self.assertFalse(os.path.exists(engine_dir), "an engine is already next to the shell")
        os.mkdir(engine_dir)
        self.addCleanup(shutil.rmtree, engine_dir, True)
        recording_program(os.path.join(engine_dir, "velmoremotedesktop"), "engine", self.log)

    def test_every_call_answers_not_the_remote_desktop_app(self):
        self.serve_panel("""
            const info = await call('velmo_rd_info');
            const start = await call('velmo_rd_start');
            const fresh = await call('velmo_rd_new_password');
            const set = await call('velmo_rd_set_password', {password: %s});
            const short = await call('velmo_rd_set_password', {password: 'x'});
            const none = await call('velmo_rd_set_password', {});
            // A command that does run a program here, to show the shell sees this PATH.
            const speech = await call('tts_available');
            report({kind: 'rd', info, start, fresh, set, short, none, speech});
        """ % ("'" + PASSWORD + "'"))
        shell = self.launch(env={"PATH": self.bin + ":" + os.environ.get("PATH", "")})
        got = h.wait_report(lambda r: r.get("kind") == "rd")
        refused = {"ok": False, "error": "not the remote-desktop app"}
        self.assertEqual(got["info"], refused)
        self.assertEqual(got["start"], refused)
        self.assertEqual(got["fresh"], refused)
        self.assertEqual(got["set"], refused)
        self.assertEqual(got["short"], refused)
        self.assertEqual(got["none"], {
            "ok": False,
            "error": "invalid args `password` for command `velmo_rd_set_password`: "
                     "command velmo_rd_set_password missing required key password"})
        self.assertEqual(got["speech"], {"ok": True, "value": False})
        self.assertEqual(recorded(self.log), [["which", "spd-say"]])
        shell.stop()
        self.assertNotIn(PASSWORD, shell.stderr())


if __name__ == "__main__":
    h.main()
