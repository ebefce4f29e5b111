#!/usr/bin/python3
"""Chunked downloads from page JavaScript through the invoke channel into the download file,
side by side with the channel's own speed.

  (a) throughput in MB/s of 2 MiB chunks pushed with velmo_sorvan_chunk, with the base64 text
      made beforehand and with the page encoding each chunk as it goes (as the install bridge
      does);
  (b) the round trip of one 2 MiB chunk call, an upper bound of how long it holds the page;
  (c) the yardstick: a bare WebKitGTK program (bench/bare_webview.cpp) that takes the same
      base64 strings as script messages, reads each into native memory and replies with its
      length, in MB/s of the decoded bytes they carry: once posting the one string again and
      again, once posting a string of the same length that was never posted before for each
      message (made beforehand), as every call of the shell is a message text of its own.
      WebKit carries a string it has posted before markedly faster.

The shell and the bare program run in turns, PAIRS pairs, so that a slow moment of the machine
falls on both; each ratio is the shell's rate with the base64 made beforehand over the bare
program's in the same pair.

Run inside the test sandbox:  tests/run-sandboxed.sh bench/packages_bench.py BUILD_DIR [PAIRS]
"""
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

CHUNKS = 64
PAIRS = 5

PUSH_JS = """
const CHUNK = 2 << 20, COUNT = %d;
const shell = window.__VELMO_SHELL__;
const bare = window.webkit.messageHandlers.bare;
const invoke = shell && shell.core.invoke;
const bytes = new Uint8Array(CHUNK);
for (let i = 0; i < CHUNK; i++) bytes[i] = (i * 2654435761) >>> 24;
function b64(data) {
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return btoa(text);
}
const ready = b64(bytes);
const begin = () => shell ? invoke('velmo_sorvan_begin', {filename: 'bench.deb'}) : null;
const chunk = (data) => shell ? invoke('velmo_sorvan_chunk', {data}) : bare.postMessage(data);
// Strings of the same length as `ready`, each posted once (bare program only).
const fresh = [];
if (!shell) {
  for (let i = 0; i < COUNT; i++) {
    const text = String.fromCharCode(65 + i %% 26) + ready.slice(1);
    text.charCodeAt(1);  // made flat here, not while it is posted
    fresh.push(text);
  }
}
const out = {kind: 'bench'};
for (const mode of shell ? ['ready', 'encoding'] : ['ready', 'fresh']) {
  await begin();
  for (let i = 0; i < 4; i++) await chunk(ready);
  await begin();
  const trips = [];
  const t0 = performance.now();
  for (let i = 0; i < COUNT; i++) {
    const data = mode === 'encoding' ? b64(bytes) : mode === 'fresh' ? fresh[i] : ready;
    const t1 = performance.now();
    await chunk(data);
    trips.push(performance.now() - t1);
  }
  const seconds = (performance.now() - t0) / 1000;
  trips.sort((a, b) => a - b);
  out[mode] = {mbps: COUNT * CHUNK / 1e6 / seconds, median: trips[trips.length >> 1],
                                            p90: trips[Math.floor(trips.length * 0.9)]};
}
if (shell) await invoke('velmo_sorvan_cancel');
report(out);
""" % CHUNKS


def one_run(binary, tmp):
    h.reset()
    h.route(h.PANEL_PATH, h.page(PUSH_JS))
    program = h.Shell([h.PANEL_ADDRESS], env={"VELMO_SHARED_SIGNIN": "0", "TMPDIR": tmp}, binary=binary)
    try:
        return h.wait_report(lambda r: r.get("kind") == "bench", timeout=300)
    finally:
        program.stop()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else PAIRS
    shell_bin = os.path.join(build, "src", "velmo-time-horlo")
    bare_bin = os.path.join(build, "bench", "bare_webview")
    tmp = tempfile.mkdtemp(prefix="velmo-bench-packages-")
    ratios, fresh_ratios = [], []
    try:
        for n in range(pairs):
            shell = one_run(shell_bin, tmp)
            bare = one_run(bare_bin, tmp)
            for key, what in (("ready", "base64 made beforehand"), ("encoding", "page encodes each chunk")):
                r = shell[key]
                print("pair %d, shell, %-25s %7.1f MB/s, chunk call round trip median %.1f ms, p90 %.1f ms" %
                      (n + 1, what + ":", r["mbps"], r["median"], r["p90"]))
            for key, what in (("ready", "one string again"), ("fresh", "a new string each")):
                r = bare[key]
                print("pair %d, bare, %-25s %7.1f MB/s, round trip median %.1f ms, p90 %.1f ms" %
                      (n + 1, what + ":", r["mbps"], r["median"], r["p90"]))
            ratios.append(shell["ready"]["mbps"] / bare["ready"]["mbps"])
            fresh_ratios.append(shell["ready"]["mbps"] / bare["fresh"]["mbps"])
            print("pair %d, shell/bare %.2f (one string again), %.2f (a new string each)" %
                  (n + 1, ratios[-1], fresh_ratios[-1]), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for what, values in (("one string again", ratios), ("a new string each", fresh_ratios)):
        print("shell/bare (%s) over %d pairs: median %.2f (%.2f to %.2f)" % (
            what, pairs, statistics.median(values), min(values), max(values)))


if __name__ == "__main__":
    main()
