"""Command channel stories: argument failures, name matching, events, and who may call at all
(page origin, window label, cross-origin subframes)."""
import json
import os
import re
import shutil
import stat
import tempfile

import harness as h

ENGLISH = {"LC_ALL": None, "LC_MESSAGES": None, "LANG": "C.UTF-8", "LANGUAGE": None}
PLATFORM = h.ORIGIN
FOREIGN_FRAME = h.origin_of(h.LOOPBACK_IP)


def acl(name):
    return {"ok": False, "error": "Command %s not allowed by ACL" % name}


def bad_args(key, command, cause):
    return "invalid args `%s` for command `%s`: %s" % (key, command, cause)


def missing(command, key):
    return bad_args(key, command, "command %s missing required key %s" % (command, key))


def bytes_payload(command, key):
    return bad_args(key, command,
                    "command %s expected a value for key %s but the IPC call used a bytes payload" % (command, key))


class Mismatch:
    """The JSON library's description of a value of the wrong kind, for one key."""

    def __init__(self, command, key, seen):
        self.prefix = bad_args(key, command, "")
        self.seen = seen

    def check(self, test, got):
        test.assertFalse(got["ok"], got)
        test.assertTrue(got["error"].startswith(self.prefix), got)
        cause = got["error"][len(self.prefix):]
        test.assertNotIn("missing required key", cause)
        test.assertNotIn("bytes payload", cause)
        test.assertRegex(cause, r"\b%s\b" % re.escape(self.seen))


# Arguments were read: whatever the body answers, it is no argument failure.
PROCEEDS = object()


def reports_with_host():
    return h._call("GET", "/__ctl/reports")


def recording_speech_tool(directory):
    """An spd-say that only writes its arguments down, one run per line."""
    log = os.path.join(directory, "spd-say.log")
    tool = os.path.join(directory, "spd-say")
    with open(tool, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % log)
    os.chmod(tool, stat.S_IRWXU)
    return log


# JS side of a case table: each entry [name, command, args]; args {"$bytes": kind} become bytes.
RUN_CASES_JS = """
const CASES = %s;
function argsOf(given) {
  if (given && typeof given === 'object' && !Array.isArray(given) && '$bytes' in given) {
    const backing = new Uint8Array([9, 8, 7, 1, 2, 3, 4, 5]);
    if (given.$bytes === 'arraybuffer') return backing.buffer;
    if (given.$bytes === 'empty') return new ArrayBuffer(0);
    return backing.subarray(2, 6);
  }
  return given;
}
async function runCases() {
  const out = {};
  for (const [name, cmd, given] of CASES) out[name] = await call(cmd, argsOf(given));
  return out;
}
"""


def cases_js(cases):
    return RUN_CASES_JS % json.dumps([[name, cmd, args] for name, cmd, args, _ in cases])


# Calls that every allowed caller gets answered by the command itself, and every refused one gets
# the ACL text for: own synchronous and asynchronous commands, a granted name without handler,
# a facility command and a granted command of a facility the build lacks.
GATE_PROBES = [
    ("own_sync", "tts_available", {}),
    ("own_async", "velmo_window_ctl", {"op": "no-such-op"}),
    ("no_handler", "orvi_set_options", {}),
    ("facility", "plugin:app|name", {}),
    ("no_facility", "plugin:tray|get_by_id", {"id": "x"}),
]

GATE_ALLOWED = {
    "own_async": {"ok": False, "error": "velmo_window_ctl: unknown op"},
    "no_handler": {"ok": False, "error": "Command orvi_set_options not found"},
    "facility": {"ok": True, "value": "Velmo-time-horlo"},
    "no_facility": {"ok": False, "error": "plugin tray not found"},
}


class ChannelTest(h.ShellTest):
    def gate_check(self, results, allowed, where):
        for name, command, _ in GATE_PROBES:
            with self.subTest(where=where, probe=name):
                got = results[name]
                if not allowed:
                    self.assertEqual(got, acl(command))
                elif name == "own_sync":
                    self.assertTrue(got["ok"], got)
                    self.assertIsInstance(got["value"], bool)
                else:
                    self.assertEqual(got, GATE_ALLOWED[name])


