"""Downloads pushed by a real page in base64 chunks, the self-update started by kind and the
shell's exit after it, and catalogue packages installed through a recording pkexec, copied into
a test home, listed and launched; download directories planted by someone else are refused."""
import base64
import hashlib
import os
import shutil
import stat
import tempfile
import time

import harness as h

CHUNK = 2 << 20

# push(command prefix, bytes, name, total): begin, then 2 MiB chunks; the answers in order.
PUSH_JS = """
function b64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
async function fetchBytes(path) { return new Uint8Array(await (await fetch(path)).arrayBuffer()); }
async function push(area, bytes, filename, total) {
  const answers = [await call('velmo_' + area + '_begin', {filename, total})];
  for (let at = 0; at < bytes.length; at += %d) {
    answers.push(await call('velmo_' + area + '_chunk', {data: b64(bytes.subarray(at, at + %d))}));
  }
  return answers;
}
""" % (CHUNK, CHUNK)


def percent(written, total):
    if total == 0:
        return -1
    return min(100, int(written / total * 100 + 0.5))


class Rig:
    """A scratch TMPDIR and HOME and a PATH whose first directory holds recording programs."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="velmo-e2e-packages-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.tmp = os.path.join(self.root, "tmp")
        self.home = os.path.join(self.root, "home")
        self.bin = os.path.join(self.root, "bin")
        for d in (self.tmp, self.home, self.bin):
            os.mkdir(d)
        self.run = os.path.join(self.root, "run")
        os.mkdir(self.run, 0o700)
        self.env = {"TMPDIR": self.tmp, "PATH": self.bin + ":/usr/bin:/bin", "XDG_RUNTIME_DIR": self.run}

    def tool(self, name, then="exit 0"):
        """`name` records each run's arguments (one a line) in the file `name`.N, N counting from 1."""
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nlog='%(log)s'\nn=1\nwhile [ -e \"$log.$n\" ]; do n=$((n+1)); done\n"
                    "for a in \"$@\"; do printf '%%s\\n' \"$a\"; done > \"$log.$n.part\"\n"
                    "mv \"$log.$n.part\" \"$log.$n\"\n%(then)s\n" % {"log": self.log(name), "then": then})
        os.chmod(path, stat.S_IRWXU)

    def log(self, name):
        return os.path.join(self.root, name)

    def runs(self, name):
        out, n = [], 1
        while os.path.exists("%s.%d" % (self.log(name), n)):
            with open("%s.%d" % (self.log(name), n)) as f:
                out.append(f.read().splitlines())
            n += 1
        return out


