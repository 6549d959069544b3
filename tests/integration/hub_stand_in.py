#!/usr/bin/env python3
"""A stand-in for the model hub's file server, on loopback.

It serves one model, /<owner>/<name>/resolve/<main or its commit>/<file>,
from the files of a folder, with the headers the hub sends: a small file's
answer carries its Git object id as ETag; a large file's (*.safetensors) is a
redirect to its storage, with X-Linked-Etag (its SHA-256) and X-Linked-Size.
Every answer names the commit in X-Repo-Commit. Storage honours Range.

It prints its port on the first line of its output, then serves until it is
ended. POST /control with a JSON body changes how it misbehaves from then on (null undoes a change):
  {"corrupt": "model.safetensors"}  one byte of the file's content is changed
  {"cut_after": N}                  a body hangs up after N bytes
  {"hang_after": N}                 a body stops after N bytes and sends nothing more
  {"ignore_range": true}            ranges are ignored: the whole file again
  {"status": 503}                   every answer is this error
  {"etag": "text"}                  every file is described with this etag
GET /requests answers what it was asked, as JSON lines of method, path, range.
"""

import hashlib
import http.server
import json
import pathlib
import sys
import threading
import time

COMMIT = "0123456789abcdef0123456789abcdef01234567"


def git_object_id(content):
    return hashlib.sha1(b"blob %d\0" % len(content) + content).hexdigest()


class Model:
    def __init__(self, name, folder):
        self.name = name
        self.files = {p.name: p.read_bytes() for p in sorted(pathlib.Path(folder).iterdir()) if p.is_file()}
        self.sha256 = {n: hashlib.sha256(c).hexdigest() for n, c in self.files.items()}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    model = None
    behaviour = {}
    requests = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        with self.lock:
            self.requests.append({"method": self.command, "path": self.path, "range": self.headers.get("Range")})

    def answer(self, status, headers=(), body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_POST(self):
        if self.path != "/control":
            return self.answer(404)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.lock:
            self.behaviour.update(json.loads(body))
        self.answer(204)

    def do_HEAD(self):
        self.serve()

    def do_GET(self):
        if self.path == "/requests":
            with self.lock:
                text = "".join(json.dumps(r) + "\n" for r in self.requests)
            return self.answer(200, [("Content-Type", "application/json")], text.encode())
        self.serve()

    def serve(self):
        self.record()
        status = self.behaviour.get("status")
        if status:
            return self.answer(status)
        model = self.model
        if self.path.startswith("/storage/"):
            digest = self.path[len("/storage/"):]
            name = next((n for n, d in model.sha256.items() if d == digest), None)
            if name is None:
                return self.answer(404)
            return self.send_content(name)
        prefix = "/" + model.name + "/resolve/"
        if not self.path.startswith(prefix):
            return self.answer(404)
        revision, _, name = self.path[len(prefix):].partition("/")
        if revision not in ("main", COMMIT) or name not in model.files:
            return self.answer(404, [("X-Error-Code", "EntryNotFound")])
        content = model.files[name]
        common = [("X-Repo-Commit", COMMIT)]
        if self.behaviour.get("etag") is not None:
            return self.answer(200, common + [("ETag", '"%s"' % self.behaviour["etag"])], content)
        if name.endswith(".safetensors"):
            digest = model.sha256[name]
            return self.answer(302, common + [
                ("Location", "/storage/" + digest),
                ("ETag", '"%s"' % digest),
                ("X-Linked-Etag", '"%s"' % digest),
                ("X-Linked-Size", str(len(content))),
            ])
        if self.command == "HEAD":
            self.send_response(200)
            for header in common + [("ETag", '"%s"' % git_object_id(content)), ("Content-Length", str(len(content)))]:
                self.send_header(*header)
            self.end_headers()
            return
        self.send_content(name, common + [("ETag", '"%s"' % git_object_id(content))])

    def send_content(self, name, headers=()):
        content = self.model.files[name]
        if self.behaviour.get("corrupt") == name:
            middle = len(content) // 2
            content = content[:middle] + bytes([content[middle] ^ 0xFF]) + content[middle + 1:]
        start = 0
        asked = self.headers.get("Range")
        if asked and not self.behaviour.get("ignore_range"):
            first = asked.removeprefix("bytes=").split("-")[0]
            start = int(first)
        body = content[start:]
        if start:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(content) - 1, len(content)))
        else:
            self.send_response(200)
        for header in headers:
            self.send_header(*header)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        cut, hang = self.behaviour.get("cut_after"), self.behaviour.get("hang_after")
        limit = hang if hang is not None else cut
        if limit is not None and limit < len(body):
            self.wfile.write(body[:limit])
            self.wfile.flush()
            if hang is not None:
                while True:
                    time.sleep(1)
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    name, folder = sys.argv[1], sys.argv[2]
    Handler.model = Model(name, folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