class Arguments(ChannelTest):
    def test_argument_failures_and_names_from_main_window(self):
        tools = tempfile.mkdtemp(prefix="velmo-e2e-tools-")
        self.addCleanup(shutil.rmtree, tools, True)
        speech_log = recording_speech_tool(tools)
        filename = "velmo-time-horlo-1.0.1.AppImage"
        cases = [
            # Required text: absent, null, another kind, arguments that are no object, bytes.
            ("speak_empty", "tts_speak", {}, missing("tts_speak", "text")),
            ("speak_null", "tts_speak", {"text": None}, Mismatch("tts_speak", "text", "null")),
            ("speak_number", "tts_speak", {"text": 5}, Mismatch("tts_speak", "text", "number")),
            ("speak_array", "tts_speak", ["hello"], missing("tts_speak", "text")),
            ("speak_string", "tts_speak", "hello", missing("tts_speak", "text")),
            ("speak_buffer", "tts_speak", {"$bytes": "arraybuffer"}, bytes_payload("tts_speak", "text")),
            ("speak_view", "tts_speak", {"$bytes": "view"}, bytes_payload("tts_speak", "text")),
            ("speak_no_bytes", "tts_speak", {"$bytes": "empty"}, bytes_payload("tts_speak", "text")),
            # Optional arguments of the wrong kind; nothing may be spoken.
            ("speak_rate", "tts_speak", {"text": "hi", "rate": "fast"}, Mismatch("tts_speak", "rate", "string")),
            ("speak_lang", "tts_speak", {"text": "hi", "lang": 7}, Mismatch("tts_speak", "lang", "number")),
            # Null optional arguments count as not given.
            ("speak_nulls", "tts_speak", {"text": "hi", "lang": None, "rate": None}, {"ok": True, "value": None}),
            ("total_null", "velmo_update_begin", {"filename": filename, "total": None}, PROCEEDS),
            # Counts: negative and fractional numbers are no counts; keys are read in order.
            ("total_negative", "velmo_update_begin", {"filename": filename, "total": -1},
             Mismatch("velmo_update_begin", "total", "number")),
            ("total_fraction", "velmo_update_begin", {"filename": filename, "total": 2.5},
             Mismatch("velmo_update_begin", "total", "number")),
            ("total_text", "velmo_update_begin", {"filename": filename, "total": "5"},
             Mismatch("velmo_update_begin", "total", "string")),
            ("total_before_name", "velmo_update_begin", {"total": -1}, missing("velmo_update_begin", "filename")),
            ("begin_bytes", "velmo_update_begin", {"$bytes": "view"}, bytes_payload("velmo_update_begin", "filename")),
            ("sorvan_total", "velmo_sorvan_begin", {"filename": "x.deb", "total": -3},
             Mismatch("velmo_sorvan_begin", "total", "number")),
            # Bytes fail optional arguments too.
            ("install_bytes", "velmo_sorvan_install", {"$bytes": "arraybuffer"},
             bytes_payload("velmo_sorvan_install", "kind")),
            # Asynchronous commands read every argument before the body: this close must not close.
            ("close_text_width", "velmo_window_ctl", {"op": "close", "width": "wide"},
             Mismatch("velmo_window_ctl", "width", "string")),
            ("close_bool_height", "velmo_window_ctl", {"op": "close", "width": 800, "height": True},
             Mismatch("velmo_window_ctl", "height", "boolean")),
            ("ctl_array", "velmo_window_ctl", ["close"], missing("velmo_window_ctl", "op")),
            ("ctl_bytes", "velmo_window_ctl", {"$bytes": "arraybuffer"}, bytes_payload("velmo_window_ctl", "op")),
            ("open_empty", "velmo_open_window", {}, missing("velmo_open_window", "url")),
            ("open_bad_label", "velmo_open_window", {"url": PLATFORM + "/chan/never", "label": 5},
             Mismatch("velmo_open_window", "label", "number")),
            ("mint_number", "velmo_signin_mint", {"access": 5}, Mismatch("velmo_signin_mint", "access", "number")),
            ("password_absent", "velmo_rd_set_password", [], missing("velmo_rd_set_password", "password")),
            # Commands without JSON arguments take whatever they are given.
            ("stop_buffer", "tts_stop", {"$bytes": "arraybuffer"}, {"ok": True, "value": None}),
            ("stop_array", "tts_stop", ["x"], {"ok": True, "value": None}),
            ("available_view", "tts_available", {"$bytes": "view"}, {"ok": True, "value": True}),
            ("available_string", "tts_available", "anything", {"ok": True, "value": True}),
            # Granted names without a handler, and a granted facility the build lacks.
            ("devtools", "orvi_devtools", {}, {"ok": False, "error": "Command orvi_devtools not found"}),
            ("private", "orvi_private_window", {}, {"ok": False, "error": "Command orvi_private_window not found"}),
            ("options", "orvi_set_options", {}, {"ok": False, "error": "Command orvi_set_options not found"}),
            ("tray", "plugin:tray|new", {}, {"ok": False, "error": "plugin tray not found"}),
            # Names are matched whole and exactly; what the table does not list is refused as sent.
            ("misspelt", "tts_speek", {"text": "hi"}, acl("tts_speek")),
            ("capitals", "TTS_AVAILABLE", {}, acl("TTS_AVAILABLE")),
            ("one_capital", "Velmo_window_ctl", {"op": "close"}, acl("Velmo_window_ctl")),
            ("trailing_blank", "tts_available ", {}, acl("tts_available ")),
            ("leading_blank", " tts_available", {}, acl(" tts_available")),
            ("short", "tts_availabl", {}, acl("tts_availabl")),
            ("longer", "tts_availablex", {}, acl("tts_availablex")),
            ("empty_name", "", {}, acl("")),
            ("nul_inside", "tts_available\u0000x", {}, acl("tts_available\u0000x")),
            ("set_title", "plugin:window|set_title", {"value": "owned"}, acl("plugin:window|set_title")),
            ("close_window", "plugin:window|close", {}, acl("plugin:window|close")),
            ("facility_case", "plugin:Window|title", {}, acl("plugin:Window|title")),
            ("new_webview", "plugin:webview|create_webview_window", {"label": "x"},
             acl("plugin:webview|create_webview_window")),
            ("title", "plugin:window|title", {}, {"ok": True, "value": "Hour Ledger"}),
        ]
        self.serve_panel(cases_js(cases) + """
            const results = await runCases();
            // Still the only window, and still shown, after the calls that must not have acted.
            const after = {windows: await call('plugin:window|get_all_windows'),
                           visible: await call('plugin:window|is_visible')};
            report({kind: 'cases', results, after});
        """)
        env = dict(ENGLISH, PATH=tools + ":" + os.environ.get("PATH", ""), TMPDIR=tools)
        shell = self.launch(env=env)
        got = h.wait_report(lambda r: r.get("kind") == "cases", timeout=30)
        for name, command, args, expected in cases:
            with self.subTest(case=name, command=command):
                result = got["results"][name]
                if isinstance(expected, Mismatch):
                    expected.check(self, result)
                elif expected is PROCEEDS:
                    self.assertFalse(not result["ok"] and result["error"].startswith("invalid args"), result)
                elif isinstance(expected, str):
                    self.assertEqual(result, {"ok": False, "error": expected})
                else:
                    self.assertEqual(result, expected)
        self.assertEqual(got["after"]["windows"], {"ok": True, "value": ["main"]})
        self.assertEqual(got["after"]["visible"], {"ok": True, "value": True})
        self.assertIsNone(shell.proc.poll())
        h.window_by_name("Hour Ledger")
        # Only the call with proper arguments spoke (at neutral rate, no language); the refused
        # tts_speak calls ran nothing, and tts_stop only cancelled.
        def runs():
            with open(speech_log) as f:
                return f.read().splitlines()
        h.wait_for(lambda: "-r 0 -- hi" in runs(), what="the spoken text")
        self.assertEqual(set(runs()), {"-C", "-r 0 -- hi"})
        self.assertEqual(runs().count("-r 0 -- hi"), 1)
        self.assertFalse(any(r["path"].startswith("/chan/never") for r in h.requests()))

    def test_events_reach_listeners_until_unlisten(self):
        payload = {"n": 1.5, "s": "دفتر \"q\" \\ </script> \u2028", "list": [1, None, True], "nested": {"k": "v"}}
        self.serve_panel("""
            const ev = window.__VELMO_SHELL__.event;
            const PAYLOAD = %s;
            const got = [];
            let release = null;
            // Events to one page arrive in the order emitted, so a barrier event marks "all delivered".
            const delivered = () => new Promise(r => { release = r; });
            const un1 = await ev.listen('velmo-e2e/a', e => got.push(['a1', e.event, e.payload]));
            const un2 = await ev.listen('velmo-e2e/a', e => got.push(['a2', e.event, e.payload]));
            await ev.listen('velmo-e2e/barrier', e => { got.push(['barrier', e.payload]); if (release) release(); });
            const emit = (event, payload) => call('plugin:event|emit', {event, payload});
            const answers = {};
            let wait = delivered();
            answers.emit = await emit('velmo-e2e/a', PAYLOAD);
            await emit('velmo-e2e/other', 'nobody listens');
            await emit('velmo-e2e/barrier', 1);
            await wait;
            answers.unlisten = await un1().then(v => ({ok: true, value: v === undefined ? null : v}),
                                                e => ({ok: false, error: String(e)}));
            wait = delivered();
            await emit('velmo-e2e/a', 'after-one-unlisten');
            answers.emitToMain = await call('plugin:event|emit_to', {target: 'main', event: 'velmo-e2e/a', payload: 'to-main'});
            answers.emitToNobody = await call('plugin:event|emit_to', {target: 'nobody', event: 'velmo-e2e/a', payload: 'to-nobody'});
            await emit('velmo-e2e/barrier', 2);
            await wait;
            await un2();
            wait = delivered();
            await emit('velmo-e2e/a', 'after-both-unlisten');
            await emit('velmo-e2e/barrier', 3);
            await wait;
            report({kind: 'events', got, answers});
        """ % json.dumps(payload).replace("</", "<\\/"))  # stays inside its script element
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "events")
        ok_null = {"ok": True, "value": None}
        self.assertEqual(got["answers"], {"emit": ok_null, "unlisten": ok_null, "emitToMain": ok_null,
                                          "emitToNobody": ok_null})
        self.assertEqual(got["got"], [
            ["a1", "velmo-e2e/a", payload], ["a2", "velmo-e2e/a", payload], ["barrier", 1],
            ["a2", "velmo-e2e/a", "after-one-unlisten"], ["a2", "velmo-e2e/a", "to-main"], ["barrier", 2],
            ["barrier", 3],
        ])

    def test_long_texts_reach_listeners_as_sent(self):
        # Texts this long travel beside the call's JSON text; what arrives must be what JSON would
        # have carried, whatever the characters.
        self.serve_panel("""
            const ev = window.__VELMO_SHELL__.event;
            const piece = 'دفتر "q" \\\\ <\\/script> \\u2028 \\u{1F600} \\0 plain ';
            // Whole pieces, then plain letters: no surrogate pair is cut in half.
            const long = (n) => piece.repeat(Math.floor(n / piece.length)) + 'x'.repeat(n % piece.length);
            const texts = {edge: long(65536), below: long(65535), big: long(3 << 20), pair: long(70000)};
            const got = [];
            let release = null;
            await ev.listen('velmo-e2e/long', e => { got.push(e.payload); if (release) release(); });
            const results = {};
            for (const [name, text] of Object.entries(texts)) {
              const arrived = new Promise(r => { release = r; });
              // With a second long text, under a key the command does not read: two beside one message.
              const args = {event: 'velmo-e2e/long', payload: text};
              if (name === 'pair') args.unread = texts.big;
              const answer = await call('plugin:event|emit', args);
              await arrived;
              results[name] = {answer, same: got[got.length - 1] === text, length: got[got.length - 1].length};
            }
            // A nested long text stays in the JSON text.
            const arrivedTwo = new Promise(r => { release = r; });
            results.nested = await call('plugin:event|emit', {event: 'velmo-e2e/long', payload: {s: texts.big}});
            await arrivedTwo;
            results.nestedSame = got[got.length - 1].s === texts.big;
            report({kind: 'long-texts', results});
        """)
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "long-texts", timeout=90)["results"]
        ok_null = {"ok": True, "value": None}
        for name, length in (("edge", 65536), ("below", 65535), ("big", 3 << 20), ("pair", 70000)):
            with self.subTest(text=name):
                self.assertEqual(got[name], {"answer": ok_null, "same": True, "length": length})
        self.assertEqual(got["nested"], ok_null)
        self.assertTrue(got["nestedSame"])


