"""What the tests that drive web pages share: headless Chromium over the DevTools protocol
(Debian's chromium and python3-websocket), free loopback ports, the password value the
program sends, and waiting for a condition."""

import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

import websocket

LOOPBACK = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def password_value(password, login):
    """What the program sends for a password: PBKDF2-HMAC-SHA256, the login as salt."""
    return base64.b64encode(hashlib.pbkdf2_hmac("sha256", password.encode(), login.encode(), 50000)).decode()


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def https_request(tls, method, url, body=None, headers=None, form=False):
    """(status, text) of one HTTPS request trusting `tls`; a dict body goes as JSON, a str
    with form=True as a form."""
    data = None
    headers = dict(headers or {})
    if body is not None:
        if form:
            data = body.encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        else:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
    req = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with urllib.request.urlopen(req, context=tls, timeout=60) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def storage_url():
    """The database of this run: SQLite, or on the PostgreSQL run (VELMORA_TEST_POSTGRES_FILE,
    tests/support/postgres-cluster) a fresh schema of the shared test cluster."""
    url_file = os.environ.get("VELMORA_TEST_POSTGRES_FILE")
    if not url_file:
        return "sqlite:keyserver.db"
    with open(url_file) as f:
        cluster = f.read().strip()
    schema = "py_%d_%d" % (os.getpid(), time.monotonic_ns())
    subprocess.run(["psql", "-q", cluster, "-c", "CREATE SCHEMA " + schema], check=True, timeout=60)
    return cluster + "?options=-csearch_path%3D" + schema


class KeyServerRun:
    """A velmora-keyserver made by `init` in `directory` on the database of this run
    (storage_url()), its configuration text passed through `configure` first when given, and
    started on loopback; always ended by stop()."""

    def __init__(self, program, directory, configure=None):
        self.process = None
        self.log = None
        subprocess.run([program, "init", directory], check=True, stdout=subprocess.DEVNULL, timeout=120)
        self.ini = os.path.join(directory, "keyserver.ini")
        with open(self.ini) as f:
            text = f.read()
        text = text.replace("url = sqlite:keyserver.db", "url = " + storage_url())
        if configure is not None:
            text = configure(text)
            with open(self.ini, "w") as f:
                f.write(text)
        self.api = "https://" + re.search(r"\[api\]\nlisten = (\S+)", text).group(1) + "/"
        self.portal = "https://" + re.search(r"\[portal\]\nlisten = (\S+)", text).group(1) + "/"
        self.tls = ssl.create_default_context(cafile=os.path.join(directory, "ca.pem"))
        self.log = open(os.path.join(directory, "server.log"), "w+")
        try:
            self.process = subprocess.Popen([program, "--config", self.ini], stdout=self.log, stderr=subprocess.STDOUT)
            host, port = self.api[len("https://"):-1].rsplit(":", 1)

            def listening():
                if self.process.poll() is not None:
                    raise AssertionError("the key server ended: " + self.log_text())
                try:
                    socket.create_connection((host, int(port)), timeout=1).close()
                    return True
                except OSError:
                    return False
            wait_until(listening, 60, "the key server")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log is not None:
            self.log.close()
            self.log = None

    def log_text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def request(self, method, url, body=None, headers=None, form=False):
        return https_request(self.tls, method, url, body, headers, form)


class OtherSite:
    """A plain HTTP site on another loopback port (another origin than the key server's
    sites): serves `pages`, a dict from path to HTML text; always ended by close()."""

    def __init__(self, pages):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = pages.get(self.path, "").encode()
                self.send_response(200 if self.path in pages else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer((LOOPBACK, 0), Handler)
        self.url = "http://%s:%d/" % (LOOPBACK, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class Chromium:
    """Headless Chromium driven over the DevTools protocol; always stopped by close()."""

    def __init__(self, workdir):
        self.profile = tempfile.mkdtemp(dir=workdir, prefix="chromium-")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--ignore-certificate-errors", "--remote-debugging-port=0", "--remote-allow-origins=*",
             "--user-data-dir=" + self.profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.socket = None
        self.next_id = 0
        self.events = []  # DevTools events received while waiting for replies
        try:
            port_file = os.path.join(self.profile, "DevToolsActivePort")
            def active_port():
                if not os.path.exists(port_file):
                    return None
                with open(port_file) as f:
                    lines = f.read().split("\n")
                return int(lines[0]) if len(lines) >= 2 and lines[0].isdigit() else None
            port = wait_until(active_port, 60, "Chromium's DevTools port")
            with urllib.request.urlopen("http://%s:%d/json/list" % (LOOPBACK, port), timeout=10) as r:
                targets = json.load(r)
            page = next(t for t in targets if t.get("type") == "page")
            self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30, suppress_origin=True)
        except BaseException:
            self.close()
            raise

    def command(self, method, session=None, **params):
        """One DevTools command; `session` (from Target.attachToTarget with flatten) sends it to
        that target, a frame of another site say."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if "method" in reply:
                self.events.append(reply)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def open(self, url):
        self.command("Page.navigate", url=url)

    def wait_for_text(self, text, timeout=60):
        try:
            wait_until(lambda: text in self.text(), timeout, text)
        except AssertionError:
            raise AssertionError("waiting for %r; the page shows: %s" % (text, self.text()))

    def screenshot(self, path, width=1000, height=800, mobile=False):
        """A PNG of the page at that window size (the whole page when it is longer)."""
        self.command("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                     mobile=mobile)
        full = self.evaluate("Math.max(document.documentElement.scrollHeight, %d)" % height)
        self.command("Emulation.setDeviceMetricsOverride", width=width, height=int(full), deviceScaleFactor=1,
                     mobile=mobile)
        data = self.command("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        self.command("Emulation.clearDeviceMetricsOverride")

    def text(self):
        """The page's text once loaded; "" while it loads or is being replaced by the next one."""
        try:
            return self.evaluate("document.readyState === 'complete' && document.body ? document.body.innerText : ''") or ""
        except AssertionError:
            return ""

    def close(self):
        if self.socket is not None:
            try:
                self.socket.close()
            except Exception:
                pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
