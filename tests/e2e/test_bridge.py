"""Bridge script stories in the real web view: the speech bridge against a recording spd-say,
the trusted origins, and the launcher scope guard with its loop guards."""
import json
import os
import shutil
import tempfile

import harness as h

# Waits inside a page: poll(fn) resolves once fn() is truthy (or after `ms`).
POLL_JS = """
const sleep = (ms) => new Promise(r => setTimeout(r, ms));
async function poll(fn, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) { const v = fn(); if (v) return v; await sleep(20); }
  return fn();
}
"""

# The origins of the pongs the page heard, in order.
PONGS_JS = """
const pongs = [];
window.addEventListener('message', e => {
  if (e.data && e.data.type === 'velmo.tts.pong') pongs.push(e.origin);
});
"""


def tool_dir(test, with_client):
    """A PATH directory with `which`, and optionally a spd-say that records its arguments."""
    root = tempfile.mkdtemp(prefix="velmo-e2e-tts-")
    test.addCleanup(shutil.rmtree, root, True)
    bin_dir = os.path.join(root, "bin")
    os.mkdir(bin_dir)
    os.symlink("/usr/bin/which", os.path.join(bin_dir, "which"))
    log = os.path.join(root, "calls")
    if with_client:
        h.recording_program(os.path.join(bin_dir, "spd-say"), log)
    return bin_dir, log


recorded = h.recorded


