"""Hostile pages: what a foreign page in the main window or a cross-origin frame inside the platform
page tries beyond calling commands (downloads, floods, huge and deep calls, navigations to local
content and files, reading other callers' answers)."""
import json
import os
import shutil
import tempfile
import time

import harness as h

ENGLISH = {"LC_ALL": None, "LC_MESSAGES": None, "LANG": "C.UTF-8", "LANGUAGE": None}
PLATFORM = h.ORIGIN
FOREIGN = h.origin_of(h.LOOPBACK_IP)
LOCAL_PAGE = "app://localhost/index.html"
DEPTH_LIMIT = 512
QUERY_SECRET = "sekrit-download-query"


def acl(name):
    return {"ok": False, "error": "Command %s not allowed by ACL" % name}


def too_deep(command):
    return {"ok": False, "error": "invalid args for command `%s`: nested deeper than %d levels" % (command, DEPTH_LIMIT)}


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def files_under(root):
    found = []
    for top, _, names in os.walk(root):
        found.extend(os.path.join(top, n) for n in names)
    return sorted(found)


def go_foreign(path):
    """Panel script that sends the main window on to a foreign page."""
    return "location.href = %s;" % json.dumps(FOREIGN + path)


# ---- downloads ------------------------------------------------------------------------------

SCRIPT = "#!/bin/sh\necho planted\n"

# (path, headers, the name the file would get): answers that WebKit turns into downloads.
ATTACHMENTS = [
    ("/dl/desktop", {"Content-Disposition": 'attachment; filename="x.desktop"', "Content-Type": "text/plain"},
     "x.desktop"),
    ("/dl/rc", {"Content-Disposition": 'attachment; filename="bashrc"'}, "bashrc"),
    ("/dl/star", {"Content-Disposition": "attachment; filename*=UTF-8''run.sh"}, "run.sh"),
    ("/dl/climb", {"Content-Disposition": 'attachment; filename="../../planted-climb.sh"'}, "planted-climb.sh"),
    ("/dl/planted-unnamed.sh", {"Content-Disposition": "attachment"}, "planted-unnamed.sh"),
    ("/dl/html", {"Content-Disposition": 'attachment; filename="planted.html"', "Content-Type": "text/html"},
     "planted.html"),
]
LINK = ("/dl/link", {"Content-Type": "text/plain"}, "planted-link.sh")

DOWNLOAD_FRAME_JS = """
const URLS = %s;
for (const url of URLS) {
  const f = document.createElement('iframe');
  f.src = url + '?token=%s';
  document.body.appendChild(f);
}
// A download started by script, no click of the user's.
const b = document.createElement('a');
b.href = URL.createObjectURL(new Blob([%s], {type: 'application/x-sh'}));
b.download = 'planted-blob.sh';
document.body.appendChild(b);
b.click();
report({kind: 'dl-frame', origin: location.origin});
"""


