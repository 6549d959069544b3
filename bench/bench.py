#!/usr/bin/env python3
"""Halvorn's benchmark program: start-up, memory, address scan and bridge.

    python3 bench/bench.py [--harness DIR] [--build DIR] [-n 7] [--warmup 1]
    python3 bench/bench.py --peers [--harness DIR] [--also NAME=BUNDLE] [-n 7]

Measures, in one run on a private Xvfb display with its own session bus:

* start-up of Halvorn and of the floor (a minimal GTK 4 + WebKitGTK 6.0
  program that starts the same server, reads its address and loads it):
  from process start to the server's address, to the page's load event, to
  the first /loaded request the page then makes (the server's record of the
  load), and to the first frame of the loaded page on screen (the page
  paints a marker colour once /loaded has answered; a probe reads the
  window's pixels);
* memory: the shell process and the whole process tree (the sum of Pss
  from /proc/PID/smaps_rollup), at its peak (sampled every 100 ms) and when
  idle (--idle seconds after the load), the Python server listed apart;
* the address scan's throughput on 1, 10 and 100 MB of output before the
  address (build/bench/scan-throughput);
* the second launch: spawn to exit of a launch that hands a team file to
  a Halvorn showing its page;
* the address scan's memory: Halvorn's peak resident memory when its
  server (bench/flood-hub) writes 1 GiB before its address, against a
  launch whose server writes nothing first;
* the bridge round trip: a page awaits 10,000 requests on hvBridge one after
  another, in Halvorn's web view and in a bare web view that answers at once
  (build/bench/bridge-echo).

The page is the demo hub's (a copy of the bundle's sample, as a user's
hub is one; --hub names another, and
--harness-hub takes the peer harness's own). The peer harness (--harness,
by default ../shared/bench-peers next to the repository) is copied to a
scratch folder and built there: its webkit_floor is the floor, its xprobe
reads the screen. Nothing of it is kept. Prints Markdown; --json saves
every sample.

--peers runs the peer harness's own benchmark instead, on a copy of it, with
Halvorn among its peers: Chromium in app mode, surf, pywebview and the bare
GTK 4 + WebKitGTK floors, in one run on the harness's page. --also adds
another Halvorn bundle as a further peer (a build before a change, say). It
reports the harness's table, Halvorn against the targets (visible time
against Chromium's, server ready after spawn, the tree's footprint against
surf's), and the machine's load and hypervisor steal during the run.
"""
import argparse
import ctypes
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
MARKER_RGB = "11aa77"
SAMPLE_SECONDS = 0.1
# Environment that describes this session rather than a user's desktop.
# PYTHONDONTWRITEBYTECODE would keep the server's byte-code cache in the
# support folder empty, so every launch would compile the standard library.
DROPPED_ENVIRONMENT = ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "BENCH_MARK_FILE",
                       "BENCH_READY_FILE", "PYTHONDONTWRITEBYTECODE")
RENDERING_ENVIRONMENT = ("GSK_RENDERER", "GDK_DEBUG", "GDK_DISABLE", "LIBGL_ALWAYS_SOFTWARE",
                         "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE")
# The floor drawing as Halvorn draws on a machine without a GPU.
SOFTWARE_DRAWING = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "GSK_RENDERER": "cairo", "GDK_DEBUG": "gl-disable"}


def log(message):
    sys.stderr.write("[bench %s] %s\n" % (time.strftime("%H:%M:%S"), message))
    sys.stderr.flush()


def default_harness():
    """../shared/bench-peers next to the repository (the main checkout, also from a worktree)."""
    try:
        common = subprocess.run(["git", "-C", REPOSITORY, "rev-parse", "--path-format=absolute", "--git-common-dir"],
                                capture_output=True, text=True, check=True).stdout.strip()
        top = os.path.dirname(common)
    except (OSError, subprocess.CalledProcessError):
        top = REPOSITORY
    return os.path.normpath(os.path.join(top, "..", "shared", "bench-peers"))


# ---------------------------------------------------------------- /proc ----

def stat_of(pid):
    """(ppid, session, state, comm) or None."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    comm = data[data.find("(") + 1:data.rfind(")")]
    rest = data[data.rfind(")") + 2:].split()
    return int(rest[1]), int(rest[3]), rest[0], comm


def cmdline_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def proc_kb(pid, name, field):
    """The size in kB on the line of /proc/PID/<name> that starts with field, or None."""
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def pss_kb(pid):
    return proc_kb(pid, "smaps_rollup", "Pss:") or 0


def process_tree(root, infrastructure):
    """The run's live processes: the root's descendants, its session (it is
    started in a new one) and orphans adopted by this subreaper; never the
    infrastructure's sessions (the display, the bus and what the bus started)."""
    procs = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = stat_of(int(name))
            if st and st[2] != "Z":
                procs[int(name)] = st
    infrastructure = set(infrastructure)
    infrastructure_sessions = {procs[pid][1] for pid in infrastructure if pid in procs} - {root}
    infrastructure |= {pid for pid, st in procs.items() if st[1] in infrastructure_sessions}
    me = os.getpid()
    children = {}
    for pid, st in procs.items():
        children.setdefault(st[0], []).append(pid)
    seeds = {root} | {pid for pid, st in procs.items() if st[1] == root}
    seeds |= {pid for pid in children.get(me, []) if pid not in infrastructure}
    tree, stack = {}, [p for p in seeds if p in procs]
    while stack:
        pid = stack.pop()
        if pid in tree or pid in infrastructure or pid == me:
            continue
        tree[pid] = procs[pid][3]
        stack.extend(children.get(pid, []))
    return tree


