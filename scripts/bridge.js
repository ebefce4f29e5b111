// Velmo desktop bridge. Injected into the main frame of every window before the page's own
// scripts; the shell puts window.__VL_PANEL_URL (and, in the main window,
// window.__VL_BOOT_LANG) in front of it.

// Speech bridge: panel pages speak the velmo.tts.* protocol with their parent frame; in a
// top-level window that parent is the window itself, so the bridge answers here and
// speaks through the shell's speech commands.
(function () {
  "use strict";
  if (window.__VELMO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__VELMO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__VELMO_DESKTOP__ = true;

  // Filled in by the shell from its build setting.
  var PLATFORM_DOMAIN = /*@PLATFORM_DOMAIN@*/"";
  var MAX_TEXT = 400;
  // Captured before any page script can replace them.
  var P = Promise;
  var URLCtor = URL;

  // The document's own origin: "null" for a sandboxed page even when its address is https.
  var OWN_ORIGIN = typeof window.origin === "string" ? window.origin : String(window.location.origin);

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // The shell's page-side invoke function, looked up at every call: the shell's own page
  // script may run before or after this one.
  function invoke(cmd, args) {
    try {
      var api = window.__VELMO_SHELL__;
      if (api && api.core && typeof api.core.invoke === "function") {
        return api.core.invoke(cmd, args);
      }
      var internals = window.__VELMO_SHELL_INTERNALS__;
      if (internals && typeof internals.invoke === "function") {
        return internals.invoke(cmd, args);
      }
    } catch (e) {
      return null;
    }
    return null;
  }

  function isThenable(value) {
    return !!value && (typeof value === "object" || typeof value === "function") &&
      typeof value.then === "function";
  }

  // Fire and forget: a failing command is not the page's concern.
  function invokeQuietly(cmd, args) {
    var pending = invoke(cmd, args);
    if (isThenable(pending)) {
      try {
        pending.then(null, function () {});
      } catch (e) {
        // nothing to report
      }
    }
  }

  function isTrustedOrigin(origin) {
    if (typeof origin !== "string") return false;
    if (origin === OWN_ORIGIN) return true;
    var host;
    try {
      host = new URLCtor(origin).hostname;
    } catch (e) {
      return false;
    }
    if (host === "localhost" || host === "127.0.0.1") return true;
    if (!PLATFORM_DOMAIN) return false;
    if (host === PLATFORM_DOMAIN) return true;
    var suffix = "." + PLATFORM_DOMAIN;
    return host.length > suffix.length && host.slice(host.length - suffix.length) === suffix;
  }

  // Asks the shell once per page load whether native speech exists. While that first
  // question is open, the answer is the current (false) value.
  function probeNativeTts() {
    if (nativeTtsProbed) return P.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke("tts_available", {});
    if (!isThenable(pending)) {
      nativeTtsAvailable = false;
      return P.resolve(false);
    }
    return P.resolve(pending).then(function (answer) {
      nativeTtsAvailable = !!answer;
      return nativeTtsAvailable;
    }, function () {
      nativeTtsAvailable = false;
      return false;
    });
  }

  function cutText(value) {
    if (typeof value !== "string") return "";
    var text = value.slice(0, MAX_TEXT);
    // Never leave half of a surrogate pair at the cut: the shell could not read it.
    var last = text.charCodeAt(text.length - 1);
    if (text.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) text = text.slice(0, -1);
    return text.trim();
  }

  function speak(data) {
    var text = cutText(data.text);
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
    var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts().then(function (available) {
      if (available) invokeQuietly("tts_speak", { text: text, lang: lang, rate: rate });
    });
  }

  function stop() {
    if (nativeTtsAvailable) invokeQuietly("tts_stop", {});
  }

  function ping(event) {
    var source = event.source || window;
    var targetOrigin = event.origin === "null" ? "*" : event.origin;
    probeNativeTts().then(function (available) {
      if (!available) return;
      try {
        source.postMessage({ type: "velmo.tts.pong" }, targetOrigin);
      } catch (e) {
        // the asking frame is gone or refuses the message
      }
    });
  }

  window.addEventListener("message", function (event) {
    try {
      var data = event.data;
      if (!data || typeof data.type !== "string" || data.type.indexOf("velmo.tts.") !== 0) return;
      if (!isTrustedOrigin(event.origin)) return;
      if (data.type === "velmo.tts.speak") speak(data);
      else if (data.type === "velmo.tts.stop") stop();
      else if (data.type === "velmo.tts.ping") ping(event);
    } catch (e) {
      // a broken message never breaks the page
    }
  });
})();

// Launcher scope guard: the platform's host root is the launcher of the whole platform.
// When the top frame lands there (or on a page the launcher opened), send it back to the
// window's own panel, at most a few times in a row.
(function () {
  "use strict";
  if (window.__VL_SCOPE_GUARD__) return;
  window.__VL_SCOPE_GUARD__ = true;

  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "velmo_sso", "signin", "login", "ticket"];
  var BROWSER_PANEL = "/app/browser";
  var BOUNCE_KEY = "velmo.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var MAX_BOUNCES = 3;
  var MAX_ADDRESS_BOUNCES = 2;
  var URLCtor = URL;

  function isLauncherEntry(path) {
    return path === "" || path === "/" || path === "/index.html" || path === "/index.htm" ||
      path === "/home";
  }

  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  // The address to go back to, or "" to leave the page alone. No side effects.
  function scopeTarget(start, here, referrer) {
    var startUrl;
    var hereUrl;
    try {
      startUrl = new URLCtor(String(start));
      hereUrl = new URLCtor(String(here));
    } catch (e) {
      return "";
    }
    if (!sameOrigin(startUrl, hereUrl)) return "";
    var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
    if (!panel) return "";
    var ownPath = "/app/" + panel[1];
    if (ownPath === BROWSER_PANEL) return "";
    var path = hereUrl.pathname;
    if (path === ownPath || path.indexOf(ownPath + "/") === 0) return "";
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(path)) return startUrl.href;
    if (referrer) {
      var referrerUrl = null;
      try {
        referrerUrl = new URLCtor(String(referrer));
      } catch (e) {
        referrerUrl = null;
      }
      if (referrerUrl && sameOrigin(referrerUrl, startUrl) && isLauncherEntry(referrerUrl.pathname)) {
        return startUrl.href;
      }
    }
    return "";
  }

  // A pair's name as the query reads it ("+" is a space, escapes decoded, a bad escape kept).
  function pairName(pair) {
    var name = pair.split("=")[0].replace(/\+/g, " ");
    try {
      return decodeURIComponent(name);
    } catch (e) {
      return name;
    }
  }

  // The address with its `vlb` pair set to count: the first such pair replaced where it stands,
  // any others dropped, or one appended. Done on the query text, so that every other pair stays
  // byte for byte as it was (searchParams would write them all again in its own form).
  function withBounceCount(address, count) {
    var url = new URLCtor(address);
    var query = url.search ? url.search.slice(1) : "";
    var pairs = query ? query.split("&") : [];
    var kept = [];
    var placed = false;
    for (var i = 0; i < pairs.length; i++) {
      if (pairName(pairs[i]) !== "vlb") {
        kept.push(pairs[i]);
      } else if (!placed) {
        kept.push("vlb=" + count);
        placed = true;
      }
    }
    if (!placed) kept.push("vlb=" + count);
    url.search = "?" + kept.join("&");
    return url.href;
  }

  window.__vlScopeTarget = scopeTarget;

  try {
    if (window.top !== window) return;
    var start = window.__VL_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = document.referrer ? String(document.referrer) : "";
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var count = 0;
    try {
      var storage = window.sessionStorage;
      var raw = storage.getItem(BOUNCE_KEY);
      if (raw !== null) {
        var record = JSON.parse(raw);
        if (record && typeof record === "object" && typeof record.t === "number" &&
            Date.now() - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") {
          count = record.n | 0;
        }
      }
      if (count >= MAX_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: Date.now() }));
    } catch (e) {
      // No usable session storage: count the bounces in the address instead.
      var carried = /[?&]vlb=(\d+)/.exec(here);
      var bounces = carried ? Number(carried[1]) | 0 : 0;
      if (bounces >= MAX_ADDRESS_BOUNCES) return;
      try {
        window.location.replace(withBounceCount(target, bounces + 1));
      } catch (e2) {
        // leave the page where it is
      }
      return;
    }
    window.location.replace(target);
  } catch (e) {
    // the guard never breaks a page
  }
})();

