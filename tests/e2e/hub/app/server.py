"""The end-to-end tests' hub server.

It keeps the contract Halvorn relies on (announces its loopback address with
the token, exits on SIGTERM and when its parent is gone) and serves a page
that reports what it sees back here. Every report, and every event of the
server's own life, is one JSON line appended to the file named by
E2E_REPORTS. Scripts the harness drops into E2E_COMMANDS are handed to the
page one at a time; the page runs each and reports the result.

GET /download serves a download: the query's "body" (times "repeat") as the content, "name"
as the attachment's file name (any text, line feeds included), or with
"type" and no name a file of that type; with "broken" it sends half of what
it promised and hangs up once a file "hang-up" appears in E2E_COMMANDS,
reporting {"source": "server", "event": "download-broken"}.

While a file "hold-page" is in E2E_COMMANDS, GET / is held unanswered, as by
a server that does not answer: it reports {"source": "server", "event":
"page-held"}, and {"source": "server", "event": "held-page-abandoned"} once
Halvorn hangs up; a request still held when the file goes is answered.

Knobs, read from the environment Halvorn passes on:
  E2E_DELAY_ADDRESS    seconds to wait before announcing the address
  E2E_EXIT_AT_ONCE     print this text to standard error and exit with status 3
  E2E_ANNOUNCE_PORT    announce this port instead of the one the server listens on
  E2E_DROP_FIRST_PAGE  close the connection of the first GET / without an answer
  E2E_STUBBORN_WORKER  start a worker process that ignores SIGTERM first
"""

import argparse
import http.server
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
STATIC = {
    "/": ("page.html", "text/html; charset=utf-8"),
    "/frame": ("frame.html", "text/html; charset=utf-8"),
    "/seen.js": ("seen.js", "text/javascript; charset=utf-8"),
    "/page.js": ("page.js", "text/javascript; charset=utf-8"),
    "/crashing": ("crashing.html", "text/html; charset=utf-8"),
    "/capture": ("capture.html", "text/html; charset=utf-8"),
    "/capture.js": ("capture.js", "text/javascript; charset=utf-8"),
}
REDIRECTS = {
    # WebKit ends the web process of a page whose load is redirected to a file.
    "/to-file": "file:///etc/passwd",
    # Halvorn refuses the redirect and hands the address to the system.
    "/to-outside": "https://example.invalid/redirected",
    # A mail address that names files for the mail client to attach.
    "/to-mail": "mailto:coach@example.invalid?subject=Redirected&attach=/etc/passwd&%41ttachment=/etc/hostname",
}
# How long the page's request for a command is held open when none is waiting.
COMMAND_WAIT_SECONDS = 1.0
PARENT_CHECK_SECONDS = 0.25
# How long a broken download waits at most for the word to hang up.
HANG_UP_WAIT_SECONDS = 60.0
# How long a held page request waits at most.
HOLD_PAGE_SECONDS = 120.0

commands_lock = threading.Lock()
first_page_pending = threading.Event()


def record(entry):
    """Appends one report. Each line goes in a single append of its own, so
    lines from the handler threads and the SIGTERM handler never mix, and no
    lock is taken: the handler runs on the main thread, which may be inside
    record() itself when the signal comes."""
    path = os.environ.get("E2E_REPORTS")
    if not path:
        return
    line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
    descriptor = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        os.write(descriptor, line)
    finally:
        os.close(descriptor)


def take_command():
    """The oldest waiting command as (id, script, path), claimed: its file is
    renamed to path until the page has it, so no other request gets it too."""
    folder = os.environ.get("E2E_COMMANDS")
    if not folder:
        return None
    with commands_lock:
        try:
            waiting = sorted(name for name in os.listdir(folder) if name.endswith(".js"))
        except OSError:
            return None
        if not waiting:
            return None
        path = os.path.join(folder, waiting[0])
        with open(path, encoding="utf-8") as file:
            script = file.read()
        os.rename(path, path + ".sent")
        return int(waiting[0][: -len(".js")]), script, path