class SpeechBridge(h.ShellTest):
    def test_ping_speak_and_stop_reach_the_client(self):
        bin_dir, log = tool_dir(self, True)
        self.serve_panel(POLL_JS + PONGS_JS + """
            // A stop before any probe does nothing; once a probe has found speech, a stop cancels.
            window.postMessage({type: 'velmo.tts.stop'}, '*');
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await poll(() => pongs.length);
            window.postMessage({type: 'velmo.tts.stop'}, '*');
            window.postMessage({type: 'velmo.tts.speak', text: '  ' + 'x'.repeat(500), rate: 2.5}, '*');
            window.postMessage({type: 'velmo.tts.speak', text: '   '}, '*');
            window.postMessage({type: 'velmo.tts.speak', text: 'hi', lang: 'en_US', rate: 2}, '*');
            window.postMessage({type: 'velmo.tts.speak', text: 'bye', lang: '', rate: '1'}, '*');
            window.postMessage({type: 'velmo.tts.other'}, '*');
            report({kind: 'tts', pongs, installed: window.__VELMO_DESKTOP_BRIDGE_INSTALLED__,
                    desktop: window.__VELMO_DESKTOP__});
        """)
        self.launch(env={"PATH": bin_dir})
        got = h.wait_report(lambda r: r.get("kind") == "tts")
        self.assertEqual(got["pongs"], [h.ORIGIN])
        self.assertTrue(got["installed"])
        self.assertTrue(got["desktop"])
        # The stop's cancel, then three texts, each a cancel followed by its speech run.
        calls = h.wait_for(lambda: len(recorded(log)) >= 7 and recorded(log), what="seven client runs")
        speech = sorted(c for c in calls if c != ["-C"])
        self.assertEqual(calls[0], ["-C"], calls)
        self.assertEqual(calls.count(["-C"]), 4, calls)
        self.assertEqual(speech, sorted([
            ["-r", "0", "-l", "fa", "--", "x" * 398],
            ["-r", "100", "-l", "en", "--", "hi"],
            ["-r", "0", "-l", "", "--", "bye"],
        ]))

    def test_no_client_no_pong(self):
        bin_dir, log = tool_dir(self, False)
        self.serve_panel(POLL_JS + PONGS_JS + """
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            // The bridge's probe was asked first; once this direct answer is in, so is the probe's.
            const available = await call('tts_available');
            await sleep(300);
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await sleep(300);
            const speak = await call('tts_speak', {text: 'hello'});
            report({kind: 'none', pongs, available, speak});
        """)
        self.launch(env={"PATH": bin_dir})
        got = h.wait_report(lambda r: r.get("kind") == "none")
        self.assertEqual(got["available"], {"ok": True, "value": False})
        self.assertEqual(got["pongs"], [])
        self.assertEqual(got["speak"], {"ok": False, "error": "no tts backend"})

    def test_probe_timing_utf16_cut_and_rate_rules(self):
        bin_dir, log = tool_dir(self, True)
        self.serve_panel(POLL_JS + """
            let pongs = 0;
            window.addEventListener('message', e => {
              if (e.data && e.data.type === 'velmo.tts.pong') pongs++;
            });
            // The second ping lands while the first one's probe still waits for the shell.
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await poll(() => pongs);
            await sleep(300);
            const early = pongs;
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await poll(() => pongs > early);
            await sleep(300);
            // 250 astral characters are 500 UTF-16 units: the bridge keeps the first 400.
            window.postMessage({type: 'velmo.tts.speak', text: '\\u{1F600}'.repeat(250)}, '*');
            const rates = [['zero', 0], ['negative', -1], ['nan', NaN], ['infinite', Infinity],
                           ['text', '1'], ['two', 2], ['half', 0.5]];
            for (const [text, rate] of rates)
              window.postMessage({type: 'velmo.tts.speak', text, rate, lang: 'de-DE'}, '*');
            report({kind: 'timing', early, pongs});
        """)
        self.launch(env={"PATH": bin_dir})
        got = h.wait_report(lambda r: r.get("kind") == "timing")
        self.assertEqual((got["early"], got["pongs"]), (1, 2))
        calls = h.wait_for(lambda: len(recorded(log)) >= 16 and recorded(log), what="sixteen client runs")
        self.assertEqual(calls.count(["-C"]), 8, calls)
        speech = sorted(c for c in calls if c != ["-C"])
        expected = [["-r", "0", "-l", "fa", "--", "\U0001F600" * 200]]
        expected += [["-r", "0", "-l", "de", "--", t] for t in ("zero", "negative", "nan", "infinite", "text")]
        expected += [["-r", "100", "-l", "de", "--", "two"], ["-r", "-50", "-l", "de", "--", "half"]]
        self.assertEqual(speech, sorted(expected))

    def test_a_page_of_origin_null_gets_its_pong_with_target_star(self):
        bin_dir, _ = tool_dir(self, True)
        # A sandboxed document has the opaque origin "null"; its own messages are trusted.
        h.route(h.PANEL_PATH, h.page(POLL_JS + PONGS_JS + """
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await poll(() => pongs.length);
            report({kind: 'null-origin', own: String(self.origin), pongs});
        """), headers={"Content-Security-Policy": "sandbox allow-scripts"})
        self.launch(env={"PATH": bin_dir})
        got = h.wait_report(lambda r: r.get("kind") == "null-origin")
        self.assertEqual(got["own"], "null")
        self.assertEqual(got["pongs"], ["null"])

    def test_frames_of_trusted_origins_only_get_a_pong(self):
        bin_dir, _ = tool_dir(self, True)
        frame = h.page("""
            window.addEventListener('message', e => {
              if (e.data && e.data.type === 'velmo.tts.pong') parent.postMessage({frame_pong: location.origin}, '*');
            });
            parent.postMessage({type: 'velmo.tts.ping'}, '*');
            report({kind: 'frame-up', origin: location.origin});
        """)
        h.route("/frame", frame)
        other_port = h.listen()
        # Real frames of other origins (https only: an https page may not hold an http frame).
        frames = [
            # frame origin, trusted by the bridge
            (h.origin_of(h.SUB_HOST), True),  # below the platform's domain
            (h.origin_of(h.DEEP_HOST), True),
            (h.origin_of(h.DOMAIN), True),  # the domain itself
            (h.origin_of(h.LOCALHOST), True),
            ("https://%s:%d" % (h.LOCALHOST, other_port), True),  # localhost on any port
            (h.origin_of(h.LOOPBACK_IP), True),
            (h.origin_of(h.LOOKALIKE_HOST), False),
            (h.origin_of(h.LOCAL_SUB_HOST), False),
            (h.origin_of(h.LOCAL_LOOKALIKE_HOST), False),
        ]
        self.serve_panel(POLL_JS + """
            const pongs = [], framePongs = [];
            window.addEventListener('message', e => {
              if (e.data && e.data.type === 'velmo.tts.pong') pongs.push(e.origin);
              if (e.data && e.data.frame_pong) framePongs.push(e.data.frame_pong);
            });
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await poll(() => pongs.length);
            function addFrame(src) {
              return new Promise(res => {
                const f = document.createElement('iframe');
                f.onload = res; f.src = src; document.body.appendChild(f);
                setTimeout(res, 10000);  // a frame that never loads is named below
              });
            }
            for (const origin of %s) await addFrame(origin + '/frame');
            await poll(() => framePongs.length >= %d);
            await sleep(500);
            report({kind: 'frames', framePongs: framePongs.sort()});
        """ % (json.dumps([o for o, _ in frames]), sum(1 for _, t in frames if t)))
        self.launch(env={"PATH": bin_dir})
        got = h.wait_report(lambda r: r.get("kind") == "frames", timeout=60)
        # Every frame loaded and asked; only the trusted ones heard back.
        up = {r["origin"] for r in h.reports() if r.get("kind") == "frame-up"}
        for origin, trusted in frames:
            with self.subTest(frame=origin):
                self.assertIn(origin, up)
                self.assertEqual(origin in got["framePongs"], trusted)

    def test_trusted_origin_table(self):
        # The page hands the bridge message events with the origin of each row, so that origins
        # no frame of this page could have (http ones, for one) are judged too; a trusted speak
        # message reaches the speech tool with the row's text.
        bin_dir, log = tool_dir(self, True)
        port = "%d" % h.PORT
        rows = [
            # message origin, trusted by the bridge
            (h.ORIGIN, True),  # the page's own origin
            (h.origin_of(h.SUB_HOST), True),
            (h.origin_of(h.DEEP_HOST), True),
            (h.origin_of(h.DOMAIN), True),  # the domain itself
            (h.http_origin_of(h.SUB_HOST), True),  # a host of the domain over http
            ("http://%s" % h.SUB_HOST, True),
            ("wss://%s:1" % h.DOMAIN, True),  # whatever the scheme and port
            (h.origin_of(h.DOMAIN.upper()), True),  # the parser writes the host in lower case
            (h.origin_of(h.LOCALHOST), True),
            ("https://%s:1" % h.LOCALHOST, True),  # localhost on another port
            (h.http_origin_of(h.LOCALHOST), True),
            ("http://%s" % h.LOCALHOST, True),
            (h.origin_of(h.LOOPBACK_IP), True),
            ("http://%s:8080" % h.LOOPBACK_IP, True),
            (h.origin_of(h.LOOKALIKE_HOST), False),  # the domain's text without the dot
            ("https://%s.example:%s" % (h.DOMAIN, port), False),  # the domain as a prefix
            (h.origin_of(h.LOCAL_SUB_HOST), False),  # below localhost is not localhost
            (h.origin_of(h.LOCAL_LOOKALIKE_HOST), False),
            ("https://%s.example" % h.LOCALHOST, False),
            ("https://%s.2:%s" % (h.LOOPBACK_IP.rsplit(".", 1)[0], port), False),  # loopback, not 127.0.0.1
            ("https://[::1]:%s" % port, False),
            ("null", False),  # an opaque origin that is not the page's own
            ("", False),
            ("not an origin", False),
        ]
        self.serve_panel(POLL_JS + PONGS_JS + """
            const rows = %s;
            window.postMessage({type: 'velmo.tts.ping'}, '*');
            await poll(() => pongs.length);
            rows.forEach((origin, i) => window.dispatchEvent(new MessageEvent('message', {
              origin, data: {type: 'velmo.tts.speak', text: 'row ' + i, lang: 'en'}})));
            // The last word comes from the page itself, after every row.
            window.postMessage({type: 'velmo.tts.speak', text: 'done', lang: 'en'}, '*');
            report({kind: 'table-sent'});
        """ % json.dumps([o for o, _ in rows]))
        self.launch(env={"PATH": bin_dir})
        h.wait_report(lambda r: r.get("kind") == "table-sent")

        def spoken():
            return [c[-1] for c in recorded(log) if c != ["-C"]]
        h.wait_for(lambda: "done" in spoken(), what="the last speech run")
        try:
            h.wait_for(lambda: len(spoken()) > sum(1 for _, t in rows if t), timeout=10)
        except AssertionError:
            pass  # the rows not heard are named below
        for i, (origin, trusted) in enumerate(rows):
            with self.subTest(origin=origin):
                self.assertEqual("row %d" % i in spoken(), trusted)


