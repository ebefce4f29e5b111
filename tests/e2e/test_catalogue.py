"""Catalogue install bridge: a catalogue page drives the bridge with window messages and records
every reply; the downloads come from the stand-in's portless listener under the platform domain,
packages are installed through a recording pkexec or as AppImages into a test home."""
import glob
import json
import os
import shutil
import stat
import sys
import tempfile

import harness as h

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import pattern_body  # noqa: E402

CATALOGUE = "/app/sorvan-desktop"
BIG = 20 * 1000 * 1000
# What a download answer needs so that a page on the platform's own host may read it with its
# credentials.
CORS = {"Access-Control-Allow-Origin": h.ORIGIN, "Access-Control-Allow-Credentials": "true",
        "Content-Type": "application/octet-stream"}
RECORDER = "#!/bin/sh\nprintf '%s\\n' \"$0\" >> \"$HOME/launched\"\n"


def download(path, **spec):
    h.route(path, headers=dict(CORS, **spec.pop("headers", {})), **spec)
    return h.DOWNLOADS + path


def tools(test):
    """A PATH directory whose pkexec records its arguments and exits 100 for a package named so."""
    root = tempfile.mkdtemp(prefix="velmo-e2e-sorvan-")
    test.addCleanup(shutil.rmtree, root, True)
    bin_dir = os.path.join(root, "bin")
    home = os.path.join(root, "home")
    tmp = os.path.join(root, "tmp")
    for d in (bin_dir, home, tmp):
        os.mkdir(d)
    log = os.path.join(root, "pkexec.log")
    with open(os.path.join(bin_dir, "pkexec"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s|' \"$@\" >> '%s'\necho >> '%s'\n"
                "case \"$4\" in *exit100*) exit 100;; esac\nexit 0\n" % (log, log))
    os.chmod(os.path.join(bin_dir, "pkexec"), stat.S_IRWXU)
    return bin_dir, home, tmp, log


# The page's driver: runs the cases in order, each a list of steps, and reports every reply that
# arrived while the case ran.
DRIVER_JS = """
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
async function until(fn, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { const v = fn(); if (v) return v; await sleep(10); }
  return fn();
}
const FINAL = ['installed', 'failed', 'cancelled'];
const finals = (from, key) => replies.slice(from).filter(r => r.data.op === 'state' && r.data.key === key &&
                                                          FINAL.includes(r.data.state));
let decoderMessage = '';
try { decodeURIComponent('pkg%E0%A4%A.deb'); } catch (e) { decoderMessage = e.message; }
const frame = document.createElement('iframe');
frame.src = '/blank';
await new Promise(r => { frame.onload = r; document.body.appendChild(frame); });
for (const c of CASES) {
  const from = replies.length;
  const calls = [];
  for (const s of c.steps) {
    if (s.post) window.postMessage(s.post, '*');
    if (s.frame) frame.contentWindow.postMessage(s.frame, '*');
    if (s.final) await until(() => finals(from, s.final).length >= (s.n || 1));
    if (s.progress) await until(() => replies.slice(from).some(r => r.data.op === 'progress' && r.data.key === s.progress));
    if (s.op) await until(() => replies.slice(from).some(r => r.data.op === s.op && r.data.id === s.id));
    if (s.sleep) await sleep(s.sleep);
    if (s.call) calls.push(await call(s.call, s.args || {}));
    if (s.fetch) calls.push(await fetch(s.fetch, {credentials: s.credentials}).then(r => r.status, e => e.message));
  }
  await report({kind: 'case', name: c.name, replies: replies.slice(from), calls});
}
report({kind: 'done', decoderMessage, hellos: replies.filter(r => r.data.op === 'hello').length});
location.href = NEXT;
"""

# Listens from the start of the document, before the bridge's unasked hello arrives.
RECORD_HEAD = """<script>
window.replies = [];
window.addEventListener('message', e => {
  if (e.data && e.data.velmoSorvanReply !== undefined) replies.push({data: e.data, origin: e.origin});
});
</script>"""

# Another page under the catalogue path (active) or beside it (inactive): does the bridge answer?
PROBE_JS = """
await new Promise(r => setTimeout(r, 300));
window.postMessage({velmoSorvan: 1, op: 'hello'}, '*');
await new Promise(r => setTimeout(r, 500));
report({kind: 'probe', path: location.pathname, replies});
if (NEXT) location.href = NEXT;
"""


def probe_page(next_path):
    return h.page("const NEXT = %s;\n" % json.dumps(next_path) + PROBE_JS, head=RECORD_HEAD)


class CatalogueBridge(h.ShellTest):
    def test_the_catalogue_page_downloads_installs_lists_and_launches(self):
        bin_dir, home, tmp, pkexec_log = tools(self)
        self.addCleanup(h.listen_downloads())
        apps = os.path.join(home, "Applications")
        d = h.DOMAIN
        cases = []

        def case(name, *steps):
            cases.append({"name": name, "steps": list(steps)})

        def install(key, url, **fields):
            return {"post": dict({"velmoSorvan": 1, "op": "install", "key": key, "url": url}, **fields)}

        # The fetch carries the page's credentials: an answer that does not allow them is refused.
        h.route("/dl/uncredentialed.deb", body="z" * 100,
                headers={"Access-Control-Allow-Origin": h.ORIGIN, "Content-Type": "application/octet-stream"})
        case("uncredentialed", install("uncredentialed", h.DOWNLOADS + "/dl/uncredentialed.deb"),
             {"final": "uncredentialed"},
             {"fetch": h.DOWNLOADS + "/dl/uncredentialed.deb", "credentials": "include"},
             {"fetch": h.DOWNLOADS + "/dl/uncredentialed.deb", "credentials": "omit"})

        # Paced, so that the bridge reports progress on the way.
        paced = {"body_size": BIG, "pace_bytes": 1 << 20, "pace_ms": 100}
        big = {
            "big-length-size": (download("/dl/velmo-big-1.0.AppImage", **paced), BIG),
            "big-length": (download("/dl/velmo-big-1.1.AppImage", **paced), None),
            "big-size": (download("/dl/velmo-big-1.2.AppImage", no_length=True, **paced), BIG),
            "big": (download("/dl/velmo-big-1.3.AppImage", no_length=True, **paced), None),
        }
        for key, (url, size) in big.items():
            fields = {"kind": "appimage"}
            if size:
                fields["size"] = size
            case(key, install(key, url, **fields), {"final": key})

        # Without Content-Length the shell checks against the catalogue's size the bridge announced.
        case("exact", install("exact", download("/dl/exact.deb", body_size=1000, no_length=True), size=1000),
             {"final": "exact"})
        case("short", install("short", download("/dl/short.deb", body_size=998, no_length=True), size=1000),
             {"final": "short"})
        case("shorter", install("shorter", download("/dl/shorter.deb", body_size=5000, no_length=True), size=10000),
             {"final": "shorter"})
        case("exit100", install("exit100", download("/dl/pkg-exit100.deb", body="x" * 300)), {"final": "exit100"})
        case("not-found", install("not-found", download("/dl/missing.deb", status=404, body="gone")),
             {"final": "not-found"})

        # The catalogue's size goes to begin as given, which takes only a count.
        odd_sizes = {"negative-size": -5, "text-size": "300"}
        for key, size in odd_sizes.items():
            case(key, install(key, download("/dl/%s.deb" % key, body_size=300, no_length=True), size=size),
                 {"final": key})

        # Redirects of an admitted address: followed while they stay on admitted addresses; one
        # that leaves them to a host that lets the page read its answer installs nothing.
        foreign = "/dl/foreign.deb"
        h.route(foreign, body="f" * 300, cors_any=True, headers={"Content-Type": "application/octet-stream"})
        h.route("/dl/inside.deb", body_size=1000, no_length=True, cors_any=True,
                headers={"Content-Type": "application/octet-stream"})
        hops = {
            # key: where the admitted address sends the page, installed
            "hop-foreign": ("https://%s%s" % (h.FOREIGN_HOST, foreign), False),
            "hop-loopback": ("https://%s%s" % (h.LOOPBACK_IP, foreign), False),
            "hop-port": ("%s:%d%s" % (h.DOWNLOADS, h.PORT, foreign), False),
            "hop-path": (h.DOWNLOADS + "/dl/inside.deb", True),
            "hop-host": ("https://%s/dl/inside.deb" % h.SUB_HOST, True),
        }
        targets = (foreign, "/dl/inside.deb")
        for key, (target, _) in hops.items():
            case(key, install(key, download("/dl/%s.deb" % key, status=302, headers={"Location": target}),
                              size=1000), {"final": key})

        # A slow body, cancelled after its first progress report; the slot is empty afterwards.
        slow = download("/dl/slow.deb", body_size=4 << 20, pace_bytes=64 << 10, pace_ms=40)
        case("cancel", install("cancel", slow), {"progress": "cancel"},
             {"post": {"velmoSorvan": 1, "op": "cancel", "key": "cancel"}}, {"final": "cancel"},
             {"call": "velmo_sorvan_install"},
             {"post": {"velmoSorvan": 1, "op": "cancel", "key": "nobody"}}, {"sleep": 200})

        refused = {
            "http": "http://dl.%s/dl/exact.deb" % d,
            "other-domain": "https://example.invalid/dl/exact.deb",
            "domain-in-path": "https://example.invalid/%s/dl/exact.deb" % d,
            "look-alike": "https://dlx%s/dl/exact.deb" % d,
            "port": "%s:%d/dl/exact.deb" % (h.DOWNLOADS, h.PORT),
            "relative": "/dl/exact.deb",
            "loopback": "https://%s/dl/exact.deb" % h.LOOPBACK_IP,
        }
        case("refused", *[install(k, u) for k, u in refused.items()],
             *[{"final": k} for k in refused])

        # An address ending in "/": the key names the file, which the shell cannot install.
        case("abc", install("abc", download("/dl/folder/", body="y" * 100)), {"final": "abc"})
        case("escape", install("escape", h.DOWNLOADS + "/dl/pkg%E0%A4%A.deb"), {"final": "escape"})

        # Two jobs under one key: the second takes the entry (and the slot), the cancel reaches it
        # only; once it has ended, a cancel for the key reaches nobody.
        first = download("/dl/twin-a.deb", body_size=1 << 20, no_length=True, pace_bytes=32 << 10, pace_ms=60)
        second = download("/dl/twin-b.deb", body_size=8 << 20, no_length=True, pace_bytes=32 << 10, pace_ms=60)
        case("twins", install("twin", first), install("twin", second), {"progress": "twin"},
             {"post": {"velmoSorvan": 1, "op": "cancel", "key": "twin"}}, {"final": "twin"},
             {"post": {"velmoSorvan": 1, "op": "cancel", "key": "twin"}}, {"final": "twin", "n": 2})

        # A recording program installed as an AppImage, listed and started.
        recorder = download("/dl/velmo-recorder-2.3.1-x86_64.AppImage", body=RECORDER)
        case("recorder", install("recorder", recorder, kind="appimage"), {"final": "recorder"},
             {"post": {"velmoSorvan": 1, "op": "installed", "id": 7}}, {"op": "installed", "id": 7},
             {"post": {"velmoSorvan": 1, "op": "launch", "id": 8,
                       "path": '"%s"' % os.path.join(apps, "velmo-recorder-2.3.1-x86_64.AppImage")}},
             {"op": "launched", "id": 8},
             {"post": {"velmoSorvan": 1, "op": "launch", "id": 9, "path": "/usr/bin/true"}},
             {"op": "launched", "id": 9},
             {"post": {"velmoSorvan": 1, "op": "launch", "id": 10}}, {"op": "launched", "id": 10})

        # Messages the bridge does not take: a text for velmoSorvan, another window, an unknown op.
        case("ignored", {"post": {"velmoSorvan": "1", "op": "hello"}},
             {"frame": {"velmoSorvan": 1, "op": "hello"}},
             {"post": {"velmoSorvan": 1, "op": "other"}}, {"sleep": 500},
             {"post": {"velmoSorvan": 1, "op": "hello"}}, {"sleep": 300})

        # A frame of the page's own origin that passes on what the page sends it.
        h.route("/blank", "<!doctype html><title>relay</title><script>"
                          "addEventListener('message', e => parent.postMessage(e.data, '*'));</script>")
        h.route(CATALOGUE, h.page("const CASES = %s;\nconst NEXT = %s;\n" % (
            json.dumps(cases), json.dumps(CATALOGUE + "/x")) + DRIVER_JS, head=RECORD_HEAD))
        h.route(CATALOGUE + "/x", probe_page(CATALOGUE + "x"))
        h.route(CATALOGUE + "x", probe_page(""))
        self.serve_panel("location.href = %s;" % json.dumps(CATALOGUE))
        self.launch(home=home, env={"PATH": bin_dir + ":" + os.environ.get("PATH", ""), "TMPDIR": tmp})

        done = h.wait_report(lambda r: r.get("kind") == "done", timeout=240)
        got = {r["name"]: r for r in h.reports() if r.get("kind") == "case"}
        self.assertEqual(sorted(got), sorted(c["name"] for c in cases))

        def replies(name, key=None):
            for r in got[name]["replies"]:
                self.assertEqual(r["origin"], h.ORIGIN)
                self.assertEqual(r["data"]["velmoSorvanReply"], 1)
            return [r["data"] for r in got[name]["replies"] if key is None or r["data"].get("key") == key]

        def states(name, key=None):
            return [(r["state"], r.get("reason", r.get("path"))) for r in replies(name, key) if r["op"] == "state"]

        def progress(name, key=None):
            return [r for r in replies(name, key) if r["op"] == "progress"]

        # The unasked hello at activation, then only the one asked with the number 1.
        self.assertEqual(done["hellos"], 2)
        self.assertEqual(replies("ignored"), [{"velmoSorvanReply": 1, "op": "hello", "ok": True}])

        body = pattern_body(BIG)
        for key, (url, size) in big.items():
            name = url.rsplit("/", 1)[1]
            self.assertEqual(states(key), [("downloading", None), ("verifying", None), ("installing", None),
                                           ("installed", os.path.join(apps, name))], key)
            *running, last = progress(key)
            self.assertGreaterEqual(len(running), 2, key)
            self.assertEqual(last, {"velmoSorvanReply": 1, "op": "progress", "key": key, "received": BIG,
                                    "total": BIG, "rate": 0}, key)
            announced = BIG if (size or "length" in key) else 0
            for before, step in zip([{"received": 0}] + running, running):
                self.assertGreater(step["received"], before["received"], key)
                self.assertEqual(step["total"], announced, key)
                self.assertGreater(step["rate"], 0, key)
            with open(os.path.join(apps, name), "rb") as f:
                self.assertTrue(f.read() == body, key + ": the installed file differs from the body")

        with open(pkexec_log) as f:
            pkexec_runs = f.read().splitlines()
        sorvan_dir = os.path.join(tmp, "velmo-sorvan")

        def installed(name):
            """Whether apt-get was given the download `name`, as the install set it aside."""
            return any(run.startswith("apt-get|install|-y|") and h.set_aside_in(run.split("|")[3], sorvan_dir, name)
                       for run in pkexec_runs)

        self.assertEqual(states("exact"), [("downloading", None), ("verifying", None), ("installing", None),
                                           ("installed", "")])
        self.assertTrue(installed("exact.deb"))
        self.assertEqual(progress("exact")[-1]["total"], 1000)
        # 998 of 1000 passes the bridge's tolerance, but not the shell's check against the size it was told.
        self.assertEqual(states("short")[-2:], [("installing", None), ("failed", "incomplete download")])
        self.assertEqual(progress("short")[-1], {"velmoSorvanReply": 1, "op": "progress", "key": "short",
                                                 "received": 998, "total": 1000, "rate": 0})
        self.assertEqual(states("shorter"), [("downloading", None), ("verifying", None),
                                             ("failed", "size differs from the catalogue")])
        self.assertEqual(states("exit100")[-1], ("failed", "installer exit 100"))
        self.assertEqual(states("not-found"), [("downloading", None), ("failed", "download 404")])

        refusal = "invalid args `total` for command `velmo_sorvan_begin`: " \
                  "[json.exception.type_error.302] type must be unsigned integer, but is %s"
        for key, kind in (("negative-size", "number"), ("text-size", "string")):
            self.assertEqual(states(key), [("downloading", None), ("failed", refusal % kind)], key)
            self.assertFalse(installed(key + ".deb"), key)

        for key, (_, admitted) in hops.items():
            package = os.path.join(sorvan_dir, key + ".deb")
            ran = installed(key + ".deb")
            if admitted:
                self.assertEqual(states(key), [("downloading", None), ("verifying", None), ("installing", None),
                                               ("installed", "")], key)
                self.assertEqual(progress(key)[-1]["received"], 1000, key)
                self.assertTrue(ran, key)
            else:
                self.assertEqual(states(key), [("downloading", None), ("failed", "not a Velmo address")], key)
                self.assertFalse(ran, key)
                self.assertFalse(os.path.exists(package), key)
        # The redirect to another admitted host was followed there.
        self.assertEqual(sorted(r["host"] for r in h.requests() if r["path"] == "/dl/inside.deb"),
                         sorted([h.DOWNLOADS.split("//", 1)[1], h.SUB_HOST]))

        cancel = states("cancel")
        self.assertEqual(cancel[0], ("downloading", None))
        self.assertEqual(cancel[-1][0], "cancelled")
        self.assertTrue(cancel[-1][1], "a cancelled job names its reason")
        self.assertEqual(len(cancel), 2, cancel)
        self.assertEqual(got["cancel"]["calls"], [{"ok": False, "error": "no download in progress"}])
        self.assertFalse(os.path.exists(os.path.join(sorvan_dir, "slow.deb")))

        for key in refused:
            self.assertEqual(states("refused", key), [("failed", "not a Velmo address")], key)
        self.assertEqual(states("abc"), [("downloading", None), ("verifying", None), ("installing", None),
                                         ("failed", "unknown package kind")])
        self.assertTrue([p for p in glob.glob(os.path.join(sorvan_dir, ".install-*", "abc.exe"))
                         if h.set_aside_in(p, sorvan_dir, "abc.exe")])
        self.assertTrue(done["decoderMessage"])
        self.assertEqual(states("escape"), [("failed", done["decoderMessage"])])

        # The second job was cancelled; the first lost the slot with it and ended on its own.
        twins = states("twins")
        self.assertEqual(twins[:2], [("downloading", None), ("downloading", None)])
        self.assertEqual(twins[2][0], "cancelled")
        self.assertEqual(twins[3:], [("failed", "no download in progress")])

        recorder_path = os.path.join(apps, "velmo-recorder-2.3.1-x86_64.AppImage")
        rec = replies("recorder")
        self.assertIn(("installed", recorder_path), states("recorder"))
        listed = [r for r in rec if r["op"] == "installed"]
        self.assertEqual(len(listed), 1)
        self.assertEqual(listed[0]["id"], 7)
        self.assertIn({"key": "velmo-recorder-2.3.1-x86_64.AppImage", "location": recorder_path,
                       "name": "velmo-recorder-2.3.1-x86_64", "version": "2.3.1"}, listed[0]["apps"])
        self.assertEqual(sorted(e["key"] for e in listed[0]["apps"]),
                         sorted(["velmo-recorder-2.3.1-x86_64.AppImage"] +
                                [u.rsplit("/", 1)[1] for u, _ in big.values()]))
        launched = {r["id"]: r for r in rec if r["op"] == "launched"}
        self.assertEqual(launched[8], {"velmoSorvanReply": 1, "op": "launched", "id": 8})
        self.assertEqual(launched[9]["error"], "not a Velmo program")
        self.assertEqual(launched[10]["error"], "not a Velmo program")
        h.wait_for(lambda: os.path.exists(os.path.join(home, "launched")), what="the recorder's start")
        with open(os.path.join(home, "launched")) as f:
            self.assertEqual(f.read(), recorder_path + "\n")

        uncredentialed = states("uncredentialed")
        self.assertEqual(uncredentialed[0], ("downloading", None))
        self.assertEqual(uncredentialed[1][0], "failed")
        # The page's own network error, passed on as it is; without credentials the same answer reads.
        network_error, plain = got["uncredentialed"]["calls"]
        self.assertIsInstance(network_error, str)
        self.assertEqual(uncredentialed[1][1], network_error)
        self.assertEqual(plain, 200)

        # Every download asked for went to the portless host; only redirects led elsewhere.
        fetched = [r for r in h.requests() if r["path"].startswith("/dl/") and r["path"] not in targets]
        self.assertTrue(fetched)
        for r in fetched:
            self.assertEqual(r["host"], h.DOWNLOADS.split("//", 1)[1], r["path"])
        # Refused addresses never reached the network.
        self.assertEqual(sum(1 for r in fetched if r["path"] == "/dl/exact.deb"), 1)

        # Under the catalogue path the bridge answers; beside it there is no bridge at all.
        probes = {}
        for _ in range(2):
            r = h.wait_report(lambda r: r.get("kind") == "probe" and r["path"] not in probes)
            probes[r["path"]] = [x["data"] for x in r["replies"]]
        self.assertEqual(probes[CATALOGUE + "/x"], [{"velmoSorvanReply": 1, "op": "hello", "ok": True}] * 2)
        self.assertEqual(probes[CATALOGUE + "x"], [])


if __name__ == "__main__":
    h.main()
