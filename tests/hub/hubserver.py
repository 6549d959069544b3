"""Starts the demo hub's real server the way the desktop app does, in a copy of the hub."""
import http.client
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HUB_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "demo-hub")
TOKEN = "0F3A9C2E7B1D4F6A8C0E2B4D6F8A1C3E5B7D9F0A"
ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?t=([A-Za-z0-9_-]+)")
# A guard against hanging forever, not a limit the server must meet.
PATIENCE_SECONDS = 20


def copy_hub(test):
    """A fresh copy of the demo hub in a temporary folder of its own; returns its path."""
    scratch = tempfile.mkdtemp(prefix="halvorn-hub-test-")
    test.addCleanup(shutil.rmtree, scratch, True)
    hub = os.path.join(scratch, "hub")
    shutil.copytree(HUB_SOURCE, hub, ignore=shutil.ignore_patterns("__pycache__", "teams", "data"))
    return hub


# For a server run as another account: the system's Python, which every account may run.
SYSTEM_PYTHON = "/usr/bin/python3"


def server_command(hub, parent_pid, python=sys.executable):
    """The command line of the environment form the hub declares: the token goes in HALVORN_TOKEN."""
    return [python, os.path.join(hub, "app", "server.py"), "--no-browser", "--parent-pid", str(parent_pid)]


def read_address(stream):
    """Reads the server's output until the address appears; returns (match, output)."""
    output = b""
    deadline = time.monotonic() + PATIENCE_SECONDS
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], deadline - time.monotonic())
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        if not chunk:
            break
        output += chunk
        found = ADDRESS.search(output.decode("utf-8", "replace"))
        if found:
            return found, output
    raise AssertionError("no address in the server's output: %r" % output)


def process_ended(pid):
    """True once the process has exited, even while it waits to be reaped."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_until(condition):
    deadline = time.monotonic() + PATIENCE_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class HubServer:
    """The server of a copied hub, stopped when the test ends."""

    def __init__(self, test, hub=None, env=None, user=None):
        """user: the account the server runs as (the test's own when None)."""
        self.hub = hub or copy_hub(test)
        self.log_path = os.path.join(os.path.dirname(self.hub), "server.log")
        # The benchmark's variables only where a test sets them.
        environment = {key: value for key, value in os.environ.items() if not key.startswith("BENCH_")}
        environment["HALVORN_TOKEN"] = TOKEN
        environment.update(env or {})
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                server_command(self.hub, os.getpid(), SYSTEM_PYTHON if user else sys.executable), cwd=self.hub, stdout=subprocess.PIPE,
                stderr=log, env=environment, user=user)
        test.addCleanup(self.stop)
        found, self.output = read_address(self.process.stdout)
        self.port = int(found.group(1))
        self.token = found.group(2)
        self.cookie = None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(PATIENCE_SECONDS)
        self.process.stdout.close()

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def request(self, method, path, body=None, headers=None, cookie=True):
        """Sends one request; with cookie, the session cookie of an earlier sign-in goes along."""
        headers = dict(headers or {})
        if cookie and self.cookie and "Cookie" not in headers:
            headers["Cookie"] = self.cookie
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=PATIENCE_SECONDS)
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def sign_in(self):
        """Opens the page with the token, as the desktop app does, and keeps the cookie."""
        status, headers, body = self.request("GET", "/?t=" + self.token)
        self.cookie = headers["Set-Cookie"].split(";", 1)[0]
        return status, headers, body

    def send_json(self, method, path, value, headers=None):
        status, _, body = self.request(method, path, json.dumps(value).encode(),
                                       dict({"Content-Type": "application/json"}, **(headers or {})))
        return status, json.loads(body) if body else None

    def state(self):
        status, _, body = self.request("GET", "/api/state")
        assert status == 200, status
        return json.loads(body)

    def terminate_and_wait(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(PATIENCE_SECONDS)
