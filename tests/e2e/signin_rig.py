"""Rig for the sign-in stories: the shared record in the sandbox's keyring, written and read as
another application of the platform would (with secret-tool), a shared sign-in directory per
test, and the leak check that every sign-in story ends with."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.parse

import harness as h

SERVICE = os.environ.get("VELMO_TEST_SIGNIN_SERVICE", "com.velmo.desktop.signin.test")
ATTRS = ["service", SERVICE, "username", "shared", "target", "default"]

# What the stand-in hands out or is handed in these stories. None may ever reach a log.
USER = "u-e2e-ledger"
OLD_REFRESH = "old-refresh-e2e-0000000001"
NEW_REFRESH = "new-refresh-e2e-0000000002"
ACCESS = "access-e2e-0000000003"
TICKET = "ticket-e2e-0000000004"
PAGE_ACCESS = "page-access-e2e-0000000005"
PAGE_TICKET = "page-ticket-e2e-0000000006"
SESSION_ACCESS = "session-access-e2e-0000000007"
SESSION_REFRESH = "session-refresh-e2e-0000000008"
SECRETS = [USER, OLD_REFRESH, NEW_REFRESH, ACCESS, TICKET, PAGE_ACCESS, PAGE_TICKET, SESSION_ACCESS,
           SESSION_REFRESH]

PREFIX = "[velmo-signin] "
HANDOFF_PATH = "/api/sso/session"
WATCH_LINE = PREFIX + "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"


def record(user=USER, refresh=OLD_REFRESH, updated=5):
    """A record's text exactly as the applications of the platform write it."""
    return '{"v":1,"user_id":%s,"refresh_token":%s,"updated_at":%d}' % (json.dumps(user), json.dumps(refresh),
                                                                         updated)


def store_record(text):
    subprocess.run(["secret-tool", "store", "--label=another application of the platform"] + ATTRS,
                   input=text.encode(), check=True, timeout=30)


def stored():
    """The item's secret, or None when there is no item."""
    proc = subprocess.run(["secret-tool", "lookup"] + ATTRS, capture_output=True, timeout=30)
    return proc.stdout.decode() if proc.returncode == 0 else None


def clear_record():
    subprocess.run(["secret-tool", "clear"] + ATTRS, capture_output=True, timeout=30)


class LockedKeyring:
    """A keyring of the story's own on a private bus, holding `text` as the shared record, with its
    login collection locked. Unlocking asks for a prompt: on this bus, which can start no service,
    the prompt fails at once, as when the user dismisses it; with prompt_stays_open the bus can start
    the keyring's prompter, which opens on the test display and is never answered (the keyring may
    not survive the prompt's cancelling)."""

    def __init__(self, text, prompt_stays_open=False):
        self.text = text
        self.prompt_stays_open = prompt_stays_open
        self.procs = []

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="velmo-keyring-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        config, services = os.path.join(self.dir, "bus.conf"), os.path.join(self.dir, "services")
        os.mkdir(services)
        if self.prompt_stays_open:
            shutil.copy("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service", services)
        with open(config, "w") as f:
            f.write("<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>"
                    "<servicedir>%s</servicedir><policy context='default'><allow send_destination='*'/>"
                    "<allow receive_sender='*'/><allow own='*'/></policy></busconfig>"
                    % (os.path.join(self.dir, "bus"), services))
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.env = {"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip()}
        data, control = os.path.join(self.dir, "data"), os.path.join(self.dir, "control")
        os.mkdir(data, 0o700)
        os.mkdir(control, 0o700)
        daemon_env = dict(os.environ, XDG_DATA_HOME=data, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, **self.env)
        daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
                                   "--control-directory=" + control], env=daemon_env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(daemon)
        daemon.stdin.write(b"velmo-test")
        daemon.stdin.close()
        h.wait_for(lambda: self._gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets")
                   .endswith("(true,)"), 10, what="the private keyring")
        env = dict(os.environ, **self.env)
        subprocess.run(["secret-tool", "store", "--label=another application of the platform"] + ATTRS,
                       input=self.text.encode(), env=env, check=True, timeout=30)
        self._gdbus("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "['/org/freedesktop/secrets/collection/login']")
        assert self.holds_locked_record(), "the record is not locked"

    def _gdbus(self, dest, path, method, *args):
        proc = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                               "--method", method, *args], env=dict(os.environ, **self.env),
                              capture_output=True, text=True, timeout=30)
        return proc.stdout.strip() or proc.stderr.strip()

    def holds_locked_record(self):
        """The record is still in the keyring, and locked (found without unlocking anything)."""
        attrs = "{%s}" % ", ".join("'%s': '%s'" % (k, v) for k, v in zip(ATTRS[::2], ATTRS[1::2]))
        found = self._gdbus("org.freedesktop.secrets", "/org/freedesktop/secrets",
                            "org.freedesktop.Secret.Service.SearchItems", attrs)
        return found.startswith("(@ao [], [objectpath '/org/freedesktop/secrets/collection/login/")

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            proc.kill()
            proc.wait()
            if proc.stdout:
                proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def stored_record():
    text = stored()
    return json.loads(text) if text else None


