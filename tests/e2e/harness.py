"""End-to-end rig: the real shell binary under Xvfb against the loopback stand-in platform.

Runs inside tests/run-sandboxed.sh, which provides DISPLAY, a session bus with a keyring,
the trusted test authority and the stand-in (VELMO_STANDIN_URL).
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

SHELL_BIN = os.environ.get("VELMO_SHELL_BIN", "")
# The build's platform origin, domain and second host (tools/test-settings.cmake); the sandbox's
# stand-in serves that origin.
ORIGIN = (os.environ.get("VELMO_TEST_ORIGIN") or os.environ.get("VELMO_STANDIN_URL")
          or "https://www.velmo.localhost:47443")
PLATFORM_HOST = urllib.parse.urlsplit(ORIGIN).hostname
DOMAIN = os.environ.get("VELMO_TEST_DOMAIN", PLATFORM_HOST.split(".", 1)[-1])
SECOND_HOST = os.environ.get("VELMO_TEST_SECOND_HOST", "app." + DOMAIN)
STANDIN = os.environ.get("VELMO_STANDIN_URL", ORIGIN)
PORT = urllib.parse.urlsplit(ORIGIN).port or 443
STANDIN_HTTP = os.environ.get("VELMO_STANDIN_HTTP_URL", "http://%s:%d" % (PLATFORM_HOST, PORT + 1))
HTTP_PORT = urllib.parse.urlsplit(STANDIN_HTTP).port or 80
# The stand-in's listener on port 443 under the platform domain (the catalogue bridge fetches only
# portless addresses of the domain).
DOWNLOADS = os.environ.get("VELMO_STANDIN_DOWNLOADS_URL", "https://dl." + DOMAIN)
PANEL_PATH = "/app/time-horlo"
PANEL_ADDRESS = ORIGIN + PANEL_PATH + "?standalone=1&sv=1.0.0.9"

# Further host names that reach the stand-in in the sandbox (tests/run-sandboxed.sh lists the
# same ones). Hosts below the domain are granted every command, the bare domain is not; the
# others are foreign to the platform, and localhost is trusted by the speech bridge on its own.
SUB_HOST = "sub." + DOMAIN  # one label below the domain
DEEP_HOST = "deep.sub." + DOMAIN  # two labels below the domain
LOOKALIKE_HOST = "not" + DOMAIN  # ends with the domain's text, without the dot before it
LOCALHOST = "localhost"
LOCAL_SUB_HOST = "sub.localhost"  # below localhost, yet not localhost itself
LOCAL_LOOKALIKE_HOST = "notlocalhost"
LOOPBACK_IP = "127.0.0.1"
FOREIGN_HOST = LOOKALIKE_HOST  # a host the platform has nothing to do with
_SANDBOX_HOSTS = os.environ.get("VELMO_TEST_HOSTS", "").split()

_ctx = ssl.create_default_context()


def _known(host):
    if _SANDBOX_HOSTS and host != LOOPBACK_IP and host.lower() not in _SANDBOX_HOSTS:
        raise AssertionError("%s does not reach the stand-in: add it to tests/run-sandboxed.sh" % host)
    return host


def origin_of(host):
    """The stand-in's https origin under another host name (all reach loopback in the sandbox)."""
    return "https://%s:%d" % (_known(host), PORT)


def http_origin_of(host):
    """The stand-in's plain http origin under a host name."""
    return "http://%s:%d" % (_known(host), HTTP_PORT)


def _call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(STANDIN + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, context=_ctx, timeout=10) as resp:
        text = resp.read().decode()
        return json.loads(text) if text else None


def reset():
    _call("POST", "/__ctl/reset", {})


def route(path, body="", status=200, headers=None, **extra):
    spec = {"path": path, "status": status, "body": body, "headers": headers or {}}
    spec.update(extra)
    _call("POST", "/__ctl/route", spec)


def requests():
    return _call("GET", "/__ctl/requests")


def reports():
    return [r["report"] for r in _call("GET", "/__ctl/reports")]


def listen(tls=True):
    """The port of the stand-in's extra listener (same routes and records), opened on first use."""
    return _call("POST", "/__ctl/listen", {"tls": tls})["port"]


def listen_downloads(timeout=180.0):
    """Opens the stand-in's listener behind DOWNLOADS (port 443, which every sandbox on the host
    shares: waits while another holds it); answers a function that closes it again."""
    port = urllib.parse.urlsplit(DOWNLOADS).port or 443
    deadline = time.monotonic() + timeout
    while True:
        answer = _call("POST", "/__ctl/listen", {"port": port})
        if "error" not in answer:
            return lambda: _call("POST", "/__ctl/unlisten", {"port": port})
        if time.monotonic() > deadline:
            raise AssertionError("port %d stayed taken: %s" % (port, answer["error"]))
        time.sleep(0.5)