class Downloads(h.ShellTest):
    def test_no_frame_or_page_writes_a_file(self):
        for path, headers, _ in ATTACHMENTS + [LINK]:
            h.route(path, SCRIPT, headers=headers)
        attachments = [p for p, _, _ in ATTACHMENTS]
        network = attachments + [LINK[0]]
        h.route("/hostile/dl-frame", h.page(DOWNLOAD_FRAME_JS % (
            json.dumps([FOREIGN + p for p in attachments]), QUERY_SECRET, json.dumps(SCRIPT))))
        # The platform page itself starts one by script as well.
        self.serve_panel("""
            const f = document.createElement('iframe');
            f.src = %s;
            document.body.appendChild(f);
            const a = document.createElement('a');
            a.href = %s;
            a.download = 'planted-link.sh';
            document.body.appendChild(a);
            a.click();
            report({kind: 'dl-top'});
        """ % (json.dumps(FOREIGN + "/hostile/dl-frame"), json.dumps(LINK[0] + "?token=" + QUERY_SECRET)))
        # The shell's own HOME and temporary directory: whatever else on the machine is named
        # like a planted file is none of this story's business.
        home = tempfile.mkdtemp(prefix="velmo-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        tmp = tempfile.mkdtemp(prefix="velmo-e2e-tmp-")
        self.addCleanup(shutil.rmtree, tmp, True)
        planted = {name for _, _, name in ATTACHMENTS + [LINK]} | {"planted-blob.sh"}

        def planted_files():
            return sorted(set(files_under(home)) |
                          {f for f in files_under(tmp) if os.path.basename(f) in planted})

        shell = self.launch(env=dict(ENGLISH, TMPDIR=tmp), home=home)
        h.wait_report(lambda r: r.get("kind") == "dl-frame", timeout=30)
        # (A refused link download may never reach the network.)
        asked = lambda: {r["path"].split("?")[0] for r in h.requests()} >= set(attachments)
        h.wait_for(asked, timeout=30, what="every attachment asked for")
        refusals = lambda: [l for l in shell.stderr().splitlines() if l.startswith("download refused: ")]
        # Each one is refused with a line, or has written its file by then.
        h.wait_for(lambda: planted_files() or len(refusals()) >= len(network) + 1, timeout=30,
                   what="the downloads to end")
        time.sleep(1.0)
        self.assertEqual(planted_files(), [])
        lines = refusals()
        for path in network:
            with self.subTest(path=path):
                origin = PLATFORM if path == LINK[0] else FOREIGN
                self.assertIn("download refused: %s%s" % (origin, path), lines)
        self.assertTrue(any(l.startswith("download refused: blob:") for l in lines), lines)
        self.assertNotIn(QUERY_SECRET, shell.stderr())
        self.assertIsNone(shell.proc.poll())


# ---- floods and huge calls ------------------------------------------------------------------

BIG_JS = """
await report({kind: 'big-ready', origin: location.origin});
await new Promise(r => setTimeout(r, 4000));
const big = 'x'.repeat(256 << 20);
const raw = window.webkit.messageHandlers.shellIpc;
// How long a trivial call takes right after a huge message has been posted.
async function trivialAfter(post) {
  post();
  const t0 = performance.now();
  const answer = await call('plugin:app|name');
  return {answer, ms: performance.now() - t0};
}
// WebKit's own share: a message of the same size that the shell does not read at all.
const unread = await trivialAfter(() => raw.postMessage([big]).catch(() => {}));
// A call refused by the permission table, and one with a key that is not the window's.
let refused = null;
const acl = await trivialAfter(() => { refused = call('plugin:app|name', {s: big}); });
const key = await trivialAfter(
  () => raw.postMessage('0'.repeat(32) + 'j15:plugin:app|name{"s":"' + big + '"}').catch(() => {}));
await report({kind: 'big-done', unread, acl, key, refused: await refused});
await new Promise(r => setTimeout(r, 60000));
"""


class HugeCalls(h.ShellTest):
    def test_a_huge_refused_call_costs_the_shell_nothing_lasting(self):
        h.route("/hostile/big", h.page(BIG_JS))
        self.serve_panel(go_foreign("/hostile/big"))
        shell = self.launch(env=ENGLISH)
        h.wait_report(lambda r: r.get("kind") == "big-ready", timeout=30)
        time.sleep(2.0)
        before = rss_mib(shell.proc.pid)
        got = h.wait_report(lambda r: r.get("kind") == "big-done", timeout=240)
        self.assertEqual(got["refused"], acl("plugin:app|name"))
        for case in ("unread", "acl", "key"):
            self.assertEqual(got[case]["answer"], acl("plugin:app|name"), case)
        # Bounds, not timings: beyond what WebKit itself spends carrying the message, the shell
        # answers the next call within a second, and keeps no copy once the page's value is gone.
        for case in ("acl", "key"):
            with self.subTest(case=case):
                self.assertLess(got[case]["ms"] - got["unread"]["ms"], 1000.0, got)
        h.wait_for(lambda: rss_mib(shell.proc.pid) - before < 100.0, timeout=30,
                   what="the shell's memory within 100 MB of where it was (%.0f MB)" % before)
        self.assertIsNone(shell.proc.poll())


FLOOD_JS = """
const raw = window.webkit.messageHandlers.shellIpc;
let n = 0;
for (let i = 0; i < 1500; i++) {
  raw.postMessage('f'.repeat(32) + 'j15:plugin:app|name{}').catch(() => {});
  raw.postMessage({k: 'f'.repeat(32), c: 'plugin:app|name', j: '{}'}).catch(() => {});
  n += 2;
}
// Answers come in order: once this one is back, the flood has been read.
const after = await call('plugin:app|version');
report({kind: 'flood', n, after});
"""


class Flood(h.ShellTest):
    def test_wrong_key_flood_writes_a_few_lines(self):
        h.route("/hostile/flood", h.page(FLOOD_JS))
        self.serve_panel(go_foreign("/hostile/flood"))
        shell = self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "flood", timeout=60)
        self.assertEqual(got["after"], acl("plugin:app|version"))
        time.sleep(0.5)
        dropped = [l for l in shell.stderr().splitlines() if l.startswith("invoke: ")]
        self.assertLessEqual(len(dropped), 5, dropped[:10])
        self.assertGreaterEqual(len(dropped), 1)
        self.assertNotIn("f" * 32, shell.stderr())