def settle_command(path, delivered):
    """Forgets a delivered command; one whose page went away waits for the next page."""
    if delivered:
        os.unlink(path + ".sent")
    else:
        os.rename(path + ".sent", path)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass  # server.log stays for real diagnostics

    def send_body(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        if path == "/command":
            return self.send_command()
        if path == "/" and first_page_pending.is_set():
            first_page_pending.clear()
            record({"source": "server", "event": "dropped-page"})
            self.close_connection = True
            return self.connection.shutdown(socket.SHUT_RDWR)
        if path == "/" and not self.held_page_answers():
            return None
        if path in REDIRECTS:
            self.send_response(302)
            self.send_header("Location", REDIRECTS[path])
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if path == "/download":
            return self.send_download()
        if path not in STATIC:
            return self.send_body(404, b"not found", "text/plain")
        name, content_type = STATIC[path]
        with open(os.path.join(HERE, name), "rb") as file:
            self.send_body(200, file.read(), content_type)

    def held_page_answers(self):
        """False when the page's request was held until the client hung up."""
        hold = os.path.join(os.environ.get("E2E_COMMANDS", HERE), "hold-page")
        if not os.path.exists(hold):
            return True
        record({"source": "server", "event": "page-held"})
        deadline = time.monotonic() + HOLD_PAGE_SECONDS
        while os.path.exists(hold) and time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable and self.hung_up():
                record({"source": "server", "event": "held-page-abandoned"})
                self.close_connection = True
                return False
        return True

    def hung_up(self):
        try:
            return not self.connection.recv(1, socket.MSG_PEEK)
        except ConnectionError:
            return True

    def send_download(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        body = query.get("body", [""])[0].encode() * int(query.get("repeat", ["1"])[0])
        self.send_response(200)
        self.send_header("Content-Type", query.get("type", ["application/octet-stream"])[0])
        if "name" in query:
            name = urllib.parse.quote(query["name"][0], safe="")
            self.send_header("Content-Disposition", f"attachment; filename*=UTF-8''{name}")
        self.send_header("Cache-Control", "no-store")
        if "broken" not in query:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return self.wfile.write(body)
        # Promises twice the body, sends it, and hangs up when told.
        self.send_header("Content-Length", str(2 * len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        hang_up = os.path.join(os.environ.get("E2E_COMMANDS", HERE), "hang-up")
        deadline = time.monotonic() + HANG_UP_WAIT_SECONDS
        while not os.path.exists(hang_up) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.connection.shutdown(socket.SHUT_RDWR)
        record({"source": "server", "event": "download-broken"})

    def send_command(self):
        deadline = time.monotonic() + COMMAND_WAIT_SECONDS
        while True:
            command = take_command()
            if command:
                command_id, script, path = command
                body = json.dumps({"id": command_id, "script": script}).encode()
                try:
                    self.send_body(200, body, "application/json")
                except ConnectionError:
                    settle_command(path, delivered=False)
                    raise
                return settle_command(path, delivered=True)
            if time.monotonic() >= deadline:
                return self.send_body(204, b"", "text/plain")
            time.sleep(0.05)

    def do_POST(self):
        if self.path.split("?", 1)[0] != "/report":
            return self.send_body(404, b"not found", "text/plain")
        length = int(self.headers.get("Content-Length", "0"))
        try:
            report = json.loads(self.rfile.read(length).decode("utf-8"))
        except ValueError as error:
            print(f"e2e hub: unreadable report: {error}", file=sys.stderr)
            return self.send_body(400, b"bad report", "text/plain")
        record({"source": "page", **report})
        self.send_body(204, b"", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A page that navigates away drops its waiting request; that is no fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def watch_parent(parent_pid):
    while os.getppid() == parent_pid:
        time.sleep(PARENT_CHECK_SECONDS)
    record({"source": "server", "event": "parent-gone"})
    os._exit(0)


def open_descriptors():
    """The descriptors this process holds (the listing's own is closed by the time each is looked at)."""
    listed = (int(name) for name in os.listdir("/proc/self/fd"))
    return sorted(fd for fd in listed if os.path.exists(f"/proc/self/fd/{fd}"))


def start_stubborn_worker():
    """A worker of the server's own, as a pool or a kernel would be, that ignores SIGTERM."""
    worker = subprocess.Popen([sys.executable, "-c", "import signal, time\n"
                               "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                               "print('ready', flush=True)\n"
                               "time.sleep(600)\n"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    worker.stdout.readline()
    record({"source": "server", "event": "worker", "pid": worker.pid})


def main():
    # Before anything here opens a file: what Halvorn handed over.
    inherited = open_descriptors()
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-browser", action="store_true")
    parser.add_argument("--token", required=True)
    parser.add_argument("--parent-pid", type=int, required=True)
    options = parser.parse_args()

    failure = os.environ.get("E2E_EXIT_AT_ONCE")
    if failure:
        print(failure, file=sys.stderr)
        sys.exit(3)

    def terminated(signum, frame):
        record({"source": "server", "event": "sigterm"})
        os._exit(0)

    signal.signal(signal.SIGTERM, terminated)
    if os.environ.get("E2E_DROP_FIRST_PAGE"):
        first_page_pending.set()
    server = Server(("127.0.0.1", 0), Handler)
    record({"source": "server", "event": "started", "pid": os.getpid(), "argv": sys.argv[1:], "cwd": os.getcwd(),
            "fds": inherited, "environment": dict(os.environ)})
    if os.environ.get("E2E_STUBBORN_WORKER"):
        start_stubborn_worker()
    threading.Thread(target=watch_parent, args=(options.parent_pid,), daemon=True).start()

    time.sleep(float(os.environ.get("E2E_DELAY_ADDRESS", "0")))
    port = os.environ.get("E2E_ANNOUNCE_PORT") or server.server_address[1]
    print(f"http://127.0.0.1:{port}/?t={options.token}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