def free_port():
    """A loopback port that nothing listens on right now, for a server that must be told its port."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Script for test pages: report(obj) posts what the page saw back to the stand-in.
REPORT_JS = """
<script>
window.report = function (obj) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify(obj), keepalive: true}).catch(function () {});
};
window.shell = function () { return window.__VELMO_SHELL__ && window.__VELMO_SHELL__.core; };
window.call = function (cmd, args) {
  return window.__VELMO_SHELL__.core.invoke(cmd, args).then(
    function (v) { return {ok: true, value: v === undefined ? null : v}; },
    function (e) { return {ok: false, error: typeof e === 'string' ? e : String(e)}; });
};
</script>
"""


def recording_program(path, log, name=None, status=0):
    """A program at `path` that writes down its run (its `name` first, when given, then its
    arguments) as one record of `log`, and ends with `status`. recorded(log) reads them back."""
    first = "printf '%%s\\037' '%s'; " % name if name else ""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n{ %sfor a in \"$@\"; do printf '%%s\\037' \"$a\"; done; printf '\\036'; }"
                " >> '%s'\nexit %d\n" % (first, log, status))
    os.chmod(path, 0o700)


def recorded(log):
    """The runs written down by recording programs: one list of fields a run."""
    try:
        with open(log, "rb") as f:
            text = f.read().decode()
    except FileNotFoundError:
        return []
    return [rec.split("\x1f")[:-1] for rec in text.split("\x1e")[:-1]]


def set_aside_in(path, directory, name):
    """Whether `path` is where an install sets a download aside: a fresh ".install-" directory of
    the download directory, under the download's own name."""
    holder = os.path.dirname(path)
    return (os.path.basename(path) == name and os.path.dirname(holder) == directory
            and os.path.basename(holder).startswith(".install-"))


def page(body_js, title="test page", head=""):
    """A test page whose script `body_js` runs after load with report() and call() available."""
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>%s%s</head>"
            "<body><script>\n(async function(){ try {\n%s\n} catch (e) { report({error: String(e)}); } })();\n"
            "</script></body></html>") % (title, REPORT_JS, head, body_js)


def wait_for(predicate, timeout=45.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


def wait_report(match, timeout=45.0):
    """The first report for which match(report) is true."""
    def find():
        for r in reports():
            if isinstance(r, dict) and match(r):
                return r
        return None
    return wait_for(find, timeout, what="a page report")


class Shell:
    """One run of the shell binary."""

    def __init__(self, args=(), env=None, home=None, binary=None):
        self.dir = tempfile.mkdtemp(prefix="velmo-e2e-")
        self.stdout_path = os.path.join(self.dir, "stdout")
        self.stderr_path = os.path.join(self.dir, "stderr")
        self.final_stderr = None
        full_env = dict(os.environ)
        full_env.setdefault("VELMO_SHARED_SIGNIN", "0")
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        if home:
            full_env["HOME"] = home
        self.env = full_env
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([binary or SHELL_BIN, *args], env=full_env, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, start_new_session=True)

    def stderr(self):
        if self.final_stderr is not None:
            return self.final_stderr
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def windows(self):
        """X window ids of this process's top-level windows."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                             capture_output=True, text=True).stdout
        return [w for w in out.split() if w]

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.final_stderr is None:
            self.final_stderr = self.stderr()
        shutil.rmtree(self.dir, ignore_errors=True)


def shell_processes(binary=None):
    """Pids of the running processes whose executable is the shell binary."""
    target = os.path.realpath(binary or SHELL_BIN)
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % name) == target:
                pids.append(int(name))
        except OSError:
            pass
    return sorted(pids)


def end_process(pid):
    """Ends a process that a test's shell started (not our child, so it cannot be waited for)."""
    def gone():
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except FileNotFoundError:
            return True
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
            wait_for(gone, 10, what="process %d to end" % pid)
            return
        except ProcessLookupError:
            return
        except AssertionError:
            continue


def cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode(errors="surrogateescape") for a in f.read().split(b"\0")[:-1]]