// Catalogue install bridge: the platform's catalogue page asks, through window messages, for
// packages to be downloaded, installed, listed and started. The page's own fetch (with its
// credentials) reads the download; the bytes go to the shell in base64 chunks.
(function () {
  "use strict";
  var PLATFORM_DOMAIN = /*@PLATFORM_DOMAIN@*/"";
  var PROGRESS_MS = 500;
  var FLUSH_BYTES = 2 << 20;
  var B64_SLICE = 0x8000;
  var SIZE_TOLERANCE = 4096;
  var DEFAULT_EXTENSION = ".exe";
  var ACTIVATION_PATH = /^\/app\/sorvan-desktop(\/|$)/;

  var path;
  try {
    path = String(window.location.pathname);
  } catch (e) {
    return;
  }
  if (!ACTIVATION_PATH.test(path)) return;
  if (!window.__VELMO_SHELL__ && !window.__VELMO_SHELL_INTERNALS__) return;

  // Captured before any page script can replace them.
  var P = Promise;
  var URLCtor = URL;
  var fetchFn = window.fetch;
  var Abort = typeof AbortController === "function" ? AbortController : null;
  var encode = window.btoa;
  var fromCharCode = String.fromCharCode;
  var now = Date.now;

  var ORIGIN = String(window.location.origin);
  // https, then any labels, then the platform domain and "/": a port or another host fails.
  var VELMO_ADDRESS = PLATFORM_DOMAIN ?
    new RegExp("^https:\\/\\/([a-z0-9-]+\\.)*" + PLATFORM_DOMAIN.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&") +
      "\\/", "i") : null;
  var NOT_VELMO = "not a Velmo address";
  var jobs = Object.create(null);

  // The one test of a download address: the address asked for and the address answered from.
  function isVelmoAddress(address) {
    return !!VELMO_ADDRESS && VELMO_ADDRESS.test(address);
  }

  function given(value) {
    return value !== undefined && value !== null;
  }

  function inv(cmd, args) {
    try {
      var api = window.__VELMO_SHELL__;
      if (api && api.core && typeof api.core.invoke === "function") return api.core.invoke(cmd, args || {});
      var internals = window.__VELMO_SHELL_INTERNALS__;
      if (internals && typeof internals.invoke === "function") return internals.invoke(cmd, args || {});
    } catch (e) {
      return P.reject(e);
    }
    return P.reject(new Error("no shell"));
  }

  function reply(fields) {
    var message = { velmoSorvanReply: 1 };
    for (var name in fields) {
      if (Object.prototype.hasOwnProperty.call(fields, name)) message[name] = fields[name];
    }
    try {
      window.postMessage(message, ORIGIN);
    } catch (e) {
      // a page without a usable origin hears nothing
    }
  }

  function b64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += B64_SLICE) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE));
    }
    return encode.call(window, text);
  }

  function reasonOf(failure) {
    if (failure !== null && typeof failure === "object" && typeof failure.message === "string") {
      return failure.message;
    }
    return String(failure);
  }

  // The address's last segment, percent-decoded; the key names a download without one.
  function fileNameOf(address, key) {
    var query = address.indexOf("?");
    var base = query >= 0 ? address.slice(0, query) : address;
    var name = base.slice(base.lastIndexOf("/") + 1);
    if (!name) name = key + DEFAULT_EXTENSION;
    return decodeURIComponent(name);
  }

  // Closes a body that will not be read.
  function dropBody(response) {
    try {
      if (response.body && typeof response.body.cancel === "function") {
        P.resolve(response.body.cancel()).then(null, function () {});
      }
    } catch (e) {
      // already closed
    }
  }

  async function install(m) {
    var key = m.key;
    var address = m.url === undefined || m.url === null ? "" : String(m.url);
    try {
      address = new URLCtor(address, window.location.href).href;
    } catch (e) {
      // left as given; the address check decides
    }
    m.url = address;
    if (!isVelmoAddress(address)) {
      reply({ op: "state", key: key, state: "failed", reason: NOT_VELMO });
      return;
    }
    var job = { cancelled: false, ac: Abort ? new Abort() : null };
    jobs[key] = job;
    // Only a job that has reached the network may have touched the slot.
    var fetched = false;
    try {
      var fileName = fileNameOf(address, key);
      reply({ op: "state", key: key, state: "downloading" });
      fetched = true;
      // Redirects are followed (the page cannot see where a manual one points) and the bytes are
      // taken only from a final address that passes the same test as the one asked for.
      var options = { credentials: "include", redirect: "follow" };
      if (job.ac) options.signal = job.ac.signal;
      var response = await fetchFn.call(window, address, options);
      if (!isVelmoAddress(String(response.url))) {
        dropBody(response);
        throw new Error(NOT_VELMO);
      }
      if (!response.ok || !response.body) throw new Error("download " + response.status);
      var last = now();
      // The catalogue's size goes to the shell as given: begin refuses what is not a count.
      var length = Number(response.headers.get("Content-Length"));
      var expected = length > 0 ? length : given(m.size) ? m.size : 0;
      await inv("velmo_sorvan_begin", { filename: fileName, total: expected === 0 ? null : expected });

      var reader = response.body.getReader();
      var pieces = [];
      var buffered = 0;
      var received = 0;
      var lastReceived = 0;
      var flush = async function () {
        if (pieces.length === 0) return;
        var all = new Uint8Array(buffered);
        var at = 0;
        for (var i = 0; i < pieces.length; i++) {
          all.set(pieces[i], at);
          at += pieces[i].length;
        }
        pieces = [];
        buffered = 0;
        await inv("velmo_sorvan_chunk", { data: b64(all) });
      };
      for (;;) {
        var step = await reader.read();
        if (job.cancelled) throw new Error("cancelled");
        if (step.done) {
          await flush();
          break;
        }
        var bytes = step.value;
        pieces.push(bytes);
        buffered += bytes.length;
        received += bytes.length;
        var t = now();
        if (t - last >= PROGRESS_MS) {
          reply({ op: "progress", key: key, received: received, total: expected,
                  rate: (received - lastReceived) * 1000 / (t - last) });
          last = t;
          lastReceived = received;
        }
        if (buffered >= FLUSH_BYTES) await flush();
      }

      reply({ op: "progress", key: key, received: received, total: expected || received, rate: 0 });
      reply({ op: "state", key: key, state: "verifying" });
      if (given(m.size) && m.size !== 0 && Math.abs(m.size - received) > SIZE_TOLERANCE) {
        throw new Error("size differs from the catalogue");
      }
      reply({ op: "state", key: key, state: "installing" });
      var kind = m.kind === undefined || m.kind === null || m.kind === "" ? null : m.kind;
      var answer = await inv("velmo_sorvan_install", { kind: kind });
      delete jobs[key];
      if (answer && answer.exit === 0) {
        reply({ op: "state", key: key, state: "installed",
                path: answer.path === undefined || answer.path === null ? "" : answer.path });
      } else {
        var exit = answer && answer.exit !== undefined && answer.exit !== null ? answer.exit : "?";
        reply({ op: "state", key: key, state: "failed", reason: "installer exit " + exit });
      }
    } catch (failure) {
      var cancelled = job.cancelled;
      delete jobs[key];
      if (fetched) {
        try {
          await inv("velmo_sorvan_cancel", {});
        } catch (e) {
          // the slot is the shell's; nothing more to do here
        }
      }
      reply({ op: "state", key: key, state: cancelled ? "cancelled" : "failed", reason: reasonOf(failure) });
    }
  }

  function launch(data) {
    var id = data.id;
    var target = data.path === undefined || data.path === null ? "" : String(data.path);
    inv("velmo_sorvan_launch", { path: target }).then(function () {
      reply({ op: "launched", id: id });
    }, function (failure) {
      reply({ op: "launched", id: id, error: String(failure) });
    });
  }

  function listInstalled(data) {
    var id = data.id;
    inv("velmo_sorvan_installed", {}).then(function (apps) {
      reply({ op: "installed", id: id, apps: Array.isArray(apps) ? apps : [] });
    }, function () {
      reply({ op: "installed", id: id, apps: [] });
    });
  }

  function cancel(key) {
    if (!(key in jobs)) return;
    var job = jobs[key];
    job.cancelled = true;
    try {
      if (job.ac) job.ac.abort();
    } catch (e) {
      // the fetch has already ended
    }
  }

  window.addEventListener("message", function (event) {
    try {
      if (event.source !== window) return;
      var data = event.data;
      if (data === undefined || data === null || data.velmoSorvan !== 1) return;
      switch (data.op) {
        case "hello":
          reply({ op: "hello", ok: true });
          break;
        case "installed":
          listInstalled(data);
          break;
        case "launch":
          launch(data);
          break;
        case "cancel":
          cancel(data.key);
          break;
        case "install":
          install(data);
          break;
        default:
          break;
      }
    } catch (e) {
      // a broken message never breaks the page
    }
  });
  reply({ op: "hello", ok: true });
})();