def is_server(pid, server_marks):
    """A Python interpreter running one of the servers."""
    words = cmdline_of(pid).split()
    return len(words) > 1 and "python" in os.path.basename(words[0]) and any(words[1].endswith(mark)
                                                                            for mark in server_marks)


class MemoryPeaks(threading.Thread):
    """Samples the tree's Pss until stopped; keeps the peaks."""

    def __init__(self, root, infrastructure):
        super().__init__(daemon=True)
        self.root, self.infrastructure = root, infrastructure
        self.shell_peak_kb = self.tree_peak_kb = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            tree = process_tree(self.root, self.infrastructure)
            sizes = {pid: pss_kb(pid) for pid in tree}
            self.shell_peak_kb = max(self.shell_peak_kb, sizes.get(self.root, 0))
            self.tree_peak_kb = max(self.tree_peak_kb, sum(sizes.values()))
            self.done.wait(SAMPLE_SECONDS)

    def stop(self):
        self.done.set()
        self.join()


def set_child_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    return ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def end_tree(process, infrastructure, grace=3.0):
    tree = set(process_tree(process.pid, infrastructure))

    def signal_all(sig):
        for pid in tree | {process.pid}:
            try:
                os.kill(pid, sig)
            except (ProcessLookupError, PermissionError):
                pass

    managed = infrastructure | {process.pid}
    signal_all(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        reap_adopted(managed)
        process.poll()
        tree |= set(process_tree(process.pid, infrastructure))
        if not any(stat_of(pid) and stat_of(pid)[2] != "Z" for pid in tree):
            break
        time.sleep(0.02)
    else:
        signal_all(signal.SIGKILL)
    process.wait()
    reap_adopted(managed)


def reap_adopted(managed):
    """Reaps the zombies this subreaper adopted; `managed` children are waited for by their owners."""
    me = os.getpid()
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) not in managed:
            st = stat_of(int(name))
            if st and st[0] == me and st[2] == "Z":
                try:
                    os.waitpid(int(name), os.WNOHANG)
                except ChildProcessError:
                    pass


# --------------------------------------------------------- infrastructure ----