class _WebSocket:
    """Just enough of a WebSocket client for the inspector: text frames, client side."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self._recv()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise AssertionError("inspector refused the socket: %r" % head)

    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise AssertionError("inspector closed the socket")
        return data

    def _take(self, n):
        while len(self.buf) < n:
            self.buf += self._recv()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, text):
        data, mask = text.encode(), os.urandom(4)
        n = len(data)
        if n < 126:
            head = bytes([0x81, 0x80 | n])
        elif n < 65536:
            head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
        else:
            head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7f
            if n == 126:
                (n,) = struct.unpack(">H", self._take(2))
            elif n == 127:
                (n,) = struct.unpack(">Q", self._take(8))
            mask = self._take(4) if b1 & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if b0 & 0x0f == 8:
                raise AssertionError("inspector closed the socket")
            if b0 & 0x0f in (9, 10):
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message.decode())

    def close(self):
        self.sock.close()


class Inspector:
    """WebKit's remote inspector of one shell run, started with env=inspector.env: runs code in
    the main frame of a page as if the page itself ran it, for pages whose code a test cannot write."""

    def __init__(self):
        self.port = free_port()
        self.env = {"WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % self.port}

    def _targets(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=10) as resp:
                html = resp.read().decode()
        except OSError:
            return []
        return re.findall(r'class="targeturl">([^<]*)</div>.*?/socket/([^\']*)\'', html)

    def evaluate(self, address, js, timeout=45.0):
        """The value of the async function body `js`, run in the page that shows `address`."""
        paths = wait_for(lambda: [p for url, p in self._targets() if url == address], timeout,
                         what="an inspectable page at %s" % address)
        ws = _WebSocket(self.port, "/socket/" + paths[0])
        try:
            target = None
            while target is None:
                event = ws.receive()
                if event.get("method") == "Target.targetCreated":
                    target = event["params"]["targetInfo"]["targetId"]
            answer = self._send(ws, target, 1, "Runtime.evaluate",
                                {"expression": "(async () => {\n%s\n})()" % js, "returnByValue": False})
            answer = self._send(ws, target, 2, "Runtime.awaitPromise",
                                {"promiseObjectId": answer["result"]["objectId"], "returnByValue": True})
            if answer.get("wasThrown"):
                raise AssertionError("the page threw: %r" % answer["result"])
            return answer["result"].get("value")
        finally:
            ws.close()

    @staticmethod
    def _send(ws, target, n, method, params):
        inner = json.dumps({"id": n, "method": method, "params": params})
        ws.send(json.dumps({"id": n, "method": "Target.sendMessageToTarget",
                            "params": {"targetId": target, "message": inner}}))
        while True:
            event = ws.receive()
            if event.get("method") == "Target.dispatchMessageFromTarget":
                message = json.loads(event["params"]["message"])
                if message.get("id") == n:
                    if "error" in message:
                        raise AssertionError("inspector: %r" % message["error"])
                    return message["result"]


def window_state(window_id):
    out = subprocess.run(["xprop", "-id", window_id, "_NET_WM_STATE", "WM_NAME", "_NET_WM_NAME"],
                         capture_output=True, text=True).stdout
    return out


def window_geometry(window_id):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def window_name(window_id):
    out = subprocess.run(["xprop", "-id", window_id, "-notype", "_NET_WM_NAME"], capture_output=True).stdout
    text = out.decode("utf-8", errors="replace")
    if "=" not in text:
        return None
    value = text.split("=", 1)[1].strip()
    return value[1:-1] if value.startswith('"') else value


def window_by_name(name, timeout=45.0):
    def find():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "velmo-time-horlo"],
                             capture_output=True, text=True).stdout.split()
        for w in out:
            if window_name(w) == name:
                return w
        return None
    return wait_for(find, timeout, what="window %r" % name)


DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")


def can_drag():
    """True when the system Python can run the desktop drag source (it needs python3-gi)."""
    probe = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                           capture_output=True)
    return probe.returncode == 0


def drag_file_onto_screen(path, then):
    """Drags `path` from a desktop drag source at the top left across the screen, as a user would;
    the source stays until `then()` (which waits for what the drop should do) has returned."""
    work = tempfile.mkdtemp(prefix="velmo-drag-")
    ready = os.path.join(work, "ready")
    source = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, path, ready], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_for(lambda: os.path.exists(ready), what="the drag source window")
        src = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                               "^velmo-drag-source$"], capture_output=True,
                                              text=True).stdout.split(), what="drag source id")[0]
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", src], capture_output=True,
                             text=True).stdout
        g = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        sx, sy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        subprocess.run(["xdotool", "mousemove", str(sx), str(sy)], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        for step in range(1, 21):
            subprocess.run(["xdotool", "mousemove", str(sx + step * 40), str(sy + step * 25)], check=True)
            time.sleep(0.05)
        time.sleep(0.5)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        return then()
    finally:
        subprocess.run(["xdotool", "mouseup", "1"])
        os.killpg(source.pid, signal.SIGTERM)
        source.wait(timeout=5)
        shutil.rmtree(work, ignore_errors=True)


class ShellTest(unittest.TestCase):
    """Base class: a clean stand-in before each test, every started shell stopped after it."""

    def setUp(self):
        if not SHELL_BIN or not os.environ.get("DISPLAY"):
            self.skipTest("needs the sandbox (tests/run-sandboxed.sh) and VELMO_SHELL_BIN")
        reset()
        self._shells = []

    def tearDown(self):
        reports = []
        for s in self._shells:
            s.stop()
            text = s.stderr()
            if "ERROR: AddressSanitizer" in text or "runtime error:" in text:
                reports.append(text)
        # A sanitizer build of the shell reports memory errors and undefined behaviour on stderr.
        self.assertFalse(reports, "the shell printed a sanitizer report:\n" + "\n".join(reports)[-4000:])

    def launch(self, *args, **kwargs):
        s = Shell(args, **kwargs)
        self._shells.append(s)
        return s

    def serve_panel(self, body_js, **kw):
        route(PANEL_PATH, page(body_js, **kw))


def main():
    unittest.main(verbosity=2)
