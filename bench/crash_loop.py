#!/usr/bin/env python3
"""What a page that keeps crashing its web process costs: reloads, web
processes and CPU over a stretch of time.

    python3 bench/crash_loop.py [--binary build/Halvorn/bin/halvorn] [--seconds 20]

Runs Halvorn on the end-to-end test hub (a private Xvfb, session bus and home,
from tests/e2e/harness.py) and sends the page to /crashing, which loads, then
sends itself to a redirect to a file, which makes WebKit end its web process;
each reload brings the page back to do it again. Over --seconds from the first
crash it counts the page's loads and the distinct WebKit web processes seen
(sampled every 20 ms), and the CPU time of Halvorn and everything it started
(its own, its reaped children's and its live descendants'), as a share of one
core. Prints one Markdown table row.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "e2e"))

from harness import Session  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            data = stat.read().decode("utf-8", "replace")
    except OSError:
        return None
    return data[data.rfind(")") + 2:].split()


def descendants(root):
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(int(name))
            if fields:
                parents.setdefault(int(fields[1]), []).append(int(name))
    found, stack = [], list(parents.get(root, []))
    while stack:
        pid = stack.pop()
        found.append(pid)
        stack.extend(parents.get(pid, []))
    return found


def cpu_seconds(root):
    """CPU time of root with its reaped children, and of its live descendants."""
    fields = stat_fields(root)
    total = sum(int(value) for value in fields[11:15]) if fields else 0
    for pid in descendants(root):
        fields = stat_fields(pid)
        if fields:
            total += int(fields[11]) + int(fields[12])
    return total / TICKS


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPOSITORY, "build", "Halvorn", "bin", "halvorn"))
    parser.add_argument("--seconds", type=float, default=20.0)
    options = parser.parse_args()
    os.environ["HALVORN_BINARY"] = os.path.abspath(options.binary)

    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        session.send_script("location = '/crashing';")
        session.wait_report(kind="crashing-load")
        loads_before = len(session.reports(kind="crashing-load"))
        processes = set(session.processes("WebKitWebProcess"))
        cpu_before, start = cpu_seconds(halvorn.pid), time.monotonic()
        while time.monotonic() - start < options.seconds:
            processes.update(session.processes("WebKitWebProcess"))
            time.sleep(0.02)
        cpu = cpu_seconds(halvorn.pid) - cpu_before
        loads = len(session.reports(kind="crashing-load")) - loads_before
        running = halvorn.child.running()

    print("| binary | seconds | page loads | web processes | CPU (share of a core) | Halvorn still runs |")
    print("|---|---|---|---|---|---|")
    print(f"| {options.binary} | {options.seconds:g} | {loads} | {len(processes)} | {cpu / options.seconds:.0%} | "
          f"{'yes' if running else 'no'} |")


if __name__ == "__main__":
    main()