class Update(h.ShellTest):
    def test_fifty_megabytes_in_chunks_with_progress_then_xdg_open_and_exit(self):
        rig = Rig(self)
        rig.tool("xdg-open")
        data = os.urandom(50 * 1000 * 1000)
        h.route("/files/update.deb", body_b64=base64.b64encode(data).decode())
        sizes = [min(len(data), (i + 1) * CHUNK) for i in range((len(data) + CHUNK - 1) // CHUNK)]
        # A second window's page hears every progress event too.
        h.route("/files/progress-window", h.page("""
            const n = %d;
            const events = [];
            await window.__VELMO_SHELL__.event.listen('velmo://update-progress', async e => {
              events.push(e.payload);
              if (events.length !== n) return;
              await report({kind: 'second window', events});
              await call('plugin:event|emit', {event: 'velmo-e2e/heard', payload: {}});
            });
            await call('plugin:event|emit', {event: 'velmo-e2e/listening', payload: {}});
        """ % len(sizes)))
        self.serve_panel(PUSH_JS + """
            const events = [];
            await window.__VELMO_SHELL__.event.listen('velmo://update-progress', e => {
              events.push({keys: Object.keys(e.payload), payload: e.payload});
            });
            const heard = (name) => new Promise(r => window.__VELMO_SHELL__.event.listen('velmo-e2e/' + name, r));
            const listening = heard('listening'), secondHeard = heard('heard');
            await call('velmo_open_window', {url: location.origin + '/files/progress-window', label: 'private-progress'});
            await listening;
            const bytes = await fetchBytes('/files/update.deb');
            const answers = await push('update', bytes, 'update.deb', bytes.length);
            while (events.length < answers.length - 1) await new Promise(r => setTimeout(r, 20));
            await report({kind: 'pushed', answers, events});
            await secondHeard;
            const install = await call('velmo_update_install');
            report({kind: 'installed', install});
        """)
        shell = self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "pushed", timeout=120)
        path = os.path.join(rig.tmp, "velmo-update", "update.deb")
        self.assertEqual(got["answers"], [{"ok": True, "value": path}] + [{"ok": True, "value": n} for n in sizes])
        payloads = [{"received": n, "total": len(data), "percent": percent(n, len(data))} for n in sizes]
        self.assertEqual(got["events"], [{"keys": ["received", "total", "percent"], "payload": p} for p in payloads])
        second = h.wait_report(lambda r: r.get("kind") == "second window", timeout=30)
        self.assertEqual(second["events"], payloads)
        installed = h.wait_report(lambda r: r.get("kind") == "installed", timeout=30)
        self.assertTrue(installed["install"]["ok"], installed)
        started = installed["install"]["value"]
        self.assertTrue(h.set_aside_in(started, os.path.dirname(path), "update.deb"), started)
        self.assertEqual(shell.wait(timeout=20), 0)
        self.assertEqual(rig.runs("xdg-open"), [[started]])
        self.assertFalse(os.path.exists(path))
        with open(started, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(data).digest())
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)

    def test_an_appimage_is_made_executable_and_started_then_the_shell_ends(self):
        rig = Rig(self)
        started = os.path.join(rig.root, "started")
        script = "#!/bin/sh\nprintf '%%s|' \"$#\" \"$@\" > '%s'\n" % started
        h.route("/files/App.AppImage", body=script)
        self.serve_panel(PUSH_JS + """
            const bytes = await fetchBytes('/files/App.AppImage');
            const answers = await push('update', bytes, 'App.AppImage');
            const install = await call('velmo_update_install');
            // Before the exit: nothing more reaches what was started.
            const after = await call('velmo_update_chunk', {data: btoa('echo more')});
            const again = await call('velmo_update_install');
            report({kind: 'installed', answers, install, after, again});
        """)
        shell = self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "installed")
        self.assertTrue(got["install"]["ok"], got)
        path = got["install"]["value"]
        self.assertTrue(h.set_aside_in(path, os.path.join(rig.tmp, "velmo-update"), "App.AppImage"), path)
        self.assertEqual(got["after"], {"ok": False, "error": "no download in progress"})
        self.assertEqual(got["again"], {"ok": False, "error": "no download in progress"})
        self.assertEqual(shell.wait(timeout=20), 0)
        h.wait_for(lambda: os.path.exists(started), what="the installer's start")
        with open(started) as f:
            self.assertEqual(f.read(), "0|")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
        with open(path) as f:
            self.assertEqual(f.read(), script)

    def test_size_mismatch_and_incomplete_downloads_are_not_started(self):
        rig = Rig(self)
        rig.tool("xdg-open")
        self.serve_panel(PUSH_JS + """
            const none = await call('velmo_update_install');
            await push('update', new Uint8Array(0), 'empty.deb');
            const empty = await call('velmo_update_install');
            await push('update', new Uint8Array(5), 'short.deb', 10);
            const mismatch = await call('velmo_update_install');
            const exe = await push('update', new Uint8Array([77, 90]), 'Setup.EXE');
            const notExecutable = await call('velmo_update_install');
            report({kind: 'refused', none, empty, mismatch, notExecutable});
        """)
        shell = self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "refused")
        self.assertEqual(got["none"], {"ok": False, "error": "no download in progress"})
        self.assertEqual(got["empty"], {"ok": False, "error": "incomplete download"})
        self.assertEqual(got["mismatch"], {"ok": False, "error": "size mismatch"})
        self.assertEqual(got["notExecutable"], {"ok": False, "error": "Failed to start installer: Permission denied"})
        time.sleep(1.5)
        self.assertIsNone(shell.proc.poll(), "the shell ended without an installer started")
        self.assertEqual(rig.runs("xdg-open"), [])


