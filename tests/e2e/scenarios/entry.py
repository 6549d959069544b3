"""The entry, before the window exists: quit signals, the descriptor limit
and the environment the toolkit reads."""

import os
import resource
import signal
import sys

from harness import Session, alive, scenario, wait_for


@scenario
def a_quit_signal_before_the_window_stops_the_server_and_all_it_started():
    # The server's worker ignores SIGTERM, so only the group's stop after its
    # grace ends it; the others show every quit signal is heard that early.
    for sent, worker_ignores_sigterm in ((signal.SIGTERM, True), (signal.SIGINT, False), (signal.SIGHUP, False)):
        env = {"E2E_STUBBORN_WORKER": "1"} if worker_ignores_sigterm else {}
        with Session(env=env) as session:
            halvorn = session.launch(binary=session.bundle_with_a_desktop_that_never_loads())
            server = session.wait_report(source="server", event="started")["pid"]
            worker = session.wait_report(source="server", event="worker")["pid"] if worker_ignores_sigterm else None
            os.kill(halvorn.pid, sent)
            status = halvorn.child.wait()
            assert status == -sent, f"after {sent.name} Halvorn ended with status {status}, not by the signal"
            assert session.reports(source="server", event="sigterm"), f"after {sent.name} the server was not stopped"
            assert not alive(server), f"after {sent.name} Halvorn ended before its server"
            if worker:
                # Its SIGKILL is sent before Halvorn ends; it takes effect a moment later.
                wait_for(lambda: not alive(worker), what="the server's worker to be gone")


def with_descriptor_limit(session, soft):
    """A launcher of halvorn with the soft limit of open descriptors at soft and
    the hard limit as it is."""
    launcher = os.path.join(session.root, "halvorn-with-few-descriptors")
    with open(launcher, "w", encoding="utf-8") as script:
        script.write(f"#!{sys.executable}\n"
                     "import os, resource, sys\n"
                     "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
                     f"resource.setrlimit(resource.RLIMIT_NOFILE, ({soft}, hard))\n"
                     f"os.execv({session.binary!r}, [{session.binary!r}] + sys.argv[1:])\n")
    os.chmod(launcher, 0o755)
    return launcher


@scenario
def with_a_soft_limit_of_32_descriptors_the_page_shows():
    if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 1024:
        raise RuntimeError("the harness's own hard limit of descriptors is too low to tell anything")
    with Session() as session:
        halvorn = session.launch(binary=with_descriptor_limit(session, 32))
        session.wait_report(kind="load")
        halvorn.main_window().send_keys("ctrl+q")
        halvorn.wait_exit()


@scenario
def the_environment_changes_only_before_the_first_thread_starts():
    library = os.environ.get("E2E_LATE_SETENV_PRELOAD")
    if not library or not os.path.exists(library):
        raise RuntimeError("E2E_LATE_SETENV_PRELOAD must name the built library (libe2e-late-setenv.so)")
    with Session() as session:
        changes = os.path.join(session.root, "late-environment-changes")
        # GTK takes a launch's startup notification out of the environment
        # when it opens the display, if it is still there then.
        halvorn = session.launch(env={"LD_PRELOAD": library, "E2E_LATE_SETENV": changes,
                                      "DESKTOP_STARTUP_ID": "e2e-launch_TIME0", "DESKTOP_AUTOSTART_ID": "e2e-session"})
        session.wait_report(kind="load")
        halvorn.main_window().send_keys("ctrl+q")
        halvorn.wait_exit()
        late = open(changes, encoding="utf-8").read() if os.path.exists(changes) else ""
        assert not late, f"Halvorn changed its environment while threads ran: {late.splitlines()}"


@scenario
def a_first_launch_builds_no_plugin_registry_before_its_page():
    # GStreamer is for dictation. Its registry, which a fresh home does not
    # have, takes most of a second to build: it comes once the page is in.
    with Session() as session:
        registries = os.path.join(session.environment["XDG_CACHE_HOME"], "gstreamer-1.0")
        assert not os.path.exists(registries), "the session's home already has a GStreamer registry"
        halvorn = session.launch()
        session.wait_report(kind="load")
        assert not os.path.exists(registries), "a GStreamer registry was built before the page was in"
        wait_for(lambda: os.path.isdir(registries) and any(name.startswith("registry.") for name in os.listdir(registries)),
                 what="GStreamer's registry, built after start-up for dictation")
        halvorn.main_window().send_keys("ctrl+q")
        halvorn.wait_exit()
