"""Certificate stories: the main window sent to an https server of the test's own, once with a
certificate nobody vouches for and once with one of the sandbox's test authority."""
import json
import os
import re
import shutil
import subprocess
import tempfile

import harness as h

# What the server gives: a page that tells the stand-in it was shown.
PROBE_PAGE = """<!doctype html><html><head><meta charset='utf-8'><title>probe</title></head><body><script>
fetch(%s + '/__report', {method: 'POST', body: JSON.stringify({kind: 'probe', href: location.href})});
</script></body></html>"""


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def self_signed(work):
    cert, key = os.path.join(work, "self.crt"), os.path.join(work, "self.key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=" + h.LOCALHOST,
            "-addext", "subjectAltName=DNS:" + h.LOCALHOST, "-keyout", key, "-out", cert)
    return cert, key


def sandbox_authority():
    """Certificate and key of the authority that tests/run-sandboxed.sh made and trusts."""
    ca_cert = os.environ.get("VELMO_TEST_CA", "")
    return ca_cert, os.path.join(os.path.dirname(ca_cert), "ca.key")


def signed_by_test_authority(work):
    ca_cert, ca_key = sandbox_authority()
    cert, key, csr = (os.path.join(work, "vouched." + ext) for ext in ("crt", "key", "csr"))
    ext = os.path.join(work, "vouched.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % h.LOCALHOST)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + h.LOCALHOST, "-keyout", key, "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial",
            str(int.from_bytes(os.urandom(8), "big")), "-days", "1", "-extfile", ext, "-out", cert)
    return cert, key


class TlsServer:
    """openssl s_server serving the files of `root`. It names each file it serves (FILE:...) and,
    with -state, each step of every handshake (a complete one reads the client's finished message)."""

    def __init__(self, root, cert, key):
        self.out_path, self.err_path = os.path.join(root, "server.out"), os.path.join(root, "server.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(["openssl", "s_server", "-WWW", "-state", "-accept", "0", "-cert", cert,
                                          "-key", key], cwd=root, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        found = h.wait_for(lambda: re.search(r"ACCEPT .*:(\d+)", self.output()), 20, what="s_server listening")
        self.port = int(found.group(1))

    def output(self):
        text = ""
        for path in (self.out_path, self.err_path):
            with open(path, "rb") as f:
                text += f.read().decode(errors="replace")
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class Certificates(h.ShellTest):
    def test_the_main_window_loads_only_from_a_trusted_certificate(self):
        work = tempfile.mkdtemp(prefix="velmo-e2e-tls-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "probe.html"), "w") as f:
            f.write(PROBE_PAGE % json.dumps(h.STANDIN))
        for name, make, trusted in (("self-signed", self_signed, False),
                                    ("test authority", signed_by_test_authority, True)):
            with self.subTest(certificate=name):
                if trusted and not os.path.exists(sandbox_authority()[1]):
                    self.skipTest("needs the key of the sandbox's test authority")
                h.reset()
                server = TlsServer(work, *make(work))
                self.addCleanup(server.stop)
                address = "https://%s:%d/probe.html" % (h.LOCALHOST, server.port)
                self.serve_panel("location.href = %s;" % json.dumps(address))
                shell = self.launch()
                if trusted:
                    h.wait_for(lambda: "FILE:probe.html" in server.output(), what="a GET at s_server")
                    got = h.wait_report(lambda r: r.get("kind") == "probe")
                    self.assertEqual(got["href"], address)
                    self.assertIn("read finished", server.output())
                else:
                    # The web view gets the certificate and drops the connection before its side of
                    # the handshake is finished: no request can follow.
                    h.wait_for(lambda: "SSL_accept:error" in server.output(), what="a handshake given up")
                    shell.stop()
                    log = server.output()
                    self.assertIn("write certificate", log)
                    self.assertNotIn("read finished", log)
                    self.assertNotIn("FILE:", log)
                    self.assertFalse([r for r in h.reports() if r.get("kind") == "probe"])
                shell.stop()
                server.stop()


if __name__ == "__main__":
    h.main()
