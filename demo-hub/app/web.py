"""The hub's HTTP side: access control, the page and its JSON API."""
import hmac
import http.server
import json
import os
import secrets
import threading
import time
import traceback
import urllib.parse

import store
from hublog import log

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".svg": "image/svg+xml",
    ".pdf": "application/pdf",
}
MAX_REQUEST_BYTES = 1024 * 1024
GUIDE_PATH = os.path.join("User Guide", "Halvorn User Guide.pdf")
# For the page: its own scripts and styles only (the desktop app's injected
# scripts are not subject to it).
CONTENT_SECURITY_POLICY = ("default-src 'self'; img-src 'self' data:; "
                           "object-src 'none'; frame-ancestors 'none'; base-uri 'none'")


class Hub:
    """What every request needs to know: who may ask, and where things are."""

    def __init__(self, port, token, hub_folder, on_first_load):
        self.host = "127.0.0.1:%d" % port
        self.origin = "http://" + self.host
        self.token = token.encode()
        self.session = secrets.token_urlsafe(32).encode()
        # Cookies are shared by every port of a host: name ours after the port.
        self.cookie_name = "halvorn_%d" % port
        self.folder = hub_folder
        self.static_folder = os.path.join(hub_folder, "app", "static")
        self.store = store.HubStore(hub_folder)
        self.on_first_load = on_first_load
        self.loaded_lock = threading.Lock()
        self.loaded_seen = False

    def grants(self, value, secret):
        return value is not None and hmac.compare_digest(value.encode(), secret)

    def page_loaded(self, arrival):
        with self.loaded_lock:
            first = not self.loaded_seen
            self.loaded_seen = True
        if first:
            self.on_first_load(arrival)


