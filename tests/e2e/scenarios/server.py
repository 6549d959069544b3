"""The server process: what Halvorn hands it, and that quitting stops it
together with whatever it has started."""

import os
import signal

from harness import Session, scenario, wait_for

# What Halvorn sets for its server; everything else comes from its own start.
SET_FOR_THE_SERVER = {"PATH", "PYTHONUNBUFFERED", "PYTHONPYCACHEPREFIX"}


def alive(pid):
    """Whether the process is there and has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@scenario
def the_server_gets_its_three_streams_and_the_environment_halvorn_started_with():
    with Session() as session:
        session.launch()
        started = session.wait_report(source="server", event="started")
        assert started["fds"] == [0, 1, 2], f"the server started holding the descriptors {started['fds']}"

        given = {key: value for key, value in session.environment.items() if key not in SET_FOR_THE_SERVER}
        received = {key: value for key, value in started["environment"].items() if key not in SET_FOR_THE_SERVER}
        assert received == given, (f"the server's environment differs from Halvorn's at its start: gained "
                                   f"{sorted(received.keys() - given.keys())}, lost {sorted(given.keys() - received.keys())}")
        assert started["environment"]["PYTHONUNBUFFERED"] == "1"


@scenario
def quitting_stops_the_server_and_its_worker_that_ignores_sigterm():
    with Session(env={"E2E_STUBBORN_WORKER": "1"}) as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        server = session.wait_report(source="server", event="started")["pid"]
        worker = session.wait_report(source="server", event="worker")["pid"]
        halvorn.main_window().send_keys("ctrl+q")
        halvorn.wait_exit()
        assert session.reports(source="server", event="sigterm"), "the server was not sent SIGTERM"
        assert not alive(server), "Halvorn ended before its server had exited"
        # The worker's SIGKILL is sent before Halvorn ends; it takes effect a moment later.
        wait_for(lambda: not alive(worker), what="the server's worker to be gone")


@scenario
def a_terminals_interrupt_and_hang_up_quit_as_the_menu_does():
    # The server leads a group of its own, so only Halvorn hears the terminal.
    for sent in (signal.SIGINT, signal.SIGHUP):
        with Session() as session:
            halvorn = session.launch()
            session.wait_report(kind="load")
            os.kill(halvorn.pid, sent)
            halvorn.wait_exit()
            assert session.reports(source="server", event="sigterm"), f"after {sent.name} the server was not stopped"