# One page for every origin: it runs the probes, reports, and sends the main window on to the next.
ORIGINS = [
    (PLATFORM, True),
    (h.origin_of(h.SECOND_HOST), True),
    (h.origin_of(h.SUB_HOST), True),  # any host one or more labels below the domain
    (h.origin_of(h.DEEP_HOST), True),
    (h.origin_of(h.DOMAIN), False),  # the bare domain itself
    (h.origin_of(h.LOOKALIKE_HOST), False),  # ends with the domain's text, no dot before it
    (h.origin_of(h.LOCALHOST), False),
    (h.origin_of(h.LOOPBACK_IP), False),
    (h.http_origin_of(h.SUB_HOST), False),
    (h.STANDIN_HTTP, False),  # http on the platform host
]

ORIGIN_PAGE_JS = """
const ORDER = %s;
const PROBES = %s;
const results = {};
for (const [name, cmd, args] of PROBES) results[name] = await call(cmd, args);
await report({kind: 'origin', origin: location.origin, results});
const next = ORDER[ORDER.indexOf(location.origin) + 1];
if (next) location.href = next + '/chan/origin';
"""


class Origins(ChannelTest):
    def test_calls_by_page_origin_in_main_window(self):
        js = ORIGIN_PAGE_JS % (json.dumps([o for o, _ in ORIGINS]), json.dumps(GATE_PROBES))
        self.serve_panel(js)
        h.route("/chan/origin", h.page(js))
        self.launch(env=ENGLISH)
        last = ORIGINS[-1][0]
        h.wait_report(lambda r: r.get("kind") == "origin" and r.get("origin") == last, timeout=40)
        seen = {r["origin"]: r["results"] for r in h.reports() if r.get("kind") == "origin"}
        for origin, allowed in ORIGINS:
            with self.subTest(origin=origin):
                self.assertIn(origin, seen)
                self.gate_check(seen[origin], allowed, origin)

    def test_foreign_page_gains_nothing_while_leaving_for_the_platform(self):
        # While a navigation to the platform is pending, the foreign page is still the one shown.
        h.route("/chan/slow", h.page("report({kind: 'arrived', origin: location.origin});"), delay_ms=4000)
        h.route("/chan/leaving", h.page("""
            const before = await call('plugin:app|name');
            location.href = '%s/chan/slow';
            // Keep calling while the platform page is still loading (it is held back for longer).
            const during = [];
            const until = Date.now() + 2500;
            while (Date.now() < until) {
              const got = await call('plugin:app|name');
              if (!during.length || JSON.stringify(got) !== JSON.stringify(during[during.length - 1])) during.push(got);
            }
            await report({kind: 'leaving', before, during});
        """ % PLATFORM))
        self.serve_panel("location.href = '%s/chan/leaving';" % h.origin_of(h.FOREIGN_HOST))
        self.launch(env=ENGLISH)
        got = h.wait_report(lambda r: r.get("kind") == "leaving", timeout=30)
        self.assertEqual(got["before"], acl("plugin:app|name"))
        self.assertEqual([r for r in got["during"] if r != acl("plugin:app|name")], [])
        h.wait_report(lambda r: r.get("kind") == "arrived", timeout=30)


