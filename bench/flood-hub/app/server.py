#!/usr/bin/env python3
"""The benchmark's hub whose server writes a flood of output before its address.

    BENCH_FLOOD_BYTES=N server.py --no-browser --token T --parent-pid P

Writes N bytes of log-like text to its standard output (in 64 KiB writes, as
a chatty server would), then its address line, then serves a blank page.
The first GET / writes the time to BENCH_MARK_FILE, so the benchmark knows
the page has loaded. It ends when its parent has gone.
"""
import argparse
import http.server
import os
import sys
import threading
import time

LINE = "2026-12-18 10:42:07 INFO loaded team \u00c5se \u00f8st caf\u00e9 \u2014 12 members\n".encode()


class Page(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def do_GET(self):
        body = b"<!doctype html><title>flood</title><body></body>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        mark = os.environ.get("BENCH_MARK_FILE")
        if mark and not os.path.exists(mark):
            with open(mark + ".tmp", "w") as out:
                out.write("%.6f\n" % time.monotonic())
            os.replace(mark + ".tmp", mark)


def flood(size):
    chunk = LINE * (65536 // len(LINE))
    out = sys.stdout.buffer
    while size > 0:
        piece = chunk[:size]
        out.write(piece)
        size -= len(piece)
    out.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-browser", action="store_true")
    parser.add_argument("--token", required=True)
    parser.add_argument("--parent-pid", type=int)
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    flood(int(os.environ.get("BENCH_FLOOD_BYTES", "0")))
    sys.stdout.write("Serving at http://127.0.0.1:%d/?t=%s\n" % (server.server_port, options.token))
    sys.stdout.flush()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    while options.parent_pid is None or os.getppid() == options.parent_pid:
        time.sleep(0.25)


if __name__ == "__main__":
    main()
