#!/usr/bin/python3
"""Catalogue bridge throughput: MB/s from the stand-in's body into the download file, through the
bridge (fetch, base64 chunks, chunk commands), side by side with a raw fetch of the same body that
only reads it, in the same page and the same run, alternating the two.

The raw fetch reads the body from the stand-in's main port; a raw fetch from the listener behind
the catalogue's download host (port 443, which the bridge must use) is printed beside it. Before
the shell starts, curl reads the body from both, outside any web view: that is what the stand-in
itself delivers, so a raw figure well below it is the web view's own fetch path, not the source.

Run inside the test sandbox:  tests/run-sandboxed.sh bench/bridge_bench.py BUILD_DIR [MB]
"""
import os
import shutil
import statistics
import subprocess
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
async function raw(url) {
  const t0 = performance.now();
  const response = await fetch(url, {credentials: 'include'});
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
await raw(RAW_URL);
await raw(URL_);
const rows = [];
for (let i = 0; i < PAIRS; i++) {
  const r = await raw(RAW_URL);
  const b = await bridge('bench' + i);
  const l = await raw(URL_);
  rows.push({raw: r, bridge: b, listener: l});
  await sleep(300);
}
report({kind: 'bridge-bench', rows});
"""


def source_rate(url, runs=3):
    """MB/s at which curl reads `url`, the best of a few reads; None without curl."""
    if not shutil.which("curl"):
        return None
    rates = []
    for _ in range(runs):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}", url],
                             capture_output=True, text=True).stdout
        rates.append(float(out or 0) / 1e6)
    return max(rates)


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
    raw_url = h.ORIGIN + "/dl/bench.exe"
    h.route(CATALOGUE, h.page("const URL_ = %r; const RAW_URL = %r; const PAIRS = %d;\n" % (url, raw_url, PAIRS) +
                              BENCH_JS))
    h.route(h.PANEL_PATH, h.page("location.href = %r;" % CATALOGUE))
    close_downloads = h.listen_downloads()
    sources = {"main port": source_rate(raw_url), "download host": source_rate(url)}
    shell = h.Shell([], env={"VELMO_SHARED_SIGNIN": "0", "TMPDIR": tmp}, binary=shell_bin)
    try:
        got = h.wait_report(lambda r: r.get("kind") == "bridge-bench", timeout=600)
    finally:
        shell.stop()
        close_downloads()
    ratios, raws, bridges, listeners = [], [], [], []
    for name, rate in sources.items():
        if rate is not None:
            print("the stand-in alone (curl), %s: %.1f MB/s" % (name, rate))
    print("%d MB body, %d pairs (raw fetch from the main port, bridge, raw fetch from the download host)" % (
        megabytes, PAIRS))
    print("%6s %14s %14s %8s %20s" % ("pair", "raw MB/s", "bridge MB/s", "ratio", "download host MB/s"))
    for i, row in enumerate(got["rows"]):
        if "error" in row["bridge"]:
            sys.exit("the bridge failed: %s" % row["bridge"]["error"])
        raw = row["raw"]["bytes"] / 1e6 / (row["raw"]["ms"] / 1000.0)
        bridge = row["bridge"]["bytes"] / 1e6 / (row["bridge"]["ms"] / 1000.0)
        listener = row["listener"]["bytes"] / 1e6 / (row["listener"]["ms"] / 1000.0)
        raws.append(raw)
        bridges.append(bridge)
        listeners.append(listener)
        ratios.append(raw / bridge)
        print("%6d %14.1f %14.1f %8.2f %20.1f" % (i + 1, raw, bridge, raw / bridge, listener))
    print("median: raw %.1f MB/s, bridge %.1f MB/s, raw/bridge %.2f (spread %.2f to %.2f); download host %.1f MB/s" % (
        statistics.median(raws), statistics.median(bridges), statistics.median(ratios), min(ratios), max(ratios),
        statistics.median(listeners)))


if __name__ == "__main__":
    main()
