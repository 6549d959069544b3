#!/usr/bin/env python3
"""A hub folder for the benchmark that runs another hub's server.

    BENCH_REAL_SERVER=/path/to/hub/app/server.py server.py ARGUMENTS...

Runs the real server in this process, as its own main program, with the
arguments given. It adds one thing: the Date.now() time the page reports
with its first /loaded?ts=... request (the page's load event) is written,
in seconds, to the file named by BENCH_LOAD_EVENT_FILE. The request
handler is wrapped when the server imports http.server, so nothing is
imported before the server's own start-up.
"""
import importlib.machinery
import os
import sys
import threading

REAL_SERVER = os.environ["BENCH_REAL_SERVER"]
LOAD_EVENT_FILE = os.environ.get("BENCH_LOAD_EVENT_FILE")


def record_load_events(handler_class):
    from urllib.parse import parse_qs, urlsplit
    parse_request = handler_class.parse_request
    first = threading.Lock()

    def parse_and_record(self):
        parsed = parse_request(self)
        if parsed and self.path.startswith("/loaded?") and first.acquire(blocking=False):
            stamps = parse_qs(urlsplit(self.path).query).get("ts")
            if stamps and LOAD_EVENT_FILE:
                with open(LOAD_EVENT_FILE + ".tmp", "w") as out:
                    out.write("%.3f\n" % (float(stamps[0]) / 1000.0))
                os.replace(LOAD_EVENT_FILE + ".tmp", LOAD_EVENT_FILE)
        return parsed

    handler_class.parse_request = parse_and_record


class WrapHttpServerOnImport:
    def find_spec(self, name, path=None, target=None):
        if name != "http.server":
            return None
        sys.meta_path.remove(self)
        found = importlib.machinery.PathFinder.find_spec(name, path)
        load = found.loader.exec_module

        def exec_module(module):
            load(module)
            record_load_events(module.BaseHTTPRequestHandler)

        found.loader.exec_module = exec_module
        return found


sys.meta_path.insert(0, WrapHttpServerOnImport())
sys.argv[0] = REAL_SERVER
sys.path[0] = os.path.dirname(REAL_SERVER)
with open(REAL_SERVER, "rb") as source:
    code = compile(source.read(), REAL_SERVER, "exec")
exec(code, {"__name__": "__main__", "__file__": REAL_SERVER, "__builtins__": __builtins__})
