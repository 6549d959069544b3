#!/usr/bin/env python3
"""The bridge round-trip page, served as a hub for the benchmark.

    server.py [--no-browser] [--token TOKEN] [--parent-pid PID]

Announces "Serving at http://127.0.0.1:PORT/?t=TOKEN". The page awaits
BENCH_BRIDGE_REQUESTS (10,000) requests on the hvBridge channel one after
another, for each kind of body, after a short warm-up, and posts every
request's time to /result; the server writes that JSON to the file named
by BENCH_BRIDGE_FILE and exits when the parent process has gone or on
SIGTERM.
"""
import argparse
import http.server
import os
import signal
import sys
import threading
import time

REQUESTS = int(os.environ.get("BENCH_BRIDGE_REQUESTS", "10000"))

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Bridge round trip</title></head>
<body><p id="state">measuring</p><p id="grain"></p>
<script>
const REQUESTS = %d;
// Each body in turn: what the bridge answers, and how long each answer took.
const KINDS = [
  ['speech-stop', {op: 'speech-stop'}],
  ['refused', 0],
];
async function measure(body, count) {
  const channel = window.webkit.messageHandlers.hvBridge;
  const times = new Array(count);
  const outcomes = {};
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    let outcome;
    try { outcome = 'value ' + JSON.stringify(await channel.postMessage(body)); }
    catch (error) { outcome = 'error ' + (error && error.message); }
    times[i] = performance.now() - t;
    outcomes[outcome] = (outcomes[outcome] || 0) + 1;
  }
  return {times, outcomes, total_ms: performance.now() - started};
}
window.addEventListener('load', async () => {
  const result = {requests: REQUESTS, kinds: {}, isolated: window.crossOriginIsolated};
  try {
    for (const [name, body] of KINDS) {
      await measure(body, 200);
      result.kinds[name] = await measure(body, REQUESTS);
    }
  } catch (error) {
    result.error = String(error);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(result)});
  document.getElementById('state').textContent = 'done';
});
</script></body></html>
""" % REQUESTS


class Handler(http.server.BaseHTTPRequestHandler):
    token = None
    result_file = None

    def log_message(self, fmt, *args):
        pass

    def reply(self, code, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        # Cross-origin isolation: the page's clock then has a finer grain than 1 ms.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/?t=%s" % self.token:
            self.reply(200, PAGE.encode(), "text/html; charset=utf-8")
        else:
            self.reply(404)

    def do_POST(self):
        if self.path != "/result":
            return self.reply(404)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.result_file:
            with open(self.result_file + ".tmp", "wb") as out:
                out.write(body)
            os.replace(self.result_file + ".tmp", self.result_file)
        self.reply(204)


def parent_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return os.getppid() == pid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-browser", action="store_true")
    parser.add_argument("--token", default="bridge")
    parser.add_argument("--parent-pid", type=int)
    argv = sys.argv[1:]
    if "--token" in argv[:-1]:  # a token may start with "-"
        at = argv.index("--token")
        argv[at:at + 2] = ["--token=" + argv[at + 1]]
    args = parser.parse_args(argv)
    Handler.token = args.token
    Handler.result_file = os.environ.get("BENCH_BRIDGE_FILE")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda signum, frame: os._exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("Serving at http://127.0.0.1:%d/?t=%s" % (server.server_address[1], args.token), flush=True)
    while args.parent_pid is None or parent_alive(args.parent_pid):
        time.sleep(0.5)
    os._exit(0)


if __name__ == "__main__":
    main()