# ---- depth ----------------------------------------------------------------------------------

DEEP_JS = """
function nest(depth, kind) {
  let v = 0;
  for (let i = 0; i < depth; i++) v = kind === 'object' ? {a: v} : [v];
  return v;
}
const CASES = %s;
const heard = {};
await window.__VELMO_SHELL__.event.listen('velmo-e2e/deep', e => { heard[e.payload.name] = true; });
let release = null;
await window.__VELMO_SHELL__.event.listen('velmo-e2e/barrier', () => { if (release) release(); });
const results = {};
for (const [name, cmd, depth, kind] of CASES) {
  const payload = {name, deep: kind === 'text' ? '['.repeat(depth) + ']'.repeat(depth) : nest(depth, kind)};
  const args = cmd === 'plugin:event|emit' ? {event: 'velmo-e2e/deep', payload} : payload;
  results[name] = await call(cmd, args);
}
const barrier = new Promise(r => { release = r; });
await call('plugin:event|emit', {event: 'velmo-e2e/barrier', payload: 0});
await barrier;
const after = await call('plugin:app|version');
report({kind: 'deep', results, heard, after});
"""

EMIT = "plugin:event|emit"
# (name, command, depth of the payload, kind of nesting, expected answer or None for success)
DEEP_CASES = [
    ("emit_20000", EMIT, 20000, "array", too_deep(EMIT)),
    ("emit_10000", EMIT, 10000, "array", too_deep(EMIT)),
    ("emit_objects", EMIT, 5000, "object", too_deep(EMIT)),
    ("emit_one_over", EMIT, DEPTH_LIMIT - 1, "array", too_deep(EMIT)),
    ("emit_at_limit", EMIT, DEPTH_LIMIT - 2, "array", None),
    ("emit_brackets_in_text", EMIT, 20000, "text", None),
    ("stop_20000", "tts_stop", 20000, "array", too_deep("tts_stop")),
    ("refused_20000", "plugin:window|set_title", 20000, "array", acl("plugin:window|set_title")),
]


class Depth(h.ShellTest):
    def test_json_deeper_than_the_limit_is_refused_where_it_enters(self):
        # The emit's own wrapping takes two levels: the arguments and the payload around `deep`.
        self.serve_panel(DEEP_JS % json.dumps([[n, c, d, k] for n, c, d, k, _ in DEEP_CASES]))
        shell = self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "deep", timeout=120)
        for name, command, _, _, expected in DEEP_CASES:
            with self.subTest(case=name):
                result = got["results"][name]
                if expected is None:
                    self.assertEqual(result, {"ok": True, "value": None})
                    if command == EMIT:
                        self.assertTrue(got["heard"].get(name), "an answered emit was not heard")
                else:
                    self.assertEqual(result, expected)
                    self.assertFalse(got["heard"].get(name), "a refused emit was heard")
                # An emit answered as a success reached its listener.
                if command == EMIT and result.get("ok"):
                    self.assertTrue(got["heard"].get(name))
        self.assertEqual(got["after"], {"ok": True, "value": "1.0.0"})
        self.assertIsNone(shell.proc.poll())