class Reply(Exception):
    """Ends a request with a status and a JSON error text for the page."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class HubHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HalvornHub"
    sys_version = ""
    hub = None  # set by serve()

    def log_request(self, code="-", size="-"):
        pass  # One line per request would drown the errors in the log.

    def log_message(self, format, *args):
        log(format % args)

    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_GET

    def dispatch(self):
        arrival = time.monotonic()
        self.cookie_to_set = None
        url = urllib.parse.urlsplit(self.path)
        try:
            self.check_access(url)
            self.route(url.path, arrival)
        except Reply as reply:
            # The request's body may be unread: this connection can't go on.
            self.close_connection = True
            self.send_json(reply.status, {"error": reply.message})
        except Exception:
            # The path only: the query may hold the token, which stays out of logs.
            self.log_message("%s %s failed:\n%s", self.command, url.path,
                             traceback.format_exc().rstrip())
            self.send_json(500, {"error": "Something went wrong in the hub. Details are in its log."})

    def check_access(self, url):
        hub = self.hub
        # Only the address the hub announced: a page of another site that
        # points a host name at 127.0.0.1 gets nothing.
        if self.headers.get("Host") != hub.host:
            raise Reply(403, "Forbidden.")
        token = urllib.parse.parse_qs(url.query).get("t", [None])[0]
        if hub.grants(token, hub.token):
            self.cookie_to_set = "%s=%s; Path=/; HttpOnly; SameSite=Strict" % (
                hub.cookie_name, hub.session.decode())
        elif not hub.grants(self.cookie(hub.cookie_name), hub.session):
            raise Reply(403, "Forbidden.")
        if self.command not in ("GET", "HEAD"):
            origin = self.headers.get("Origin")
            if origin is not None and origin != hub.origin:
                raise Reply(403, "Forbidden.")

    def cookie(self, name):
        for header in self.headers.get_all("Cookie") or []:
            for pair in header.split(";"):
                key, _, value = pair.strip().partition("=")
                if key == name:
                    return value
        return None

    def route(self, path, arrival):
        hub = self.hub
        if path == "/":
            self.allow("GET", "HEAD")
            self.send_page()
        elif path.startswith("/static/"):
            self.allow("GET", "HEAD")
            self.send_static(path[len("/static/"):])
        elif path == "/guide":
            self.allow("GET", "HEAD")
            self.send_file(os.path.join(hub.folder, GUIDE_PATH))
        elif path == "/loaded" and hub.on_first_load:
            hub.page_loaded(arrival)
            self.send_body(204, b"", None)
        elif path == "/api/state":
            self.allow("GET", "HEAD")
            self.send_json(200, hub.store.state())
        elif path == "/api/teams/import":
            self.allow("POST")
            self.send_json(200, self.import_team(self.read_json()))
        elif path.startswith("/api/teams/"):
            self.allow("DELETE")
            if not hub.store.remove_team(urllib.parse.unquote(path[len("/api/teams/"):])):
                raise Reply(404, "There is no such team.")
            self.send_json(200, {"removed": True})
        elif path.startswith("/api/data/"):
            self.allow("PUT")
            name = path[len("/api/data/"):]
            if name not in store.DATA_SHAPES:
                raise Reply(404, "Not found.")
            record = self.read_json()
            try:
                hub.store.write_data(name, record)
            except ValueError:
                raise Reply(400, "Bad request.")
            self.send_json(200, {"saved": True, "persistent": hub.store.persistent})
        else:
            raise Reply(404, "Not found.")

    def allow(self, *methods):
        if self.command not in methods:
            raise Reply(405, "Not allowed.")

    def read_json(self):
        if self.headers.get_content_type() != "application/json":
            raise Reply(415, "Send JSON.")
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            raise Reply(400, "Bad request.")
        if not 0 < length <= MAX_REQUEST_BYTES:
            raise Reply(413, "That is too much to send at once.")
        try:
            return json.loads(self.rfile.read(length))
        except ValueError:
            raise Reply(400, "Bad request.")

    def import_team(self, request):
        """A team file comes by path (the desktop app), as text (a browser's
        file picker) or by the name of one of the hub's samples."""
        if not isinstance(request, dict):
            raise Reply(400, "Bad request.")
        store_ = self.hub.store
        try:
            if isinstance(request.get("path"), str):
                data = store.read_team_file(request["path"])
            elif isinstance(request.get("text"), str):
                data = request["text"].encode("utf-8")
            elif isinstance(request.get("sample"), str):
                data = store_.read_sample(request["sample"])
            else:
                raise Reply(400, "Bad request.")
            team, replaced = store_.import_team(data)
        except store.TeamFileError as error:
            raise Reply(400, str(error))
        return {"team": team, "replaced": replaced, "persistent": store_.persistent}

    def send_page(self):
        with open(os.path.join(self.hub.static_folder, "index.html"), "rb") as page:
            body = page.read()
        if self.hub.on_first_load:
            # Tells the page to report its load to the benchmark (see app.js).
            body = body.replace(b"<html ", b'<html data-bench="on" ', 1)
        self.send_body(200, body, CONTENT_TYPES[".html"])

    def send_static(self, name):
        # Only plain names of files in the static folder: no sub-paths at all.
        if name.startswith(".") or name != os.path.basename(name) or name not in os.listdir(self.hub.static_folder):
            raise Reply(404, "Not found.")
        self.send_file(os.path.join(self.hub.static_folder, name))

    def send_file(self, path):
        content_type = CONTENT_TYPES.get(os.path.splitext(path)[1])
        try:
            if content_type is None:
                raise OSError("no content type")
            with open(path, "rb") as source:
                body = source.read()
        except OSError:
            raise Reply(404, "Not found.")
        self.send_body(200, body, content_type)

    def send_json(self, status, value):
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_body(status, body, "application/json; charset=utf-8")

    def send_body(self, status, body, content_type):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        if content_type == CONTENT_TYPES[".html"]:
            self.send_header("Content-Security-Policy", CONTENT_SECURITY_POLICY)
        if self.cookie_to_set:
            self.send_header("Set-Cookie", self.cookie_to_set)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


def serve(listener, port, token, hub_folder, on_first_load=None):
    """Serves the hub on the already listening socket, on a daemon thread.

    With on_first_load, the page reports its load event at /loaded and the
    arrival time of the first report is handed to it (the benchmark's hook).
    """
    HubHandler.hub = Hub(port, token, hub_folder, on_first_load)
    httpd = http.server.ThreadingHTTPServer(listener.getsockname(), HubHandler,
                                            bind_and_activate=False)
    httpd.socket.close()
    httpd.socket = listener
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, name="http", daemon=True).start()