START = h.PANEL_ADDRESS
# The query keys of sign-in and hand-off routes, which the guard leaves alone.
KEEP_PARAMS = ["auth", "next", "redirect", "share", "velmo_sso", "signin", "login", "ticket"]
ROOT = h.ORIGIN + "/"
START_PATH = h.PANEL_PATH + "?standalone=1&sv=1.0.0.9"
END = "/end?next=done"  # a hand-off address: the guard never moves it, whatever the referrer

# The panel sends the window on its journey once, and to END when it is shown again.
JOURNEY_PANEL_JS = """
    sessionStorage.removeItem('velmo.scope.bounce');
    const visits = Number(sessionStorage.getItem('visits') || 0);
    sessionStorage.setItem('visits', String(visits + 1));
    location.href = visits ? %s : %s;
"""
# A stop on the way. The guard stores its record before it replaces the address, so a record
# here means this page was sent back (the page before cleared it); only a page left alone goes
# on, by a link to the next stop of the journey, or to END.
JOURNEY_STOP_JS = """
    const bounced = sessionStorage.getItem('velmo.scope.bounce') !== null;
    sessionStorage.removeItem('velmo.scope.bounce');
    report({kind: 'stop', href: location.href, referrer: document.referrer, bounced});
    if (!bounced) {
      const a = document.createElement('a');
      a.href = %s[location.pathname + location.search] || %s;
      document.body.appendChild(a);
      a.click();
    }
"""