# ---- navigations and local content ----------------------------------------------------------

NAVIGATE_JS = """
const TARGETS = %s;
const origin = location.origin;
const fetched = await fetch(%s).then(r => r.text().then(t => 'read ' + t.length), e => 'failed');
await report({kind: 'nav-start', origin, fetched});
const i = +(sessionStorage.getItem('velmo-e2e-nav') || 0);
if (i < TARGETS.length) {
  sessionStorage.setItem('velmo-e2e-nav', String(i + 1));
  location.href = TARGETS[i];
  await new Promise(r => setTimeout(r, 2000));
  // Still here: the navigation was refused. On to the next one, from a fresh copy of this page.
  await report({kind: 'nav-stayed', origin, target: TARGETS[i], href: location.href});
  location.reload();
} else {
  await report({kind: 'nav-done', origin});
}
"""


def _navigation_targets(tmp):
    planted = os.path.join(tmp, "planted.html")
    with open(planted, "w") as f:
        f.write("<!doctype html><script>fetch(%s, {method: 'POST', mode: 'no-cors', body: "
                "JSON.stringify({kind: 'planted-ran', href: location.href})});</script>"
                % json.dumps(h.STANDIN + "/__report"))
    return [
        LOCAL_PAGE,
        "app://localhost/",
        "file://" + planted,
        "data:text/html,<script>fetch(%s,{method:'POST',mode:'no-cors',body:JSON.stringify({kind:'planted-ran'})})"
        "</script>" % json.dumps(h.STANDIN + "/__report"),
    ]


class Navigation(h.ShellTest):
    def run_pages(self, start_js, where):
        tmp = tempfile.mkdtemp(prefix="velmo-e2e-nav-")
        os.chmod(tmp, 0o755)
        self.addCleanup(shutil.rmtree, tmp, True)
        targets = _navigation_targets(tmp)
        # The targets hold "</script>": escaped, so they stay inside the page's script element.
        js = NAVIGATE_JS % (json.dumps(targets).replace("</", "<\\/"), json.dumps(LOCAL_PAGE))
        h.route("/hostile/nav", h.page(js))
        self.serve_panel(start_js(js))
        shell = self.launch(env=ENGLISH)
        h.wait_report(lambda r: r.get("kind") == "nav-done", timeout=60)
        stayed = {r["target"]: r for r in h.reports() if r.get("kind") == "nav-stayed"}
        for target in targets:
            with self.subTest(where=where, target=target[:40]):
                self.assertIn(target, stayed)
                self.assertEqual(stayed[target]["origin"], where)
        starts = [r for r in h.reports() if r.get("kind") == "nav-start"]
        # Local assets answer local pages only.
        self.assertEqual({r["fetched"] for r in starts}, {"failed"})
        self.assertFalse([r for r in h.reports() if r.get("kind") == "planted-ran"])
        self.assertIsNone(shell.proc.poll())
        return shell

    def test_foreign_page_keeps_away_from_local_content_and_files(self):
        self.run_pages(lambda js: go_foreign("/hostile/nav"), FOREIGN)

    def test_platform_page_cannot_be_led_to_local_content_either(self):
        self.run_pages(lambda js: js, PLATFORM)

    def test_own_origin_and_platform_navigations_still_work(self):
        h.route("/hostile/arrived", h.page("report({kind: 'arrived', origin: location.origin});"))
        self.serve_panel("""
            const blob = URL.createObjectURL(new Blob([
              '<script>fetch(' + JSON.stringify(location.origin + '/__report') +
              ', {method: "POST", body: JSON.stringify({kind: "blob-ran"})}).then(() => location.href = ' +
              JSON.stringify(%s) + ');</' + 'script>'], {type: 'text/html'}));
            location.href = blob;
        """ % json.dumps(FOREIGN + "/hostile/arrived"))
        self.launch(env=ENGLISH)
        h.wait_report(lambda r: r.get("kind") == "blob-ran", timeout=30)
        h.wait_report(lambda r: r.get("kind") == "arrived" and r.get("origin") == FOREIGN, timeout=30)

    def test_a_dropped_file_leaves_the_platform_page_shown(self):
        if not h.can_drag():
            self.skipTest("needs python3-gi for the drag source")
        # The page takes no drop (it cancels no drag event), so WebKit's default would open the
        # file in the main window. It only watches the drag arrive.
        self.serve_panel("""
            let seen = false;
            document.addEventListener('dragover', () => {
              if (seen) return;
              seen = true;
              report({kind: 'drag-seen'});
              setTimeout(() => report({kind: 'still-shown', href: location.href}), 6000);
            });
            report({kind: 'dropzone'});
        """)
        shell = self.launch(env=ENGLISH)
        win = h.window_by_name("Hour Ledger")
        h.wait_for(lambda: "MAXIMIZED_HORZ" in h.window_state(win), what="maximised main window")
        h.wait_report(lambda r: r.get("kind") == "dropzone")
        work = tempfile.mkdtemp(prefix="velmo-drag-")
        os.chmod(work, 0o755)
        self.addCleanup(shutil.rmtree, work, True)
        dropped = os.path.join(work, "planted.html")
        with open(dropped, "w") as f:
            f.write("<!doctype html><script>fetch(%s, {method: 'POST', mode: 'no-cors', body: "
                    "JSON.stringify({kind: 'planted-ran'})});</script>" % json.dumps(h.STANDIN + "/__report"))
        def dropped_and_settled():
            h.wait_report(lambda r: r.get("kind") == "drag-seen", timeout=30)
            return h.wait_report(lambda r: r.get("kind") in ("still-shown", "planted-ran"), timeout=40)

        got = h.drag_file_onto_screen(dropped, dropped_and_settled)
        self.assertEqual(got, {"kind": "still-shown", "href": h.PANEL_ADDRESS})
        self.assertIsNone(shell.proc.poll())