def pct(text):
    return urllib.parse.quote(text, safe="-._~")


def handoff_address(ticket, next_path):
    return h.ORIGIN + HANDOFF_PATH + "?ticket=" + pct(ticket) + "&next=" + pct(next_path)


def api_requests():
    return [r for r in h.requests() if r["path"].startswith("/api/")]


def body_of(request):
    import base64
    return base64.b64decode(request["body_b64"]).decode()


def route_json(path, value, status=200, **extra):
    h.route(path, json.dumps(value), status=status, headers={"Content-Type": "application/json"}, **extra)


def route_refresh_and_ticket():
    route_json("/api/auth/refresh", {"token": ACCESS, "refreshToken": NEW_REFRESH})
    route_json("/api/sso/ticket", {"ticket": TICKET})


def thread_names(pid):
    names = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
    except OSError:
        pass
    return names


def watching(shell):
    return "signout-watch" in thread_names(shell.proc.pid)


def write_stamp(directory, value):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "signed-out-at"), "w") as f:
        f.write("%d\n" % value)


def read_stamp(directory):
    try:
        with open(os.path.join(directory, "signed-out-at")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 0


def hold_lock(directory):
    """A device lock of another process, fresh (it is not broken for 20 seconds)."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "device.lock")
    with open(path, "w") as f:
        f.write("1\n")
    return path


def ask(inspector, address, command, args=None):
    """One command called by the page at `address` as its own script would call it."""
    return inspector.evaluate(address, """
        return await window.__VELMO_SHELL__.core.invoke(%s, %s).then(
            v => ({ok: true, value: v === undefined ? null : v}), e => ({ok: false, error: String(e)}));
    """ % (json.dumps(command), json.dumps(args or {})))


class SigninTest(h.ShellTest):
    """Sign-in on, a shared sign-in directory of the test's own, no record at the start; at the
    end, no token, ticket or user id in anything a shell printed."""

    def setUp(self):
        super().setUp()
        clear_record()
        self.dir = tempfile.mkdtemp(prefix="velmo-signin-")
        self.shared = os.path.join(self.dir, "shared")
        self.outputs = []

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            texts = [s.final_stderr or "" for s in self._shells] + self.outputs
            clear_record()
            shutil.rmtree(self.dir, ignore_errors=True)
        leaked = [t for t in SECRETS if any(t in text for text in texts)]
        self.assertFalse(leaked, "a shell printed a token, ticket or user id: %r" % leaked)

    def env(self, **extra):
        env = {"VELMO_SHARED_SIGNIN": None, "VELMO_SIGNIN_DIR": self.shared}
        env.update(extra)
        return env

    def start(self, *args, env=None, **kwargs):
        return self.launch(*args, env=self.env(**(env or {})), **kwargs)

    def headless(self, *args, env=None):
        full = dict(os.environ)
        full.update({"VELMO_SIGNIN_DIR": self.shared})
        for k, v in (env or {}).items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = v
        proc = subprocess.run([h.SHELL_BIN, *args], env=full, capture_output=True, text=True, timeout=60)
        self.outputs += [proc.stdout, proc.stderr]
        return proc

    @staticmethod
    def signin_lines(shell):
        return [line for line in shell.stderr().splitlines() if line.startswith(PREFIX)]

    def wait_line(self, shell, line, count=1, timeout=30):
        return h.wait_for(lambda: self.signin_lines(shell).count(line) >= count, timeout,
                          what="%d x %r" % (count, line))

    def settle(self, seconds=3.5):
        """Longer than two turns of the watch."""
        time.sleep(seconds)
