#!/usr/bin/python3
"""Chunked downloads from page JavaScript through the invoke channel into the download file.

  (b) throughput in MB/s of 2 MiB chunks pushed with velmo_sorvan_chunk, with the base64 text
      made beforehand and with the page encoding each chunk as it goes (as the install bridge
      does);
  (c) the round trip of one 2 MiB chunk call, an upper bound of how long it holds the UI thread
      (the UI thread's own share is printed by downloads_bench).

Run inside the test sandbox:  tests/run-sandboxed.sh bench/packages_bench.py BUILD_DIR
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

CHUNKS = 64

PUSH_JS = """
const CHUNK = 2 << 20, COUNT = %d;
const invoke = window.__VELMO_SHELL__.core.invoke;
const bytes = new Uint8Array(CHUNK);
for (let i = 0; i < CHUNK; i++) bytes[i] = (i * 2654435761) >>> 24;
function b64(data) {
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return btoa(text);
}
const ready = b64(bytes);
const out = {kind: 'bench'};
for (const encodeEach of [false, true]) {
  await invoke('velmo_sorvan_begin', {filename: 'bench.deb'});
  for (let i = 0; i < 4; i++) await invoke('velmo_sorvan_chunk', {data: ready});
  await invoke('velmo_sorvan_begin', {filename: 'bench.deb'});
  const trips = [];
  const t0 = performance.now();
  for (let i = 0; i < COUNT; i++) {
    const data = encodeEach ? b64(bytes) : ready;
    const t1 = performance.now();
    await invoke('velmo_sorvan_chunk', {data});
    trips.push(performance.now() - t1);
  }
  const seconds = (performance.now() - t0) / 1000;
  trips.sort((a, b) => a - b);
  out[encodeEach ? 'encoding' : 'ready'] = {mbps: COUNT * CHUNK / 1e6 / seconds, median: trips[trips.length >> 1],
                                            p90: trips[Math.floor(trips.length * 0.9)]};
}
await invoke('velmo_sorvan_cancel');
report(out);
""" % CHUNKS


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    binary = os.path.join(build, "src", "velmo-time-horlo")
    tmp = tempfile.mkdtemp(prefix="velmo-bench-packages-")
    try:
        for run in range(3):
            h.reset()
            h.route(h.PANEL_PATH, h.page(PUSH_JS))
            shell = h.Shell([h.PANEL_ADDRESS], env={"VELMO_SHARED_SIGNIN": "0", "TMPDIR": tmp}, binary=binary)
            got = h.wait_report(lambda r: r.get("kind") == "bench", timeout=300)
            shell.stop()
            for key, what in (("ready", "base64 made beforehand"), ("encoding", "page encodes each chunk")):
                r = got[key]
                print("run %d, %-24s %7.1f MB/s, chunk call round trip median %.1f ms, p90 %.1f ms" %
                      (run + 1, what + ":", r["mbps"], r["median"], r["p90"]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