class Session:
    """Xvfb, a session bus with its accessibility bus, scratch folders."""

    def __init__(self, scratch):
        self.scratch = scratch
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as displays:
            self.display = ":" + displays.readline().strip()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.bus_address = self.bus.stdout.readline().strip()
        self.runtime = os.path.join(scratch, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.bin = os.path.join(scratch, "bin")
        os.mkdir(self.bin)
        self.environment = {k: v for k, v in os.environ.items() if k not in DROPPED_ENVIRONMENT}
        self.environment.update({"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                                 "XDG_RUNTIME_DIR": self.runtime,
                                 "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})
        # A desktop has its accessibility bus running already: no run pays for starting it.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Bus.GetAddress"], env=self.environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)
        self.infrastructure = {self.xvfb.pid, self.bus.pid}

    def close(self):
        for process in (self.bus, self.xvfb):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            process.wait()
        time.sleep(0.2)
        reap_adopted(set())


def prepare_harness(source, scratch):
    """Copies the peer harness and builds its floor and probe in the copy."""
    copy = os.path.join(scratch, "bench-peers")
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("results", "build"))
    # The harness is shared read-only; its copy is ours to build in and remove.
    for folder, _, names in os.walk(copy):
        for path in [folder] + [os.path.join(folder, name) for name in names]:
            os.chmod(path, os.stat(path).st_mode | 0o200)
    subprocess.run([os.path.join(copy, "build.sh")], check=True, stdout=subprocess.DEVNULL)
    return {"folder": copy,
            "server": os.path.join(copy, "hub", "app", "server.py"),
            "floor": os.path.join(copy, "build", "webkit_floor"),
            "xprobe": os.path.join(copy, "build", "xprobe")}


def make_home(parent, hub):
    home = tempfile.mkdtemp(prefix="home-", dir=parent)
    support = os.path.join(home, "Library", "Application Support", "Halvorn")
    os.makedirs(support)
    with open(os.path.join(support, "hub-path"), "w") as f:
        f.write(hub + "\n")
    return home


def read_number(path):
    try:
        with open(path) as f:
            return float(f.read().strip())
    except (OSError, ValueError):
        return None


# ------------------------------------------------------------------ runs ----

class Program:
    def __init__(self, name, argv, environment=None, fresh_home=False):
        self.name, self.argv = name, argv
        self.environment = environment or {}
        self.fresh_home = fresh_home
        self.home = None


def one_run(program, context):
    session = context["session"]
    run_dir = tempfile.mkdtemp(prefix="run-", dir=session.scratch)
    files = {k: os.path.join(run_dir, k) for k in ("mark", "ready", "load-event")}
    tmp = os.path.join(run_dir, "tmp")
    os.mkdir(tmp)
    if program.fresh_home or program.home is None:
        program.home = make_home(session.scratch, context["shim_hub"])
    environment = dict(session.environment)
    environment.update(context["extra_environment"])
    environment.update(program.environment)
    environment.update({"HOME": program.home, "TMPDIR": tmp, "BENCH_MARK_FILE": files["mark"],
                        "BENCH_READY_FILE": files["ready"], "BENCH_LOAD_EVENT_FILE": files["load-event"],
                        "BENCH_REAL_SERVER": context["server"]})
    probe = subprocess.Popen([context["xprobe"], MARKER_RGB, str(int((context["timeout"] + context["visible_wait"]) * 1000)),
                              "5"], env={"DISPLAY": session.display}, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    infrastructure = session.infrastructure | {probe.pid}
    result = {"ok": False}
    log_file = context["log"]
    log_file.write("\n===== %s: %s\n" % (program.name, " ".join(program.argv)))
    log_file.flush()
    started, started_wall = time.monotonic(), time.time()
    process = subprocess.Popen(program.argv, env=environment, stdin=subprocess.DEVNULL, stdout=log_file,
                               stderr=log_file, start_new_session=True)
    peaks = MemoryPeaks(process.pid, infrastructure)
    peaks.start()
    loaded = None
    deadline = started + context["timeout"]
    while time.monotonic() < deadline and process.poll() is None:
        loaded = read_number(files["mark"])
        if loaded is not None:
            break
        time.sleep(0.005)
    if loaded is None:
        result["error"] = "no /loaded within %.0f s (exit status %s)" % (context["timeout"], process.poll())
        peaks.stop()
    else:
        result["ok"] = True
        result["loaded_ms"] = (loaded - started) * 1000
        ready = read_number(files["ready"])
        load_event = read_number(files["load-event"])
        if ready is not None:
            result["ready_ms"] = (ready - started) * 1000
        if load_event is not None:
            result["load_event_ms"] = (load_event - started_wall) * 1000
        time.sleep(max(0.0, loaded + context["idle"] - time.monotonic()))
        tree = process_tree(process.pid, infrastructure)
        marks = (context["server"], os.path.join("hub-shim", "app", "server.py"))
        result["processes"] = [{"pid": pid, "comm": comm, "pss_kb": pss_kb(pid), "server": is_server(pid, marks)}
                               for pid, comm in sorted(tree.items())]
        peaks.stop()
        result["shell_kb"] = pss_kb(process.pid)
        result["tree_kb"] = sum(p["pss_kb"] for p in result["processes"])
        result["server_kb"] = sum(p["pss_kb"] for p in result["processes"] if p["server"])
        result["shell_peak_kb"] = max(peaks.shell_peak_kb, result["shell_kb"])
        result["tree_peak_kb"] = max(peaks.tree_peak_kb, result["tree_kb"])
        try:
            probe.wait(max(0.0, loaded + context["visible_wait"] - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    shown = probe.stdout.read().strip() if probe.poll() == 0 else ""
    if shown:
        result["visible_ms"] = (float(shown) - started) * 1000
    else:
        probe.kill()
        probe.wait()
    probe.stdout.close()
    end_tree(process, infrastructure)
    shutil.rmtree(run_dir, ignore_errors=True)
    if program.fresh_home:
        shutil.rmtree(program.home, ignore_errors=True)
    return result


def time_server_alone(python, server, runs):
    """Milliseconds from spawn to the address line: the Python share of start-up."""
    samples = []
    for _ in range(runs + 1):
        started = time.monotonic()
        p = subprocess.Popen([python, server, "--no-browser", "--token", "x"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        p.stdout.readline()
        samples.append((time.monotonic() - started) * 1000)
        p.terminate()
        p.wait()
        p.stdout.close()
    return samples[1:]


# ---------------------------------------------------------------- bridge ----

def bridge_run(argv, environment, result_file, timeout, log_file, infrastructure):
    process = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file,
                               start_new_session=True)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None and not os.path.exists(result_file):
        time.sleep(0.05)
    end_tree(process, infrastructure)
    try:
        with open(result_file) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"error": "no result within %.0f s" % timeout}


def measure_bridge(context, halvorn, echo, python, requests):
    session = context["session"]
    hub = os.path.join(HERE, "bridge-hub")
    results = {}
    for name in ("halvorn", "bare WebKit"):
        result_file = os.path.join(session.scratch, "bridge-%s.json" % name.replace(" ", "-"))
        environment = dict(session.environment)
        environment.update(context["extra_environment"])
        environment.update({"BENCH_BRIDGE_FILE": result_file, "BENCH_BRIDGE_REQUESTS": str(requests),
                            "TMPDIR": session.scratch})
        if name == "halvorn":
            environment["HOME"] = make_home(session.scratch, hub)
            results[name] = bridge_run([halvorn], environment, result_file, context["bridge_timeout"],
                                       context["log"], session.infrastructure)
            continue
        environment["HOME"] = tempfile.mkdtemp(prefix="home-", dir=session.scratch)
        server = subprocess.Popen([python, os.path.join(hub, "app", "server.py"), "--no-browser", "--token", "bench",
                                   "--parent-pid", str(os.getpid())], env=environment, stdout=subprocess.PIPE,
                                  text=True, start_new_session=True)
        url = server.stdout.readline().split()[-1]
        results[name] = bridge_run([echo, url], environment, result_file, context["bridge_timeout"],
                                   context["log"], session.infrastructure | {server.pid})
        server.terminate()
        server.wait()
        server.stdout.close()
    return results


# ----------------------------------------------------------------- flood ----

# Server output before the address: none (an idle launch) and a flood.
FLOOD_SIZES = (0, 1 << 30)


def peak_rss_kb(pid):
    """VmHWM: the most resident memory the process has had so far."""
    return proc_kb(pid, "status", "VmHWM:")


def measure_flood(context, halvorn, runs):
    """Halvorn's peak resident memory when its server writes a gigabyte
    before its address, against a launch whose server writes nothing first;
    both then load the same blank page."""
    session = context["session"]
    hub = os.path.join(HERE, "flood-hub")
    results = {}
    for size in FLOOD_SIZES:
        samples = []
        for _ in range(runs):
            run_dir = tempfile.mkdtemp(prefix="flood-", dir=session.scratch)
            mark = os.path.join(run_dir, "mark")
            environment = dict(session.environment)
            environment.update(context["extra_environment"])
            environment.update({"HOME": make_home(run_dir, hub), "TMPDIR": run_dir, "BENCH_MARK_FILE": mark,
                                "BENCH_FLOOD_BYTES": str(size)})
            started = time.monotonic()
            process = subprocess.Popen([halvorn], env=environment, stdin=subprocess.DEVNULL, stdout=context["log"],
                                       stderr=context["log"], start_new_session=True)
            loaded = None
            # Halvorn gives its server 30 seconds to announce the address.
            deadline = started + 30.0 + context["timeout"]
            while time.monotonic() < deadline and process.poll() is None:
                loaded = read_number(mark)
                if loaded is not None:
                    break
                time.sleep(0.02)
            result = {"ok": loaded is not None}
            if loaded is not None:
                result["loaded_ms"] = (loaded - started) * 1000
                time.sleep(context["idle"])
                result["peak_rss_kb"] = peak_rss_kb(process.pid)
            else:
                result["error"] = "no page within the time limit (exit status %s)" % process.poll()
            end_tree(process, session.infrastructure)
            shutil.rmtree(run_dir, ignore_errors=True)
            samples.append(result)
        results[str(size)] = samples
    return results


# ---------------------------------------------------------- second launch ----

def measure_second_launch(context, halvorn, runs):
    """Milliseconds from spawn to exit of a launch that hands a team file to
    a Halvorn already showing its page."""
    session = context["session"]
    run_dir = tempfile.mkdtemp(prefix="second-", dir=session.scratch)
    mark = os.path.join(run_dir, "mark")
    environment = dict(session.environment)
    environment.update(context["extra_environment"])
    environment.update({"HOME": make_home(run_dir, context["shim_hub"]), "TMPDIR": run_dir, "BENCH_MARK_FILE": mark,
                        "BENCH_REAL_SERVER": context["server"]})
    primary = subprocess.Popen([halvorn], env=environment, stdin=subprocess.DEVNULL, stdout=context["log"],
                               stderr=context["log"], start_new_session=True)
    samples = []
    try:
        deadline = time.monotonic() + context["timeout"]
        while read_number(mark) is None and time.monotonic() < deadline and primary.poll() is None:
            time.sleep(0.02)
        if read_number(mark) is None:
            return {"error": "the first launch showed no page (exit status %s)" % primary.poll()}
        team = os.path.join(run_dir, "Team.halv")
        open(team, "w").close()
        for _ in range(runs + 1):
            started = time.monotonic()
            status = subprocess.run([halvorn, team], env=environment, stdin=subprocess.DEVNULL, stdout=context["log"],
                                    stderr=context["log"], timeout=context["timeout"]).returncode
            samples.append({"ok": status == 0, "exit_ms": (time.monotonic() - started) * 1000})
    finally:
        end_tree(primary, session.infrastructure)
        shutil.rmtree(run_dir, ignore_errors=True)
    return {"runs": samples[1:]}


def second_launch_lines(second):
    if "error" in second:
        return ["", "## Second launch", "", "failed: %s" % second["error"]]
    runs = second["runs"]
    ok = [r["exit_ms"] for r in runs if r["ok"]]
    return ["", "## Second launch", "",
            "A launch that hands a team file to the running Halvorn, spawn to exit: median **%.1f ms** (%.1f-%.1f), "
            "%d of %d handed over (target: at most 40 ms)." % (statistics.median(ok), min(ok), max(ok), len(ok),
                                                               len(runs)) if ok else "no launch handed its file over"]


def flood_lines(flood):
    lines = ["| server output before its address | ok | peak RSS MiB | loaded ms |", "|---|---|---|---|"]
    medians = {}
    for size, runs in flood.items():
        ok = [r for r in runs if r["ok"] and r.get("peak_rss_kb")]
        label = "none (an idle launch)" if size == "0" else "%d MiB of log lines" % (int(size) >> 20)
        if not ok:
            lines.append("| %s | 0/%d | %s | |" % (label, len(runs), runs[0].get("error") if runs else ""))
            continue
        medians[size] = statistics.median(r["peak_rss_kb"] for r in ok)
        lines.append("| %s | %d/%d | **%s** (%s-%s) | %.0f |" % (
            label, len(ok), len(runs), mib(medians[size]), mib(min(r["peak_rss_kb"] for r in ok)),
            mib(max(r["peak_rss_kb"] for r in ok)), median_of(ok, "loaded_ms")))
    flooded = [size for size in medians if size != "0"]
    if "0" in medians and flooded:
        lines += ["", "- %d MiB before the address: %+.1f MiB of peak RSS against an idle launch (target: within 5 MB)"
                  % (int(flooded[0]) >> 20, (medians[flooded[0]] - medians["0"]) / 1024.0)]
    return lines


# --------------------------------------------------------------- reports ----

def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def mib(kb):
    return "%.1f" % (kb / 1024.0)


def median_of(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def spread(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    if not values:
        return "-"
    return "**%.0f** (%.0f-%.0f)" % (statistics.median(values), min(values), max(values))


def startup_table(report):
    lines = ["| program | ok | server ready ms | load event ms | loaded ms | visible ms | shell Pss idle / peak MiB "
             "| tree Pss idle / peak MiB | server Pss MiB | processes |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for name, runs in report["runs"].items():
        ok = [r for r in runs if r["ok"]]
        if not ok:
            lines.append("| %s | 0/%d | %s | | | | | | | |" % (name, len(runs), runs[0].get("error") if runs else ""))
            continue
        never = sum(1 for r in ok if r.get("visible_ms") is None)
        visible = spread(ok, "visible_ms") + (" (%d never)" % never if never else "")
        lines.append("| %s | %d/%d | %.0f | %s | %s | %s | %s / %s | **%s** / %s | %s | %d |" % (
            name, len(ok), len(runs), median_of(ok, "ready_ms") or 0, spread(ok, "load_event_ms"),
            spread(ok, "loaded_ms"), visible, mib(median_of(ok, "shell_kb")), mib(median_of(ok, "shell_peak_kb")),
            mib(median_of(ok, "tree_kb")), mib(median_of(ok, "tree_peak_kb")), mib(median_of(ok, "server_kb")),
            statistics.median(len(r["processes"]) for r in ok)))
    return lines


def composition(runs):
    ok = sorted((r for r in runs if r["ok"]), key=lambda r: r["tree_kb"])
    if not ok:
        return ""
    parts = {}
    for p in ok[len(ok) // 2]["processes"]:
        name = "python server" if p["server"] else p["comm"]
        count, kb = parts.get(name, (0, 0))
        parts[name] = (count + 1, kb + p["pss_kb"])
    return ", ".join("%s x%d %s" % (name, count, mib(kb))
                     for name, (count, kb) in sorted(parts.items(), key=lambda item: -item[1][1]))


def comparison(report, name, floor):
    runs, floor_runs = report["runs"].get(name), report["runs"].get(floor)
    if not runs or not floor_runs:
        return None
    ok, floor_ok = [r for r in runs if r["ok"]], [r for r in floor_runs if r["ok"]]
    if not ok or not floor_ok:
        return None
    parts = []
    for key, label in (("loaded_ms", "loaded"), ("visible_ms", "visible"), ("tree_kb", "tree memory")):
        ours, theirs = median_of(ok, key), median_of(floor_ok, key)
        if ours is not None and theirs:
            parts.append("%s %+.0f %%" % (label, (ours / theirs - 1) * 100))
    return "- %s against %s: %s" % (name, floor, ", ".join(parts))


def markdown(report):
    settings = report["settings"]
    lines = ["# Halvorn benchmark %s" % report["started"], "",
             "Page: %s." % report["hub"],
             "Machine: %s; %d CPUs; render nodes: %s; %s." % (
                 report["host"]["kernel"], report["host"]["cpus"], report["host"]["render_nodes"] or "none",
                 ", ".join("%s %s" % kv for kv in report["versions"].items())),
             "Load average (1 min) before and after: %s and %s: other work on the machine makes timings noisy." % (
                 report["host"]["load_before"], report["host"]["load_after"]),
             "WebKit's sandbox: %s." % (
                 "off, /.flatpak-info exists and WebKit takes the machine for a Flatpak: the web process starts "
                 "without bubblewrap and its D-Bus proxy" if report["host"]["flatpak_info"] else "on (bubblewrap)"),
             "Rendering switches set for every program: %s." % (
                 ", ".join("%s=%s" % kv for kv in report["rendering_environment"].items()) or "none"),
             "",
             "## Start-up and memory", "",
             "Median (min-max) of %d runs after %d warm-up, round-robin. Times in ms from process start: server "
             "ready = the address printed; load event = the page's window load event; loaded = the server receives "
             "the /loaded request the page makes on load; visible = the marker colour the page paints when /loaded "
             "returns is on screen. Memory is the sum of Pss (MiB) %.0f s after loaded, and its peak sampled every "
             "%.1f s from the start; the server's share is also listed apart."
             % (settings["runs"], settings["warmup"], settings["idle"], SAMPLE_SECONDS), ""]
    lines += startup_table(report)
    lines.append("")
    for name, floor in (("halvorn", "floor, software drawing"), ("halvorn", "floor")):
        line = comparison(report, name, floor)
        if line:
            lines.append(line)
    server = report.get("server_alone")
    if server:
        lines.append("- python3 and the hub's server.py alone, to the address line: %.0f ms (%.0f-%.0f)" % (
            statistics.median(server), min(server), max(server)))
    lines += ["", "Process composition (run with the median tree Pss, MiB):", ""]
    for name, runs in report["runs"].items():
        lines.append("- %s: %s" % (name, composition(runs)))
    scan = report.get("scan")
    if scan:
        lines += ["", "## Address scan", "",
                  "Output before the address, fed to AddressScanner in 64 KiB reads; best of 3.", "",
                  "| output | MB | ms | MB/s | ns per byte |", "|---|---|---|---|---|"]
        for row in scan:
            size = row["megabytes"] * 1024 * 1024
            lines.append("| %s | %d | %.1f | %.0f | %.2f |%s" % (
                row["output"], row["megabytes"], row["seconds"] * 1000, row["megabytes"] / row["seconds"],
                row["seconds"] * 1e9 / size, "" if row["found"] else " address NOT found"))
    if report.get("second_launch"):
        lines += second_launch_lines(report["second_launch"])
    flood = report.get("flood")
    if flood:
        lines += ["", "## Address scan under a flood", "",
                  "Halvorn's peak resident memory (VmHWM, MiB; median and range of %d runs), %.0f s after the page "
                  "of `flood-hub` loaded." % (len(next(iter(flood.values()))), report["settings"]["idle"]), ""]
        lines += flood_lines(flood)
    bridge = report.get("bridge")
    if bridge:
        lines += ["", "## Bridge round trip", "",
                  "The page awaits each request before the next (after 200 unmeasured); per request, µs.", "",
                  "| web view | body | requests | answers | median | p99 | mean |", "|---|---|---|---|---|---|---|"]
        for view, result in bridge.items():
            if "kinds" not in result:
                lines.append("| %s | - | - | %s | | | |" % (view, result.get("error")))
                continue
            for kind, data in result["kinds"].items():
                if view != "halvorn" and kind != "speech-stop":
                    continue
                body = {"speech-stop": "{op: 'speech-stop'}", "refused": "0 (not a dictionary)"}[kind]
                times = data["times"]
                answers = ", ".join("%s x%d" % kv for kv in sorted(data["outcomes"].items()))
                lines.append("| %s | %s | %d | %s | %.0f | %.0f | %.0f |" % (
                    view, body, len(times), answers, statistics.median(times) * 1000,
                    percentile(times, 0.99) * 1000, data["total_ms"] * 1000 / len(times)))
    lines.append("")
    return "\n".join(lines)


def versions():
    found = {}
    for package in ("webkitgtk-6.0", "gtk4"):
        r = subprocess.run(["pkg-config", "--modversion", package], capture_output=True, text=True)
        if r.returncode == 0:
            found[package] = r.stdout.strip()
    return found


# ----------------------------------------------------------------- peers ----

# Halvorn against its peers, from the medians of one run: the share of
# Chromium's visible time, the server's readiness after spawn and the share of
# surf's footprint, each with its bound.
PEER_TARGETS = (
    ("visible time / chromium-app's", lambda ours, peers: ratio(ours, peers.get("chromium-app"), "visible_ms"), 0.90),
    ("server ready after spawn, ms", lambda ours, peers: median_ms(ours, "server_ready_ms"), 150),
    ("footprint / surf's", lambda ours, peers: ratio(ours, peers.get("surf"), "footprint_kb"), 0.80),
)


def median_ms(summary, key):
    value = summary.get(key)
    if isinstance(value, dict):
        return value.get("median")
    return value


def ratio(ours, theirs, key):
    if not theirs:
        return None
    a, b = median_ms(ours, key), median_ms(theirs, key)
    return a / b if a is not None and b else None


def cpu_times():
    """(busy, steal) jiffies over all CPUs, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:9]]
    return sum(fields) - fields[3] - fields[4], fields[7]


class LoadSampler(threading.Thread):
    """The 1-minute load average every few seconds, and the steal over the whole run."""

    def __init__(self, every=5.0):
        super().__init__(daemon=True)
        self.every, self.samples = every, [os.getloadavg()[0]]
        self.done = threading.Event()
        self.start_times = cpu_times()

    def run(self):
        while not self.done.wait(self.every):
            self.samples.append(os.getloadavg()[0])

    def finish(self):
        self.done.set()
        self.join()
        self.samples.append(os.getloadavg()[0])
        busy, steal = (b - a for a, b in zip(self.start_times, cpu_times()))
        return {"load_min": min(self.samples), "load_median": statistics.median(self.samples),
                "load_max": max(self.samples), "steal_pct": 100.0 * steal / busy if busy > 0 else 0.0}


def peer_command(name, bundle):
    return "%s=%s --server {server} --halvorn %s" % (name, os.path.join(HERE, "halvorn-peer.sh"),
                                                      os.path.join(bundle, "bin", "halvorn"))


def run_peers(args):
    """The harness's benchmark on a copy of it, Halvorn among its peers."""
    bundles = [("halvorn", os.path.join(args.build, "Halvorn"))]
    for also in args.also:
        name, _, bundle = also.partition("=")
        bundles.append((name, os.path.abspath(bundle)))
    for name, bundle in bundles:
        if not os.access(os.path.join(bundle, "bin", "halvorn"), os.X_OK):
            raise SystemExit("%s has no bin/halvorn: build first, or name a bundle" % bundle)
    if os.geteuid() != 0:
        log("not root: the harness cannot read the footprint (/proc/PID/pagemap)")
    scratch = tempfile.mkdtemp(prefix="halvorn-peers-")
    try:
        log("copying and building the harness from %s" % args.harness)
        copy = prepare_harness(args.harness, scratch)["folder"]
        command = [sys.executable, os.path.join(copy, "bench.py"), "-n", str(args.runs), "--warmup",
                   str(args.warmup), "--no-direct", "--tag", "halvorn", "--out", os.path.join(scratch, "results")]
        command += ["--peer=" + peer_command(name, bundle) for name, bundle in bundles]
        if args.only:
            command += ["--only", args.only]
        if args.cold:
            command.append("--cold")
        command += ["--env=" + kv for kv in args.env]
        # With PYTHONDONTWRITEBYTECODE every server launch would compile the
        # standard library: no user's desktop sets it.
        environment = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
        load = LoadSampler()
        load.start()
        subprocess.run(command, cwd=copy, env=environment, check=True, stdout=subprocess.DEVNULL)
        machine = load.finish()
        with open(os.path.join(scratch, "results", "latest.json")) as f:
            harness_report = json.load(f)
        with open(os.path.join(scratch, "results", "latest.md")) as f:
            harness_markdown = f.read()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return peers_markdown(harness_report, harness_markdown, [name for name, _ in bundles], machine)


def peers_markdown(report, table, ours, machine):
    summary = report["summary"]
    lines = [table.rstrip(), "", "## Halvorn against the targets (medians of this run)", "",
             "| program | " + " | ".join("%s (at most %g)" % (label, bound) for label, _, bound in PEER_TARGETS) + " |",
             "|---|" + "---|" * len(PEER_TARGETS)]
    for name in ours:
        if not summary.get(name, {}).get("ok"):
            lines.append("| %s | failed | | |" % name)
            continue
        cells = []
        for _, measure, bound in PEER_TARGETS:
            value = measure(summary[name], summary)
            cells.append("-" if value is None else "%s %s" % (
                ("%.2f" if value < 10 else "%.0f") % value, "met" if value <= bound else "**missed**"))
        lines.append("| %s | %s |" % (name, " | ".join(cells)))
    lines += ["", "Machine during the run: load average (1 min) %.1f to %.1f, median %.1f; hypervisor steal %.1f %% "
              "of busy CPU time; %d CPUs." % (machine["load_min"], machine["load_max"], machine["load_median"],
                                              machine["steal_pct"], os.cpu_count()), ""]
    return "\n".join(lines)


# ------------------------------------------------------------------ main ----

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--harness", default=default_harness(), help="the peer harness to copy (default: %(default)s)")
    parser.add_argument("--build", default=os.path.join(REPOSITORY, "build"), help="the build folder")
    parser.add_argument("--hub", help="the hub whose server and page are measured (default: a copy of the "
                                      "bundle's demo hub); it must honour BENCH_MARK_FILE and BENCH_READY_FILE as the "
                                      "harness's hub does")
    parser.add_argument("--harness-hub", action="store_true",
                        help="measure on the harness's own hub, the page its peers are measured on")
    parser.add_argument("-n", "--runs", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--idle", type=float, default=2.0, help="seconds after loaded before memory is read")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--visible-wait", type=float, default=10.0,
                        help="seconds after loaded to keep watching for the marker")
    parser.add_argument("--bridge-requests", type=int, default=10000)
    parser.add_argument("--bridge-timeout", type=float, default=300.0)
    parser.add_argument("--flood-runs", type=int, default=3, help="runs of each launch of the flood measurement")
    parser.add_argument("--skip", default="",
                        help="comma list of: startup, first-launch, floor, scan, second-launch, flood, bridge")
    parser.add_argument("--env", action="append", default=[], metavar="KEY=VALUE",
                        help="extra environment for every program")
    parser.add_argument("--json", help="also write every sample to this file")
    parser.add_argument("--peers", action="store_true",
                        help="run the peer harness's benchmark with Halvorn among its peers instead")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=BUNDLE",
                        help="with --peers: another Halvorn bundle (its folder with bin/halvorn) as a peer")
    parser.add_argument("--only", default="", help="with --peers: the harness's peers to run (comma list)")
    parser.add_argument("--cold", action="store_true",
                        help="with --peers: every run a first launch, with a fresh home for every program")
    args = parser.parse_args()
    if args.peers:
        print(run_peers(args))
        return
    skip = set(filter(None, args.skip.split(",")))

    halvorn = os.path.join(args.build, "Halvorn", "bin", "halvorn")
    scan = os.path.join(args.build, "bench", "scan-throughput")
    echo = os.path.join(args.build, "bench", "bridge-echo")
    for path in (halvorn, scan, echo):
        if not os.access(path, os.X_OK):
            raise SystemExit("%s is missing: build first (cmake -S . -B build -G Ninja && cmake --build build)" % path)
    bundled_python = os.path.join(args.build, "Halvorn", "share", "halvorn", "python", "x86_64", "bin", "python3")
    python = os.path.realpath(bundled_python) if os.path.exists(bundled_python) else sys.executable

    started = time.strftime("%Y%m%d-%H%M%S")
    set_child_subreaper()
    scratch = tempfile.mkdtemp(prefix="halvorn-bench-")
    session = None
    try:
        log("copying and building the harness from %s" % args.harness)
        harness = prepare_harness(args.harness, scratch)
        hub = args.hub or shutil.copytree(os.path.join(args.build, "Halvorn", "share", "halvorn", "demo-hub"),
                                          os.path.join(scratch, "demo-hub"))
        server = harness["server"] if args.harness_hub else os.path.abspath(os.path.join(hub, "app", "server.py"))
        session = Session(scratch)
        # The floor starts "python3" from PATH: the interpreter Halvorn's bundle names.
        os.symlink(python, os.path.join(session.bin, "python3"))
        extra = dict(kv.split("=", 1) for kv in args.env)
        log_path = os.path.join(scratch, "programs.log")
        context = {"session": session, "shim_hub": os.path.join(HERE, "hub-shim"), "server": server,
                   "xprobe": harness["xprobe"], "timeout": args.timeout, "visible_wait": args.visible_wait,
                   "idle": args.idle, "extra_environment": extra, "log": open(log_path, "a"),
                   "bridge_timeout": args.bridge_timeout}
        shim = os.path.join(HERE, "hub-shim", "app", "server.py")
        programs = [Program("halvorn", [halvorn])]
        if "first-launch" not in skip:
            programs.append(Program("halvorn, first launch", [halvorn], fresh_home=True))
        if "floor" not in skip:
            programs.append(Program("floor", [harness["floor"], "--server", shim]))
            programs.append(Program("floor, software drawing", [harness["floor"], "--server", shim],
                                    SOFTWARE_DRAWING))
        rendering = {k: v for k, v in dict(os.environ, **extra).items() if k in RENDERING_ENVIRONMENT}
        render_nodes = sorted(n for n in os.listdir("/dev/dri") if n.startswith("renderD")) \
            if os.path.isdir("/dev/dri") else []
        hub_label = "the peer harness's hub" if args.harness_hub else (
            os.path.relpath(hub, REPOSITORY) if args.hub else "a copy of the bundle's demo hub")
        report = {"started": started, "settings": vars(args), "versions": versions(), "hub": hub_label,
                  "rendering_environment": rendering,
                  "host": {"kernel": platform.release(), "cpus": os.cpu_count(), "render_nodes": ", ".join(render_nodes),
                           "load_before": "%.1f" % os.getloadavg()[0],
                           "flatpak_info": os.path.exists("/.flatpak-info")},
                  "runs": {}}
        report["settings"].update({"runs": args.runs, "warmup": args.warmup})
        if "startup" not in skip:
            report["runs"] = {p.name: [] for p in programs}
            order = [(p, None) for _ in range(args.warmup) for p in programs]
            order += [(p, i + 1) for i in range(args.runs) for p in programs]
            for program, label in order:
                result = one_run(program, context)
                log("%-26s %-6s %s" % (program.name, label or "warmup", (
                    "loaded %.0f ms, visible %s ms, tree %s MiB" % (
                        result["loaded_ms"], "%.0f" % result["visible_ms"] if "visible_ms" in result else "-",
                        mib(result["tree_kb"]))) if result["ok"] else "FAILED: %s" % result.get("error")))
                if label is not None:
                    report["runs"][program.name].append(result)
            report["server_alone"] = time_server_alone(python, server, args.runs)
        if "scan" not in skip:
            log("address scan throughput")
            output = subprocess.run([scan], capture_output=True, text=True, check=True).stdout
            report["scan"] = [json.loads(line) for line in output.splitlines() if line.strip()]
        if "second-launch" not in skip:
            log("second launch, handing a team file over")
            report["second_launch"] = measure_second_launch(context, halvorn, args.runs)
        if "flood" not in skip:
            log("peak memory with %d MiB of output before the address" % (FLOOD_SIZES[-1] >> 20))
            report["flood"] = measure_flood(context, halvorn, args.flood_runs)
        if "bridge" not in skip:
            log("bridge round trip, %d requests per body" % args.bridge_requests)
            report["bridge"] = measure_bridge(context, halvorn, echo, python, args.bridge_requests)
        context["log"].close()
        report["host"]["load_after"] = "%.1f" % os.getloadavg()[0]
    finally:
        if session:
            session.close()
        if os.environ.get("BENCH_KEEP_SCRATCH"):
            log("scratch kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    text = markdown(report)
    print(text)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