class Catalogue(h.ShellTest):
    def test_debian_packages_through_pkexec_exit_codes_and_signals(self):
        rig = Rig(self)
        # First run exits 0, the second 126, the third is killed by a signal.
        rig.tool("pkexec", 'case "$n" in 1) exit 0;; 2) exit 126;; *) kill -9 $$;; esac')
        self.serve_panel(PUSH_JS + """
            const results = [];
            for (const name of ['one.deb', 'two.deb', 'three.deb']) {
              await push('sorvan', new TextEncoder().encode('package ' + name), name);
              results.push(await call('velmo_sorvan_install', {kind: null}));
            }
            const again = await call('velmo_sorvan_install');
            report({kind: 'debs', results, again});
        """)
        self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "debs")
        self.assertEqual(got["results"], [{"ok": True, "value": {"exit": code}} for code in (0, 126, -1)])
        self.assertEqual(got["again"], {"ok": False, "error": "no download in progress"})
        dl = os.path.join(rig.tmp, "velmo-sorvan")
        runs = rig.runs("pkexec")
        self.assertEqual([run[:3] for run in runs], [["apt-get", "install", "-y"]] * 3)
        for run, name in zip(runs, ("one.deb", "two.deb", "three.deb")):
            self.assertEqual(len(run), 4)
            self.assertTrue(h.set_aside_in(run[3], dl, name), run)
        self.assertEqual(os.listdir(dl), [])

    def test_appimages_into_the_home_listed_and_launched(self):
        rig = Rig(self)
        launched = os.path.join(rig.root, "launched")
        script = "#!/bin/sh\nprintf '%%s|' \"$#\" > '%s'\n" % launched
        h.route("/files/app", body=script)
        self.serve_panel(PUSH_JS + """
            const before = await call('velmo_sorvan_installed');
            const bytes = await fetchBytes('/files/app');
            await push('sorvan', bytes, 'Velmo-Notes-1.4.2-x86_64.AppImage', bytes.length);
            const install = await call('velmo_sorvan_install', {});
            await push('sorvan', bytes, 'other.deb');
            const asImage = await call('velmo_sorvan_install', {kind: 'APPIMAGE'});
            await push('sorvan', bytes, 'Setup.exe');
            const exe = await call('velmo_sorvan_install');
            await push('sorvan', bytes, 'short.AppImage', bytes.length + 1);
            const short = await call('velmo_sorvan_install');
            await push('sorvan', bytes, 'gone.deb');
            const cancel = await call('velmo_sorvan_cancel');
            const listed = await call('velmo_sorvan_installed');
            const launch = await call('velmo_sorvan_launch', {path: '"' + install.value.path + '"'});
            const other = await call('velmo_sorvan_launch', {path: '/usr/bin/other-tool'});
            const missing = await call('velmo_sorvan_launch', {path: '/opt/velmo/none'});
            report({kind: 'apps', before, install, asImage, exe, short, cancel, listed, launch, other, missing});
        """)
        self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "apps")
        apps = os.path.join(rig.home, "Applications")
        installed = os.path.join(apps, "Velmo-Notes-1.4.2-x86_64.AppImage")
        self.assertEqual(got["before"], {"ok": True, "value": []})
        self.assertEqual(got["install"], {"ok": True, "value": {"exit": 0, "path": installed}})
        self.assertEqual(got["asImage"], {"ok": True, "value": {"exit": 0, "path": os.path.join(apps, "other.deb")}})
        self.assertEqual(got["exe"], {"ok": False, "error": "unknown package kind"})
        self.assertEqual(got["short"], {"ok": False, "error": "incomplete download"})
        self.assertEqual(got["cancel"], {"ok": True, "value": None})
        self.assertEqual(got["listed"], {"ok": True, "value": [
            {"key": "Velmo-Notes-1.4.2-x86_64.AppImage", "location": installed,
             "name": "Velmo-Notes-1.4.2-x86_64", "version": "1.4.2"}]})
        self.assertEqual(got["launch"], {"ok": True, "value": None})
        self.assertEqual(got["other"], {"ok": False, "error": "not a Velmo program"})
        self.assertEqual(got["missing"], {"ok": False, "error": "not installed"})
        for name in ("Velmo-Notes-1.4.2-x86_64.AppImage", "other.deb"):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(apps, name)).st_mode), 0o755)
        # Only the refused .exe stays behind in the download directory, where it was set aside.
        dl = os.path.join(rig.tmp, "velmo-sorvan")
        left = [os.path.join(dl, d, f) for d in os.listdir(dl) for f in os.listdir(os.path.join(dl, d))]
        self.assertEqual(len(left), 1, left)
        self.assertTrue(h.set_aside_in(left[0], dl, "Setup.exe"), left)
        h.wait_for(lambda: os.path.exists(launched), what="the launched program's start")
        with open(launched) as f:
            self.assertEqual(f.read(), "0|")

    def test_download_directories_planted_by_others_are_refused_for_private_ones(self):
        rig = Rig(self)
        rig.tool("pkexec")
        sorvan = os.path.join(rig.tmp, "velmo-sorvan")
        os.mkdir(sorvan)
        os.chown(sorvan, 4242, 4242)
        update = os.path.join(rig.tmp, "velmo-update")
        os.mkdir(update)
        os.chmod(update, 0o777)
        self.serve_panel(PUSH_JS + """
            const sorvan = await push('sorvan', new TextEncoder().encode('debian'), 'pkg.deb');
            const install = await call('velmo_sorvan_install');
            const update = await call('velmo_update_begin', {filename: 'pkg.deb'});
            report({kind: 'planted', sorvan, update, install});
        """)
        shell = self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "planted")
        private_sorvan = os.path.join(rig.run, "velmo-sorvan")
        private_update = os.path.join(rig.run, "velmo-update")
        self.assertEqual(got["sorvan"], [{"ok": True, "value": os.path.join(private_sorvan, "pkg.deb")},
                                         {"ok": True, "value": 6}])
        self.assertEqual(got["update"], {"ok": True, "value": os.path.join(private_update, "pkg.deb")})
        self.assertEqual(got["install"], {"ok": True, "value": {"exit": 0}})
        self.assertEqual(os.listdir(sorvan), [])
        self.assertEqual(os.listdir(update), [])
        runs = rig.runs("pkexec")
        self.assertEqual(len(runs), 1)
        self.assertTrue(h.set_aside_in(runs[0][3], private_sorvan, "pkg.deb"), runs)
        for d in (private_sorvan, private_update):
            self.assertEqual(stat.S_IMODE(os.stat(d).st_mode), 0o700)
        shell.stop()
        for planted, used in ((sorvan, private_sorvan), (update, private_update)):
            self.assertIn("downloads: %s refused (Operation not permitted); using %s\n" % (planted, used),
                          shell.stderr())

    def test_catalogue_installs_waiting_on_their_prompts_hold_up_no_other_command(self):
        rig = Rig(self)
        release = os.path.join(rig.root, "release")
        rig.tool("pkexec", ": > '%s/waiting.'$$\nwhile [ ! -e '%s' ]; do sleep 0.05; done" % (rig.root, release))
        self.serve_panel(PUSH_JS + """
            const sleep = (ms) => new Promise(r => setTimeout(r, ms));
            const installs = [];
            let settled = 0;
            for (let i = 0; i < 12; i++) {
              await push('sorvan', new TextEncoder().encode('package ' + i), 'pkg' + i + '.deb');
              const install = call('velmo_sorvan_install');
              install.then(() => { settled++; });
              installs.push(install);
              // The install has taken the download once the slot holds none.
              while ((await call('velmo_sorvan_chunk', {data: ''})).ok) await sleep(10);
            }
            const ctl = await call('velmo_window_ctl', {op: 'framed'});
            report({kind: 'answered', ctl, settled});
            report({kind: 'installed', results: await Promise.all(installs)});
        """)
        self.launch(env=rig.env, home=rig.home)
        got = h.wait_report(lambda r: r.get("kind") == "answered")
        self.assertEqual(got, {"kind": "answered", "ctl": {"ok": True, "value": None}, "settled": 0})
        h.wait_for(lambda: len([f for f in os.listdir(rig.root) if f.startswith("waiting.")]) == 12,
                   what="twelve waiting pkexec runs")
        open(release, "w").close()
        done = h.wait_report(lambda r: r.get("kind") == "installed")
        self.assertEqual(done["results"], [{"ok": True, "value": {"exit": 0}}] * 12)


if __name__ == "__main__":
    h.main()