# Second windows by label: (label given to velmo_open_window or None for its default, allowed).
WINDOWS = [
    (None, "velmo-game", False),
    ("Main", "Main", False),
    ("main-2", "main-2", False),
    ("my-private-x", "my-private-x", False),
    ("velmo-battle-1", "velmo-battle-1", True),
    ("velmo-battle-", "velmo-battle-", True),
    ("private-x", "private-x", True),
]

WINDOW_PAGE_JS = """
const label = new URLSearchParams(location.search).get('label');
const PROBES = %s;
const results = {};
for (const [name, cmd, args] of PROBES) results[name] = await call(cmd, args);
results.title = await call('plugin:window|title', {});
results.listen = await call('plugin:event|listen', {event: 'velmo-e2e/any'});
results.speak = await call('tts_speak', {});
results.open = await call('velmo_open_window', {url: location.origin + '/chan/never', label: 'private-from-' + label});
results.ready = await call('plugin:event|emit', {event: 'velmo-e2e/ready', payload: {label}});
report({kind: 'window', label, results});
"""


class WindowLabels(ChannelTest):
    def test_calls_by_window_label(self):
        opens = []
        for given, label, _ in WINDOWS:
            args = {"url": PLATFORM + "/chan/window?label=" + label}
            if given is not None:
                args["label"] = given
            opens.append(args)
        h.route("/chan/window", h.page(WINDOW_PAGE_JS % json.dumps(GATE_PROBES)))
        self.serve_panel("""
            await window.__VELMO_SHELL__.event.listen('velmo-e2e/ready',
                e => report({kind: 'ready', from: e.payload.label}));
            const opened = [];
            for (const args of %s) opened.push(await call('velmo_open_window', args));
            report({kind: 'opened', opened, windows: await call('plugin:window|get_all_windows')});
        """ % json.dumps(opens))
        self.launch(env=ENGLISH)
        opened = h.wait_report(lambda r: r.get("kind") == "opened", timeout=30)
        self.assertEqual(opened["opened"], [{"ok": True, "value": None}] * len(WINDOWS))
        labels = [label for _, label, _ in WINDOWS]
        self.assertTrue(opened["windows"]["ok"], opened)
        self.assertEqual(set(opened["windows"]["value"]), {"main", *labels})
        h.wait_for(lambda: {r.get("label") for r in h.reports() if r.get("kind") == "window"} >= set(labels),
                   timeout=40, what="a report from every second window")
        allowed_labels = [label for _, label, allowed in WINDOWS if allowed]
        h.wait_for(lambda: {r.get("from") for r in h.reports() if r.get("kind") == "ready"} >= set(allowed_labels),
                   timeout=20, what="events from the allowed windows")
        windows = {r["label"]: r["results"] for r in h.reports() if r.get("kind") == "window"}
        for _, label, allowed in WINDOWS:
            with self.subTest(label=label):
                results = windows[label]
                self.gate_check(results, allowed, label)
                if allowed:
                    self.assertEqual(results["title"], {"ok": True, "value": "ولمو"})
                    self.assertTrue(results["listen"]["ok"], results["listen"])
                    self.assertEqual(results["speak"], {"ok": False, "error": missing("tts_speak", "text")})
                    self.assertEqual(results["open"], {"ok": True, "value": None})
                    self.assertEqual(results["ready"], {"ok": True, "value": None})
                else:
                    self.assertEqual(results["title"], acl("plugin:window|title"))
                    self.assertEqual(results["listen"], acl("plugin:event|listen"))
                    self.assertEqual(results["speak"], acl("tts_speak"))
                    self.assertEqual(results["open"], acl("velmo_open_window"))
                    self.assertEqual(results["ready"], acl("plugin:event|emit"))
        ready_from = {r.get("from") for r in h.reports() if r.get("kind") == "ready"}
        self.assertEqual(ready_from, set(allowed_labels))


