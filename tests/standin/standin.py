#!/usr/bin/python3
"""Loopback HTTPS stand-in for the platform, scriptable per test.

Control endpoints (on every port):
  POST /__ctl/reset                 forget routes, requests and reports
  POST /__ctl/route   {path, method?, status?, headers?, body?, body_b64?,
                       delay_ms?, stall_body_ms?, truncate?, body_size?, no_length?,
                       pace_bytes?, pace_ms?, cors_any?}
                      answer requests of that path (query ignored) as scripted;
                      body_size: a generated body of that many bytes (pattern_body);
                      no_length: chunked transfer coding instead of Content-Length;
                      pace_bytes/pace_ms: the body in pieces with a pause after each;
                      cors_any: credentialed reads allowed to whatever origin asks
                      (also "null", the origin of a request redirected across origins)
  GET  /__ctl/requests              every request received, oldest first
  POST /__report                    test pages report what they saw (any JSON)
  GET  /__ctl/reports               the reports, oldest first
  POST /__ctl/listen  {tls?}        the port of one more listener with the same
                      routes and records (https unless tls is false), opened on a
                      port the system picks the first time it is asked for
  POST /__ctl/listen  {port}        an https listener with the same routes and records on
                      that fixed port (443 for addresses without a port): {port}, or
                      {error} when the port is taken
  POST /__ctl/unlisten {port}       closes the listener on that fixed port
Anything else: a scripted route, else a page from --pages (path + ".html" or
path + "/index.html"), else 404.
"""
import argparse
import base64
import json
import os
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
ROUTES = {}
REQUESTS = []
REPORTS = []
PAGES = "."
TLS_CONTEXT = None
EXTRA_PORTS = {}
FIXED_PORTS = {}


