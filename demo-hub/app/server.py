#!/usr/bin/env python3
"""Halvorn demo hub: the local web application shown by the Halvorn desktop app.

    python3 app/server.py [--no-browser] [--token TOKEN] [--parent-pid PID]

The desktop app hands the token over in the environment variable HALVORN_TOKEN,
as app/hub.json declares, since any local user can read a command line; the
--token option is for a start by hand.
Binds 127.0.0.1 on a free port and prints its address, with the token, as
    Serving Halvorn at http://127.0.0.1:PORT/?t=TOKEN
Only requests that carry the token (the first visit) or the session cookie it
then sets are served. Stops on SIGTERM or SIGINT, and when the process PID
has gone. Diagnostics go to standard error.

Only what is needed to announce the address is imported up front: the desktop
app waits for that line, and the HTTP machinery loads while the app's web view
starts.
"""
import argparse
import os
import re
import signal
import socket
import sys
import time

from hublog import log

TOKEN_PATTERN = re.compile(r"[A-Za-z0-9_-]+")
PARENT_POLL_SECONDS = 0.5


class Stop(Exception):
    """Raised in the main thread to end the server."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Halvorn demo hub server")
    parser.add_argument("--no-browser", action="store_true",
                        help="do not open the page in the default browser")
    parser.add_argument("--token", help="access token (else HALVORN_TOKEN, else made up)")
    parser.add_argument("--parent-pid", type=int,
                        help="stop when this process has gone")
    argv = list(argv)
    # A token may start with "-", which argparse would take for an option.
    if "--token" in argv[:-1]:
        at = argv.index("--token")
        argv[at:at + 2] = ["--token=" + argv[at + 1]]
    args = parser.parse_args(argv)
    # Taken out of the environment, so that nothing this server starts inherits it.
    handed_over = os.environ.pop("HALVORN_TOKEN", None)
    if args.token is None:
        args.token = handed_over
    if args.token is not None and not TOKEN_PATTERN.fullmatch(args.token):
        parser.error("the token may only hold letters, digits, '_' and '-'")
    return args


def write_monotonic_time(path, moment):
    """Writes a benchmark time stamp in one step, so readers never see half of it."""
    try:
        with open(path + ".tmp", "w") as stamp:
            stamp.write("%.6f\n" % moment)
        os.replace(path + ".tmp", path)
    except OSError as error:
        log("cannot write %s: %s" % (path, error))


def announce(address):
    try:
        sys.stdout.write("Serving Halvorn at %s\n" % address)
        sys.stdout.flush()
    except OSError:
        pass  # Nobody reads the address: the server is still useful by hand.
    ready_file = os.environ.get("BENCH_READY_FILE")
    if ready_file:
        write_monotonic_time(ready_file, time.monotonic())


def benchmark_load_recorder():
    mark_file = os.environ.get("BENCH_MARK_FILE")
    if not mark_file:
        return None
    return lambda arrival: write_monotonic_time(mark_file, arrival)


def parent_alive(pid, started_as_child):
    if started_as_child and os.getppid() != pid:
        return False  # Re-parented: the parent has ended, even if not yet reaped.
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass  # Exists, but belongs to someone else.
    return True


def stop_on_signal(signum, frame):
    raise Stop(signal.Signals(signum).name)


def main(argv):
    args = parse_arguments(argv)
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    started_as_child = args.parent_pid == os.getppid()
    try:
        listener = socket.create_server(("127.0.0.1", 0), backlog=64)
        port = listener.getsockname()[1]
        if args.token is None:
            import secrets
            args.token = secrets.token_urlsafe(24)
        address = "http://127.0.0.1:%d/?t=%s" % (port, args.token)
        announce(address)

        import web  # The HTTP side; the listener queues connections meanwhile.
        hub_folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        web.serve(listener, port, args.token, hub_folder, benchmark_load_recorder())
        log("serving http://127.0.0.1:%d/ for the hub in %s" % (port, hub_folder))
        if not args.no_browser:
            import webbrowser
            webbrowser.open(address)
        while args.parent_pid is None or parent_alive(args.parent_pid, started_as_child):
            time.sleep(PARENT_POLL_SECONDS)
        log("stopping: the parent process has gone")
    except Stop as stop:
        log("stopping on %s" % stop)
    # Request threads are daemons and files are replaced atomically, so
    # nothing is left half done: end at once rather than wait for clients.
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
