#!/usr/bin/python3
"""Shell benchmarks, printed side by side with a bare WebKitGTK program on the same page.

  (a) invoke round trip: 10,000 sequential calls of a trivial command from page JavaScript,
      median and p99, against a bare reply-capable script-message round trip;
  (b) process start to DOMContentLoaded of a stand-in page, and memory after load: resident
      memory of the UI process, and the proportional set size (PSS) of the UI process and of the
      whole process tree (UI, web and network processes);
  (c) what the start-up sign-in adds: process start to the panel's DOMContentLoaded with a
      shared record present (refresh, ticket and the hand-off redirect, the stand-in answering
      at once) against no record, in the same run, the secret-store calls included.

The bare program sets the two WEBKIT_DISABLE_* flags the shell sets, so both render alike.
For (a) and (b) the two programs run in turns (shell, bare, shell, bare, ...), PAIRS pairs of
them, so that a slow moment of the machine falls on both; each figure is the median over the
pairs, and each ratio the median of the per-pair ratios with its range.

Run inside the test sandbox, on a build whose platform origin is the sandbox's stand-in (the
port is the one the sandbox was given, VELMO_STANDIN_PORT):
  tests/run-sandboxed.sh bench/run_bench.py BUILD_DIR [PAIRS]
  tests/run-sandboxed.sh bench/run_bench.py BUILD_DIR signin
"""
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))


def build_setting(build, name):
    """A setting of the build, so that the bench scripts the platform and the record the shell uses."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        found = re.search(r"^%s:STRING=(.*)$" % name, f.read(), re.M)
    return found.group(1) if found else ""


if __name__ == "__main__":
    _build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    for _variable, _setting in (("VELMO_TEST_SIGNIN_SERVICE", "VELMO_SIGNIN_SERVICE"),
                                ("VELMO_TEST_ORIGIN", "VELMO_PLATFORM_ORIGIN")):
        if not os.environ.get(_variable):
            os.environ[_variable] = build_setting(_build, _setting)
import harness as h  # noqa: E402
import signin_rig as s  # noqa: E402

CALLS = 10000
PAIRS = 7

PAGE_JS = """
await new Promise(r => setTimeout(r, 1500));  // the harness reads the resident memory meanwhile
const shellInvoke = window.__VELMO_SHELL__ && window.__VELMO_SHELL__.core.invoke;
const bare = window.webkit.messageHandlers.bare;
const one = shellInvoke ? () => shellInvoke('plugin:app|version') : () => bare.postMessage({c: 'v'});
for (let i = 0; i < 200; i++) await one();
const times = new Float64Array(%d);
for (let i = 0; i < times.length; i++) { const t0 = performance.now(); await one(); times[i] = performance.now() - t0; }
const sorted = Array.from(times).sort((a, b) => a - b);
report({kind: 'rt', median: sorted[Math.floor(sorted.length / 2)], p99: sorted[Math.floor(sorted.length * 0.99)],
        resolution: Math.min(...sorted.filter(x => x > 0))});