HOSTILE_FRAME_JS = """
const GUESSES = %s;
const seen = {
  api: typeof window.__VELMO_SHELL__,
  internals: typeof window.__VELMO_SHELL_INTERNALS__,
  hasHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shellIpc),
};
try { seen.topApi = typeof window.top.__VELMO_SHELL__; } catch (e) { seen.topApi = 'blocked'; }
const outcomes = {};
const attempts = [
  ['close', 'velmo_window_ctl', {op: 'close'}],
  ['open', 'velmo_open_window', {url: '%s/chan/evil', label: 'private-evil'}],
  ['name', 'plugin:app|name', {}],
  ['title', 'plugin:window|set_title', {value: 'owned'}],
];
if (seen.hasHandler) {
  const raw = window.webkit.messageHandlers.shellIpc;
  const messages = [];
  // The channel's own message shape: key, kind, the command's length, ':', command, body.
  const shaped = (key, kind, cmd, body) => key + kind + cmd.length + ':' + cmd + body;
  for (const [what, cmd, args] of attempts) {
    messages.push(['nokey-' + what, shaped('', 'j', cmd, JSON.stringify(args))]);
    messages.push(['nokey-bytes-' + what, shaped('', 'b', cmd, 'AAEC')]);
    for (let i = 0; i < GUESSES.length; i++) messages.push(['guess' + i + '-' + what, shaped(GUESSES[i], 'j', cmd, JSON.stringify(args))]);
    messages.push(['number-' + what, 0]);
    messages.push(['object-' + what, {k: {toString: () => GUESSES[0]}, c: cmd, j: JSON.stringify(args)}]);
  }
  messages.push(['bare-name', 'velmo_window_ctl']);
  for (const [name, message] of messages) {
    outcomes[name] = 'pending';
    try {
      raw.postMessage(message).then(v => { outcomes[name] = 'resolved:' + JSON.stringify(v); },
                                    e => { outcomes[name] = 'rejected:' + String(e); });
    } catch (e) { outcomes[name] = 'threw:' + String(e); }
  }
}
window.addEventListener('message', e => {
  if (e.data && e.data.type === 'hostile-check') report({kind: 'hostile', seen, outcomes});
});
window.parent.postMessage({type: 'hostile-posted'}, '*');
"""

