#!/usr/bin/python3
"""Shell benchmarks, printed side by side with a bare WebKitGTK program on the same page.

  (a) invoke round trip: 10,000 sequential calls of a trivial command from page JavaScript,
      median and p99, against a bare reply-capable script-message round trip;
  (b) process start to DOMContentLoaded of a stand-in page, and resident memory of the UI
      process after load.

Run inside the test sandbox:  tests/run-sandboxed.sh bench/run_bench.py BUILD_DIR
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

CALLS = 10000
RUNS = 3

ROUND_TRIP_JS = """
const shellInvoke = window.__VELMO_SHELL__ && window.__VELMO_SHELL__.core.invoke;
const bare = window.webkit.messageHandlers.bare;
const one = shellInvoke ? () => shellInvoke('plugin:app|version') : () => bare.postMessage({c: 'v'});
for (let i = 0; i < 200; i++) await one();
const times = new Float64Array(%d);
for (let i = 0; i < times.length; i++) { const t0 = performance.now(); await one(); times[i] = performance.now() - t0; }
const sorted = Array.from(times).sort((a, b) => a - b);
report({kind: 'rt', median: sorted[Math.floor(sorted.length / 2)], p99: sorted[Math.floor(sorted.length * 0.99)],
        isolated: self.crossOriginIsolated === true, resolution: Math.min(...sorted.filter(x => x > 0))});
""" % CALLS

LOAD_PAGE = ("<!doctype html><html><head><meta charset='utf-8'>" + h.REPORT_JS +
             "<script>document.addEventListener('DOMContentLoaded', () => report({kind: 'dcl', t: Date.now()}));"
             "</script></head><body><p>bench</p></body></html>")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(binary, label):
    env = {"VELMO_SHARED_SIGNIN": "0"}
    starts, rss = [], []
    for _ in range(RUNS):
        h.reset()
        h.route(h.PANEL_PATH, LOAD_PAGE)
        t0 = time.time()
        shell = h.Shell([h.PANEL_ADDRESS], env=env, binary=binary)
        got = h.wait_report(lambda r: r.get("kind") == "dcl", timeout=60)
        starts.append((got["t"] / 1000.0 - t0) * 1000.0)
        time.sleep(1.0)
        rss.append(rss_kib(shell.proc.pid))
        shell.stop()
    h.reset()
    # Cross-origin isolation gives the page a fine-grained clock.
    h.route(h.PANEL_PATH, h.page(ROUND_TRIP_JS), headers={"Cross-Origin-Opener-Policy": "same-origin",
                                                          "Cross-Origin-Embedder-Policy": "require-corp"})
    shell = h.Shell([h.PANEL_ADDRESS], env=env, binary=binary)
    got = h.wait_report(lambda r: r.get("kind") == "rt", timeout=300)
    shell.stop()
    return {
        "label": label,
        "rt_median_ms": got["median"],
        "rt_p99_ms": got["p99"],
        "start_ms": statistics.median(starts),
        "rss_mib": statistics.median(rss) / 1024.0,
        "clock": got.get("resolution"),
    }


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    shell_bin = os.path.join(build, "src", "velmo-time-horlo")
    bare_bin = os.path.join(build, "bench", "bare_webview")
    rows = [measure(shell_bin, "velmo-time-horlo"), measure(bare_bin, "bare WebKitGTK")]
    print("%-18s %14s %12s %16s %10s" % ("program", "rt median ms", "rt p99 ms", "start->DCL ms", "RSS MiB"))
    for r in rows:
        print("%-18s %14.3f %12.3f %16.1f %10.1f" % (r["label"], r["rt_median_ms"], r["rt_p99_ms"], r["start_ms"],
                                                    r["rss_mib"]))
    s, b = rows
    print("fastest single call seen by the page clock: %.3f ms" % s.get("clock"))
    print("ratios shell/bare: rt median %.2f, start %.2f, RSS %.2f" % (
        s["rt_median_ms"] / b["rt_median_ms"], s["start_ms"] / b["start_ms"], s["rss_mib"] / b["rss_mib"]))


if __name__ == "__main__":
    main()