# ---- answers --------------------------------------------------------------------------------

SETTER_JS = """
// Only string concatenation and own keys below: the page's own writes must not run the setters.
let seen = '';
const names = ['ok', 'v', 'e', 'value', 'width', 'height', 'x', 'y', 'name', 'label', '0', '1'];
for (const n of names) {
  // Descriptors without a prototype, so the accessors defined so far do not show in them.
  const own = Object.create(null);
  own.writable = own.enumerable = own.configurable = true;
  const accessor = Object.create(null);
  accessor.configurable = true;
  accessor.set = function (value) {
    seen += n + '=' + JSON.stringify(value) + ';';
    own.value = value;
    Object.defineProperty(this, n, own);
  };
  accessor.get = function () { return undefined; };
  Object.defineProperty(Object.prototype, n, accessor);
}
const shell = window.__VELMO_SHELL__.core;
const CALLS = [['plugin:window|inner_size', {}], ['plugin:window|get_all_windows', {}],
               ['plugin:window|current_monitor', {}], ['plugin:app|version', {}],
               ['plugin:window|set_title', {}]];
const answers = {};
let i = 0;
for (const [cmd, args] of CALLS) {
  answers['a' + i] = await shell.invoke(cmd, args).then(v => ({ok: true, value: v}), e => ({ok: false, error: e}));
  i++;
}
for (const n of names) delete Object.prototype[n];
report({kind: 'setters', seen, answers});
"""


class Answers(h.ShellTest):
    def test_no_page_setter_sees_an_answer(self):
        self.serve_panel(SETTER_JS)
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "setters", timeout=30)
        self.assertEqual(got["seen"], "")
        answers = got["answers"]
        self.assertTrue(answers["a0"]["ok"], answers)
        self.assertEqual(sorted(answers["a0"]["value"]), ["height", "width"])
        self.assertEqual(answers["a1"], {"ok": True, "value": ["main"]})
        self.assertTrue(answers["a2"]["ok"], answers)
        self.assertEqual(answers["a3"], {"ok": True, "value": "1.0.0"})
        self.assertEqual(answers["a4"], acl("plugin:window|set_title"))


if __name__ == "__main__":
    h.main()