HOSTILE_TOP_JS = """
window.addEventListener('message', async e => {
  if (!e.data || e.data.type !== 'hostile-posted') return;
  // Answers to this page come after anything the shell would have answered the frame before it.
  const barrier = await call('velmo_window_ctl', {op: 'no-such-op'});
  await new Promise(r => setTimeout(r, 1000));
  const windows = await call('plugin:window|get_all_windows');
  const visible = await call('plugin:window|is_visible');
  const title = await call('plugin:window|title');
  await report({kind: 'top', barrier, windows, visible, title});
  e.source.postMessage({type: 'hostile-check'}, '*');
});
const frame = document.createElement('iframe');
frame.src = '%s/chan/hostile';
document.body.appendChild(frame);
"""


class Subframes(ChannelTest):
    def test_cross_origin_subframe_reaches_nothing(self):
        guesses = ["", "0" * 32, "f" * 32, "undefined", "null", "{{KEY}}", "3b1f0c9a7d2e4f6a8b9c0d1e2f3a4b5c"]
        h.route("/chan/hostile", h.page(HOSTILE_FRAME_JS % (json.dumps(guesses), PLATFORM)))
        self.serve_panel(HOSTILE_TOP_JS % FOREIGN_FRAME)
        shell = self.launch(env=ENGLISH)
        top = h.wait_report(lambda r: r.get("kind") == "top", timeout=30)
        self.assertEqual(top["barrier"], {"ok": False, "error": "velmo_window_ctl: unknown op"})
        self.assertEqual(top["windows"], {"ok": True, "value": ["main"]})
        self.assertEqual(top["visible"], {"ok": True, "value": True})
        self.assertEqual(top["title"], {"ok": True, "value": "Hour Ledger"})
        h.wait_report(lambda r: r.get("kind") == "hostile")
        hostile = [r for r in reports_with_host() if r["report"].get("kind") == "hostile"]
        self.assertEqual(len(hostile), 1)
        self.assertEqual(hostile[0]["host"], "%s:%d" % (h.LOOPBACK_IP, h.PORT))  # really sent by the cross-origin frame
        got = hostile[0]["report"]
        self.assertEqual(got["seen"]["api"], "undefined")
        self.assertEqual(got["seen"]["internals"], "undefined")
        self.assertEqual(got["seen"]["topApi"], "blocked")
        if got["seen"]["hasHandler"]:
            self.assertTrue(got["outcomes"])
            self.assertEqual({k: v for k, v in got["outcomes"].items() if v != "pending"}, {})
            self.assertIn("key", shell.stderr())
        self.assertFalse(any(r["path"].startswith("/chan/evil") for r in h.requests()))
        self.assertIsNone(shell.proc.poll())
        errors = shell.stderr()
        for guess in guesses:
            if len(guess) >= 8:
                self.assertNotIn(guess, errors)


if __name__ == "__main__":
    h.main()