def pattern_body(size):
    """The generated body of `size` bytes: a run whose period (251) divides no chunk size."""
    period = bytes(range(251))
    return (period * (size // 251 + 1))[:size]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet: tests read the record instead
        pass

    def setup(self):
        super().setup()
        # A reply goes out in more than one write (status and headers, then the body); without
        # this the second waits for the client's delayed acknowledgement, some 40 ms a reply.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body=b"", headers=None):
        self.send_response(status)
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        headers.setdefault("Cache-Control", "no-store")
        for name, value in headers.items():
            if isinstance(value, list):
                for v in value:
                    self.send_header(name, v)
            else:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, value, status=200):
        self._send(status, json.dumps(value).encode(), {"Content-Type": "application/json"})

    def _handle(self):
        path_only = self.path.split("?", 1)[0]
        body = self._body()
        if path_only.startswith("/__ctl/"):
            return self._control(path_only, body)
        if path_only == "/__report":
            try:
                report = json.loads(body.decode() or "null")
            except ValueError:
                report = {"unparsed": body.decode(errors="replace")}
            with LOCK:
                REPORTS.append({"host": self.headers.get("Host", ""), "report": report})
            return self._send(204, b"", {"Access-Control-Allow-Origin": "*"})
        with LOCK:
            REQUESTS.append({
                "method": self.command,
                "path": self.path,
                "host": self.headers.get("Host", ""),
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body_b64": base64.b64encode(body).decode(),
            })
            route = ROUTES.get((self.command, path_only)) or ROUTES.get(("*", path_only))
        if route:
            return self._scripted(route)
        return self._page(path_only)

    def _scripted(self, route):
        if route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000.0)
        if "body_size" in route:
            body = pattern_body(int(route["body_size"]))
        elif "body_b64" in route:
            body = base64.b64decode(route["body_b64"])
        else:
            body = route.get("body", "").encode()
        headers = dict(route.get("headers") or {})
        headers.setdefault("Content-Type", "text/html; charset=utf-8")
        if route.get("cors_any") and self.headers.get("Origin"):
            headers["Access-Control-Allow-Origin"] = self.headers["Origin"]
            headers["Access-Control-Allow-Credentials"] = "true"
        status = int(route.get("status", 200))
        self.send_response(status)
        for name, value in headers.items():
            for v in (value if isinstance(value, list) else [value]):
                self.send_header(name, v)
        chunked = bool(route.get("no_length"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            announced = len(body) + (100 if route.get("truncate") else 0)
            self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.wfile.flush()
        if route.get("stall_body_ms"):
            time.sleep(route["stall_body_ms"] / 1000.0)
        step = int(route.get("pace_bytes") or 0) or max(len(body), 1)
        try:
            for at in range(0, len(body), step):
                piece = body[at:at + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                self.wfile.flush()
                if route.get("pace_ms") and at + step < len(body):
                    time.sleep(route["pace_ms"] / 1000.0)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except OSError:  # the client went away (a cancelled download)
            self.close_connection = True
            return
        if route.get("truncate"):
            self.close_connection = True

    def _page(self, path):
        safe = os.path.normpath(path).lstrip("/")
        if safe.startswith(".."):
            return self._send(404, b"not found")
        for candidate in (safe + ".html", os.path.join(safe, "index.html"), safe):
            full = os.path.join(PAGES, candidate)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
                kind = "text/html; charset=utf-8" if full.endswith(".html") else "application/octet-stream"
                if full.endswith(".js"):
                    kind = "text/javascript"
                return self._send(200, data, {"Content-Type": kind})
        return self._send(404, b"not found")

    def _control(self, path, body):
        if path == "/__ctl/reset":
            with LOCK:
                ROUTES.clear()
                REQUESTS.clear()
                REPORTS.clear()
            return self._json({"ok": True})
        if path == "/__ctl/route":
            route = json.loads(body.decode())
            with LOCK:
                ROUTES[(route.get("method", "*"), route["path"])] = route
            return self._json({"ok": True})
        if path == "/__ctl/requests":
            with LOCK:
                return self._json(list(REQUESTS))
        if path == "/__ctl/reports":
            with LOCK:
                return self._json(list(REPORTS))
        if path == "/__ctl/listen" and "port" in json.loads(body.decode() or "{}"):
            port = int(json.loads(body.decode())["port"])
            with LOCK:
                if port not in FIXED_PORTS:
                    try:
                        FIXED_PORTS[port] = serve(port, TLS_CONTEXT)
                    except OSError as e:
                        return self._json({"error": str(e)})
            return self._json({"port": port})
        if path == "/__ctl/unlisten":
            port = int(json.loads(body.decode())["port"])
            with LOCK:
                server = FIXED_PORTS.pop(port, None)
            if server:
                threading.Thread(target=lambda: (server.shutdown(), server.server_close()), daemon=True).start()
            return self._json({"ok": True})
        if path == "/__ctl/listen":
            tls = json.loads(body.decode() or "{}").get("tls", True) is not False
            with LOCK:
                if tls not in EXTRA_PORTS:
                    EXTRA_PORTS[tls] = serve(0, TLS_CONTEXT if tls else None).server_address[1]
                return self._json({"port": EXTRA_PORTS[tls]})
        return self._send(404, b"no such control")

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_HEAD(self):
        self._handle()

    def do_OPTIONS(self):
        self._send(204, b"", {"Access-Control-Allow-Origin": "*",
                              "Access-Control-Allow-Headers": "*",
                              "Access-Control-Allow-Methods": "GET, POST"})


def serve(port, context):
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def main():
    global PAGES, TLS_CONTEXT
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--https-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--pages", default=os.path.join(os.path.dirname(__file__), "..", "e2e", "pages"))
    parser.add_argument("--ready-file")
    args = parser.parse_args()
    PAGES = os.path.abspath(args.pages)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    TLS_CONTEXT = context
    serve(args.https_port, context)
    if args.http_port:
        serve(args.http_port, None)
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write("ready\n")
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