class ScopeGuard(h.ShellTest):
    def test_scope_target_table_in_the_web_view(self):
        o = h.ORIGIN
        cases = [
            # start, here, referrer, expected
            [START, o + "/", "", START],
            [START, o, "", START],
            [START, o + "/index.html", "", START],
            [START, o + "/index.htm", "", START],
            [START, o + "/home", "", START],
            [START, o + "/?auth=", "", ""],
            [START, o + "/?x=1&ticket=abc", "", ""],
            [START, o + "/?velmo_sso", "", ""],
            # Every key of a sign-in or hand-off route, with any value or none, also after a
            # launcher referrer; keys are matched whole and in their case, values not at all.
            *[[START, o + "/home?x=1&" + key + "=v", "", ""] for key in KEEP_PARAMS],
            *[[START, o + "/?" + key, "", ""] for key in KEEP_PARAMS],
            *[[START, o + "/app/other?" + key + "=", o + "/", ""] for key in KEEP_PARAMS],
            [START, o + "/?Auth=1", "", START],
            [START, o + "/?authx=1", "", START],
            [START, o + "/?x=next", "", START],
            [START, o + "/app/time-horlo/settings", "", ""],
            [START, o + "/app/time-horlo", o + "/", ""],
            [START, o + "/app/time-horlo2", "", ""],
            [START, o + "/app/time-horlo2", o + "/home", START],
            [START, o + "/app/other", o + "/index.html", START],
            [START, o + "/app/other", "https://elsewhere.example/", ""],
            [START, o + "/app/other", "not a url", ""],
            [START, h.origin_of(h.SUB_HOST) + "/", "", ""],
            [START, "http" + o[5:] + "/", "", ""],
            [o + "/app/browser?x=1", o + "/", "", ""],
            [o + "/", o + "/", "", ""],
            [o + "/app/", o + "/", "", ""],
            ["not a url", o + "/", "", ""],
        ]
        self.serve_panel("""
            const cases = %s;
            report({kind: 'table', results: cases.map(c => window.__vlScopeTarget(c[0], c[1], c[2]))});
        """ % json.dumps(cases))
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "table")
        for case, result in zip(cases, got["results"]):
            self.assertEqual(result, case[3], case)

    def test_launcher_root_bounces_back_to_the_panel(self):
        self.serve_panel("""
            const record = sessionStorage.getItem('velmo.scope.bounce');
            report({kind: 'panel', href: location.href, record});
            if (!sessionStorage.getItem('went')) { sessionStorage.setItem('went', '1'); location.href = '/'; }
        """)
        h.route("/", h.page("report({kind: 'root'});"))
        self.launch()
        second = h.wait_report(lambda r: r.get("kind") == "panel" and r.get("record"))
        self.assertEqual(second["href"], START)
        self.assertEqual(json.loads(second["record"])["n"], 1)

    def test_real_navigations_are_read_by_the_guard(self):
        home = "/home?next=1"  # the launcher's home page, kept there by its hand-off query
        journeys = [
            # first stop, the next stops by address, the addresses requested in order
            ("/", {}, [START_PATH, "/", START_PATH, END]),
            ("/?auth=abc", {}, [START_PATH, "/?auth=abc", END]),
            ("/app/time-horlo/settings", {}, [START_PATH, "/app/time-horlo/settings", END]),
            ("/app/time-horlo2", {}, [START_PATH, "/app/time-horlo2", END]),
            ("/home", {}, [START_PATH, "/home", START_PATH, END]),
            (home, {home: "/"}, [START_PATH, home, "/", START_PATH, END]),
            (home, {home: "/app/time-horlo2"}, [START_PATH, home, "/app/time-horlo2", START_PATH, END]),
            (home, {home: "/app/other"}, [START_PATH, home, "/app/other", START_PATH, END]),
            (home, {home: "/app/time-horlo/settings"}, [START_PATH, home, "/app/time-horlo/settings", END]),
        ]
        for first, nexts, expected in journeys:
            with self.subTest(first=first, then=nexts):
                h.reset()
                self.serve_panel(JOURNEY_PANEL_JS % (json.dumps(END), json.dumps(first)))
                stop = h.page(JOURNEY_STOP_JS % (json.dumps(nexts), json.dumps(END)))
                for path in ("/", "/home", "/app/time-horlo/settings", "/app/time-horlo2", "/app/other"):
                    h.route(path, stop)
                h.route("/end", h.page("report({kind: 'end', referrer: document.referrer});"))
                shell = self.launch()
                h.wait_report(lambda r: r.get("kind") == "end")
                seen = [r for r in h.requests() if not r["path"].startswith("/favicon")]
                self.assertEqual([r["path"] for r in seen], expected)
                # The page after the home page had it as its referrer.
                for r in seen[2:3] if nexts else []:
                    self.assertEqual(r["headers"].get("referer"), h.ORIGIN + home)
                shell.stop()

    def test_three_bounces_then_the_launcher_stays(self):
        self.serve_panel("location.href = '/';")
        h.route("/", h.page("""
            setTimeout(() => report({kind: 'root', record: sessionStorage.getItem('velmo.scope.bounce')}), 1000);
        """))
        self.launch()
        got = h.wait_report(lambda r: r.get("kind") == "root", timeout=30)
        self.assertEqual(json.loads(got["record"])["n"], 3)
        panel_loads = [r for r in h.requests() if r["path"].startswith(h.PANEL_PATH)]
        self.assertEqual(len(panel_loads), 4)

    def test_loop_guard_record_rules(self):
        # The panel stores each row's record (made from the time now), goes to the launcher root
        # and reports how it came back: sent back by the guard at once, or by the root page
        # itself, which goes back only after a while when the guard has left it alone.
        rows = [
            # stored record (JS, of now; null: none), left on the launcher, count after the bounce
            ("null", False, 1),
            ("JSON.stringify({n: 2, t: now - 10000})", False, 3),
            ("JSON.stringify({n: 3, t: now - 10000})", True, None),
            ("JSON.stringify({n: 3, t: now - 16000})", False, 1),  # older than 15 s counts as 0
            ("JSON.stringify({n: 3})", False, 1),  # n and t must both be numbers
            ("JSON.stringify({n: '3', t: now})", False, 1),
            ("JSON.stringify({n: 3, t: String(now)})", False, 1),
            ("JSON.stringify({n: null, t: now})", False, 1),
            ("'null'", False, 1),
            ("'3'", False, 1),
            ("JSON.stringify([3, now])", False, 1),
            ("JSON.stringify({n: 2.9, t: now})", False, 3),  # n taken as a 32-bit integer
            ("JSON.stringify({n: 4294967299, t: now})", True, None),
            ("'{n: 3'", "vlb", None),  # not JSON: the address counts instead, the record stays
            ("''", "vlb", None),
        ]
        self.serve_panel("""
            const ROWS = %s, KEY = 'velmo.scope.bounce';
            const pending = sessionStorage.getItem('row');
            if (pending !== null) {
              await report({kind: 'guard', row: Number(pending), href: location.href,
                            stayed: sessionStorage.getItem('stayed') === pending,
                            stored: sessionStorage.getItem('stored'), record: sessionStorage.getItem(KEY),
                            since: Number(sessionStorage.getItem('since')), until: Date.now()});
            }
            const next = pending === null ? 0 : Number(pending) + 1;
            if (next < ROWS.length) {
              const now = Date.now();
              const record = new Function('now', 'return ' + ROWS[next])(now);
              sessionStorage.setItem('row', String(next));
              sessionStorage.setItem('since', String(now));
              sessionStorage.setItem('stored', JSON.stringify(record));
              if (record === null) sessionStorage.removeItem(KEY); else sessionStorage.setItem(KEY, record);
              location.href = '/';
            }
        """ % json.dumps([r[0] for r in rows]))
        h.route("/", h.page("""
            setTimeout(() => {
              sessionStorage.setItem('stayed', sessionStorage.getItem('row'));
              location.href = %s;
            }, 3000);
        """ % json.dumps(START_PATH)))
        self.launch()
        h.wait_report(lambda r: r.get("kind") == "guard" and r["row"] == len(rows) - 1, timeout=120)
        seen = {r["row"]: r for r in h.reports() if r.get("kind") == "guard"}
        for i, (stored, stays, count) in enumerate(rows):
            with self.subTest(record=stored):
                got = seen[i]
                self.assertEqual(got["stayed"], stays is True)
                self.assertEqual(got["href"], START + "&vlb=1" if stays == "vlb" else START)
                if count is None:
                    self.assertEqual(got["record"], json.loads(got["stored"]))  # left as it was
                else:
                    record = json.loads(got["record"])
                    self.assertEqual(sorted(record), ["n", "t"])
                    self.assertEqual(record["n"], count)
                    self.assertTrue(got["since"] <= record["t"] <= got["until"], got)

    def test_without_session_storage_the_address_counts(self):
        # Session storage filled to its quota: the guard's write throws, so it counts in `vlb`. The
        # pair is appended, or the first one replaced where it stands; other pairs keep their text.
        tail = "?vlb=7&q=a%20b&flag&vlb=8&e=%7e+x"
        starts = [
            (START, [START, START + "&vlb=1", START + "&vlb=2"]),
            (h.ORIGIN + h.PANEL_PATH + tail,
             [h.ORIGIN + h.PANEL_PATH + tail] +
             [h.ORIGIN + h.PANEL_PATH + "?vlb=%d&q=a%%20b&flag&e=%%7e+x" % n for n in (1, 2)]),
        ]
        for start, expected in starts:
            with self.subTest(start=start):
                h.reset()
                self.serve_panel("""
                    const first = !sessionStorage.getItem('full');
                    if (first) {
                      sessionStorage.setItem('full', '1');
                      let size = 1 << 22, i = 0;
                      while (size >= 1) {
                        try { sessionStorage.setItem('f' + (i++), 'x'.repeat(size)); } catch (e) { size = size >> 1; }
                      }
                    }
                    const m = /[?&]vlb=(\\d+)/.exec(location.search);
                    report({kind: 'panel', href: location.href});
                    location.href = !first && m ? '/?vlb=' + m[1] : '/';
                """)
                h.route("/", h.page("setTimeout(() => report({kind: 'root', href: location.href}), 1000);"))
                shell = self.launch() if start == START else self.launch(start)
                got = h.wait_report(lambda r: r.get("kind") == "root", timeout=30)
                self.assertEqual(got["href"], ROOT + "?vlb=2")
                hrefs = [r["href"] for r in h.reports() if r.get("kind") == "panel"]
                self.assertEqual(hrefs, expected)
                shell.stop()

if __name__ == "__main__":
    h.main()
