#!/usr/bin/python3
"""Catalogue bridge throughput: MB/s from the stand-in's body into the download file, through the
bridge (fetch, base64 chunks, chunk commands), side by side with a raw fetch of the same body that
only reads it, in the same page and the same run, alternating the two.

Run inside the test sandbox:  tests/run-sandboxed.sh bench/bridge_bench.py BUILD_DIR [MB]
"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

PAIRS = 5
CATALOGUE = "/app/sorvan-desktop"

# Alternates a raw read of the body with a bridge install of it; the bridge's time runs from the
# install message to "verifying", which the bridge sends once the last chunk is in the file.
BENCH_JS = """
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
async function raw() {
  const t0 = performance.now();
  const response = await fetch(URL_, {credentials: 'include'});
  const reader = response.body.getReader();
  let n = 0;
  for (;;) { const step = await reader.read(); if (step.done) break; n += step.value.length; }
  return {ms: performance.now() - t0, bytes: n};
}
function bridge(key) {
  return new Promise(resolve => {
    const t0 = performance.now();
    let bytes = 0;
    const on = e => {
      const d = e.data;
      if (!d || d.velmoSorvanReply !== 1 || d.key !== key) return;
      if (d.op === 'progress') bytes = d.received;
      if (d.op === 'state' && d.state === 'verifying') {
        resolve({ms: performance.now() - t0, bytes});
      }
      if (d.op === 'state' && (d.state === 'failed' || d.state === 'cancelled' || d.state === 'installed')) {
        window.removeEventListener('message', on);
        if (d.state !== 'installed' && !bytes) resolve({error: d.reason});
      }
    };
    window.addEventListener('message', on);
    window.postMessage({velmoSorvan: 1, op: 'install', key, url: URL_}, '*');
  });
}
await raw();
const rows = [];
for (let i = 0; i < PAIRS; i++) {
  const r = await raw();
  const b = await bridge('bench' + i);
  rows.push({raw: r, bridge: b});
  await sleep(300);
}
report({kind: 'bridge-bench', rows});
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    size = megabytes * 1000 * 1000
    shell_bin = os.path.join(build, "src", "velmo-time-horlo")
    tmp = tempfile.mkdtemp(prefix="velmo-bench-")
    h.reset()
    cors = {"Access-Control-Allow-Origin": h.ORIGIN, "Access-Control-Allow-Credentials": "true",
            "Content-Type": "application/octet-stream"}
    # An installer kind the catalogue does not install: the file stays, nothing is run.
    h.route("/dl/bench.exe", headers=cors, body_size=size)
    url = h.DOWNLOADS + "/dl/bench.exe"
    h.route(CATALOGUE, h.page("const URL_ = %r; const PAIRS = %d;\n" % (url, PAIRS) + BENCH_JS))
    h.route(h.PANEL_PATH, h.page("location.href = %r;" % CATALOGUE))
    close_downloads = h.listen_downloads()
    shell = h.Shell([], env={"VELMO_SHARED_SIGNIN": "0", "TMPDIR": tmp}, binary=shell_bin)
    try:
        got = h.wait_report(lambda r: r.get("kind") == "bridge-bench", timeout=600)
    finally:
        shell.stop()
        close_downloads()
    ratios, raws, bridges = [], [], []
    print("%d MB body, %d pairs (raw fetch, then bridge)" % (megabytes, PAIRS))
    print("%6s %14s %14s %8s" % ("pair", "raw MB/s", "bridge MB/s", "ratio"))
    for i, row in enumerate(got["rows"]):
        if "error" in row["bridge"]:
            sys.exit("the bridge failed: %s" % row["bridge"]["error"])
        raw = row["raw"]["bytes"] / 1e6 / (row["raw"]["ms"] / 1000.0)
        bridge = row["bridge"]["bytes"] / 1e6 / (row["bridge"]["ms"] / 1000.0)
        raws.append(raw)
        bridges.append(bridge)
        ratios.append(raw / bridge)
        print("%6d %14.1f %14.1f %8.2f" % (i + 1, raw, bridge, raw / bridge))
    print("median: raw %.1f MB/s, bridge %.1f MB/s, raw/bridge %.2f (spread %.2f to %.2f)" % (
        statistics.median(raws), statistics.median(bridges), statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