""" % CALLS

DCL_JS = ("<script>document.addEventListener('DOMContentLoaded', () => report({kind: 'dcl', t: Date.now()}));"
          "</script>")

LOAD_PAGE = ("<!doctype html><html><head><meta charset='utf-8'>" + h.REPORT_JS + DCL_JS +
             "</head><body><p>bench</p></body></html>")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    """Proportional set size: pages shared between the processes count once over all of them."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_tree(root):
    """`root` and every process below it (WebKit starts its web and network processes as children)."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def compiled_origin(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            found = re.search(r"^VELMO_PLATFORM_ORIGIN:\w+=(.*)$", f.read(), re.M)
            return found.group(1).strip() if found else None
    except OSError:
        return None


def one_run(binary):
    """One launch: start to DOMContentLoaded, resident memory after load, then the round trip."""
    h.reset()
    # Cross-origin isolation gives the page a fine-grained clock.
    h.route(h.PANEL_PATH, h.page(PAGE_JS, head=DCL_JS),
            headers={"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"})
    t0 = time.time()
    shell = h.Shell([h.PANEL_ADDRESS], env={"VELMO_SHARED_SIGNIN": "0"}, binary=binary)
    try:
        dcl = h.wait_report(lambda r: r.get("kind") == "dcl", timeout=60)
        time.sleep(1.0)
        rss = rss_kib(shell.proc.pid) / 1024.0
        pss = pss_kib(shell.proc.pid) / 1024.0
        tree = process_tree(shell.proc.pid)
        tree_pss = sum(pss_kib(pid) for pid in tree) / 1024.0
        rt = h.wait_report(lambda r: r.get("kind") == "rt", timeout=300)
    finally:
        shell.stop()
    return {"start_ms": (dcl["t"] / 1000.0 - t0) * 1000.0, "rss_mib": rss, "pss_mib": pss,
            "tree_pss_mib": tree_pss, "processes": len(tree), "rt_median_ms": rt["median"],
            "rt_p99_ms": rt["p99"], "clock_ms": rt["resolution"]}


def measure_pairs(shell_bin, bare_bin, pairs):
    programs = [("velmo-time-horlo", shell_bin), ("bare WebKitGTK", bare_bin)]
    runs = {label: [] for label, _ in programs}
    for n in range(pairs):
        for label, binary in programs:
            runs[label].append(one_run(binary))
        shell, bare = runs["velmo-time-horlo"][-1], runs["bare WebKitGTK"][-1]
        print("pair %d: rt median %.3f / %.3f ms" % (n + 1, shell["rt_median_ms"], bare["rt_median_ms"]), flush=True)

    def median(label, key):
        return statistics.median(r[key] for r in runs[label])

    print()
    print("%-18s %14s %12s %16s %10s %10s %15s" % ("program", "rt median ms", "rt p99 ms", "start->DCL ms",
                                                   "UI RSS MiB", "UI PSS MiB", "tree PSS MiB"))
    for label, _ in programs:
        print("%-18s %14.3f %12.3f %16.1f %10.1f %10.1f %9.1f (%d)" % (
            label, median(label, "rt_median_ms"), median(label, "rt_p99_ms"), median(label, "start_ms"),
            median(label, "rss_mib"), median(label, "pss_mib"), median(label, "tree_pss_mib"),
            max(r["processes"] for r in runs[label])))
    print("tree: the UI process and every process below it (the most processes seen in brackets)")
    print("fastest single call seen by the page clock: %.3f ms" % min(r["clock_ms"] for r in runs["velmo-time-horlo"]))
    print("ratios shell/bare over %d pairs: median (lowest to highest)" % pairs)
    for key, name in (("rt_median_ms", "rt median"), ("rt_p99_ms", "rt p99"), ("start_ms", "start"),
                      ("rss_mib", "UI RSS"), ("pss_mib", "UI PSS"), ("tree_pss_mib", "tree PSS")):
        ratios = [a[key] / b[key] for a, b in zip(runs["velmo-time-horlo"], runs["bare WebKitGTK"])]
        print("  %-10s %.2f (%.2f to %.2f)" % (name, statistics.median(ratios), min(ratios), max(ratios)))


SIGNIN_RUNS = 15


def start_to_dcl(binary, env):
    h.reset()
    h.route(h.PANEL_PATH, LOAD_PAGE)
    s.route_refresh_and_ticket()
    # The platform's hand-off signs the web view in and leads on to the panel.
    h.route(s.HANDOFF_PATH, "", status=302, headers={"Location": h.PANEL_ADDRESS})
    t0 = time.time()
    shell = h.Shell([], env=env, binary=binary)
    got = h.wait_report(lambda r: r.get("kind") == "dcl", timeout=60)
    shell.stop()
    return (got["t"] / 1000.0 - t0) * 1000.0, shell.final_stderr


def measure_signin(binary):
    """Start to DOMContentLoaded with the sign-in on: a record present against none, taken in
    turns so that drift of the machine falls on both alike."""
    shared = tempfile.mkdtemp(prefix="velmo-bench-signin-")
    env = {"VELMO_SHARED_SIGNIN": None, "VELMO_SIGNIN_DIR": shared}
    times = {"record": [], "none": []}
    try:
        # One start of each first, not counted: the very first start of a run finds the system's
        # caches cold, and it would always fall on the same kind.
        for run in range(SIGNIN_RUNS + 1):
            for kind in ("record", "none"):
                s.clear_record()
                if kind == "record":
                    s.store_record(s.record())
                took, log = start_to_dcl(binary, env)
                expected = "hand-off" if kind == "record" else "(no-record)"
                if expected not in log:
                    raise SystemExit("start-up sign-in did not go as planned: %r" % log)
                if run > 0:
                    times[kind].append(took)
    finally:
        s.clear_record()
        shutil.rmtree(shared, ignore_errors=True)
    return {k: statistics.median(v) for k, v in times.items()}, times


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    shell_bin = os.path.join(build, "src", "velmo-time-horlo")
    origin = compiled_origin(build)
    if origin and origin != h.ORIGIN:
        sys.exit("run_bench: %s is built for %s, but the stand-in is %s (VELMO_STANDIN_PORT must be the "
                 "port the build was configured with)" % (build, origin, h.ORIGIN))
    if len(sys.argv) > 2 and sys.argv[2] == "signin":
        print_signin(shell_bin)
        return
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else PAIRS
    if pairs < 5:
        sys.exit("run_bench: at least five pairs")
    measure_pairs(shell_bin, os.path.join(build, "bench", "bare_webview"), pairs)
    print_signin(shell_bin)


def print_signin(shell_bin):
    medians, times = measure_signin(shell_bin)
    print("start-up sign-in, process start to the panel's DOMContentLoaded, %d runs each:" % SIGNIN_RUNS)
    for kind, label in (("none", "no record"), ("record", "record present (hand-off)")):
        print("  %-26s median %7.1f ms   runs %s" % (label, medians[kind],
                                                    " ".join("%.0f" % t for t in times[kind])))
    print("  the sign-in adds %.1f ms (median against median)" % (medians["record"] - medians["none"]))


if __name__ == "__main__":
    main()
