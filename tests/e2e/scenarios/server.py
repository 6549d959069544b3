"""The server process: what Halvorn hands it, and that quitting stops it
together with whatever it has started."""

import json
import os
import signal
import subprocess
import sys

from harness import Session, Skip, alive, scenario, wait_for

DEMO_HUB = os.path.join(os.path.dirname(__file__), "..", "..", "..", "demo-hub")
PACKAGEKIT_STAND_IN = os.path.join(os.path.dirname(__file__), "..", "..", "integration", "packagekit_session_mock.py")
PYTHON_NEEDED = ("Halvorn needs Python 3",
                 "It’s a one-time download of a few minutes. Open Halvorn again when it finishes.")

# What Halvorn sets for its server; everything else comes from its own start.
SET_FOR_THE_SERVER = {"PATH", "PYTHONUNBUFFERED", "PYTHONPYCACHEPREFIX"}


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


# What another account can learn of a process from /proc: its command line and,
# when allowed, its environment.
PROC_AS_SEEN = """
import json, sys
seen = {}
for part in ("cmdline", "environ"):
    try:
        with open("/proc/%s/%s" % (sys.argv[1], part), "rb") as view:
            seen[part] = view.read().decode(errors="replace")
    except OSError as error:
        seen[part] = None
print(json.dumps(seen))
"""


def hub_servers(session):
    """Ids of the session's processes running a hub's app/server.py."""
    found = []
    for pid in session.processes("python3"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if cmdline.read().split(b"\0")[1].endswith(b"/app/server.py"):
                    found.append(pid)
        except (OSError, IndexError):
            continue
    return found


@scenario
def another_account_finds_no_token_of_the_demo_hub_in_proc():
    if subprocess.run(["runuser", "-u", "nobody", "--", "true"], capture_output=True).returncode != 0:
        raise Skip("no other account to look from")
    with Session(hub=None) as session:
        session.documents_hub(hub=DEMO_HUB)
        session.launch()
        wait_for(lambda: "page ready: " in session.app_log(), what="the demo hub's page")
        [server] = hub_servers(session)
        with open(f"/proc/{server}/environ", "rb") as environ:
            token = dict(entry.split(b"=", 1) for entry in environ.read().split(b"\0") if b"=" in entry)[b"HALVORN_TOKEN"]
        assert len(token) == 40, f"the server was handed {token!r} as its token"

        seen = json.loads(subprocess.run(["runuser", "-u", "nobody", "--", sys.executable, "-c", PROC_AS_SEEN,
                                          str(server)], capture_output=True, check=True, text=True).stdout)
        assert seen["cmdline"] is not None, "another account could not see the server at all: the check proves nothing"
        assert token.decode() not in seen["cmdline"], f"the token is on the command line: {seen['cmdline']!r}"
        assert "--token" not in seen["cmdline"].split("\0")
        assert seen["environ"] is None or token.decode() not in seen["environ"], "another account read the token"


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
def while_quitting_waits_for_the_server_its_windows_are_gone_and_its_main_loop_answers():
    with Session(env={"E2E_STUBBORN_WORKER": "1"}) as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        worker = session.wait_report(source="server", event="worker")["pid"]
        halvorn.main_window().send_keys("ctrl+q")
        session.wait_report(source="server", event="sigterm")
        wait_for(lambda: not halvorn.windows(), what="Halvorn's windows to go at once")
        # The worker ignores SIGTERM, so Halvorn gives it its grace; the
        # application's actions are listed by its main loop, which answers
        # meanwhile. A reply while the worker still lives came in the grace.
        application = session.application_id()
        listed = subprocess.run(["gdbus", "call", "--session", "--dest", application, "--object-path",
                                 "/" + application.replace(".", "/"), "--method", "org.gtk.Actions.List"],
                                env=session.environment, capture_output=True, text=True)
        assert listed.returncode == 0 and "'quit'" in listed.stdout, f"Halvorn did not answer: {listed.stderr}"
        assert alive(worker), "the grace was over before Halvorn answered: the check proves nothing"
        halvorn.wait_exit()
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


def without_the_systems_python(session, halvorn):
    """A launcher of halvorn that runs it where /usr/bin/python3 cannot be executed: in a
    mount namespace of its own, the null device bound over it."""
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        raise Skip("no mount namespace for a machine without /usr/bin/python3")
    launcher = os.path.join(session.root, "halvorn-without-python")
    with open(launcher, "w", encoding="utf-8") as script:
        script.write("#!/bin/sh\nexec unshare -m sh -c 'mount --bind /dev/null /usr/bin/python3 && exec \"$0\" \"$@\"' "
                     f"'{halvorn}' \"$@\"\n")
    os.chmod(launcher, 0o755)
    return launcher


def calls_of_the_desktop_installer(session):
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    bus = Gio.DBusConnection.new_for_address_sync(
        session.environment["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        reply = bus.call_sync("org.freedesktop.PackageKit", "/org/freedesktop/PackageKit", "org.freedesktop.DBus.Mock",
                              "GetCalls", None, GLib.VariantType("(a(tsav))"), Gio.DBusCallFlags.NONE, 10000, None)
        return [(method, arguments) for _, method, arguments in reply.unpack()[0]]
    except GLib.Error:
        return None
    finally:
        bus.close_sync(None)


@scenario
def without_python_install_asks_the_desktop_installer_for_it_and_ends():
    with Session() as session:
        session._spawn("packagekit", [sys.executable, "-m", "dbusmock", "--template", PACKAGEKIT_STAND_IN],
                       session.environment)
        wait_for(lambda: calls_of_the_desktop_installer(session) is not None, what="the desktop installer stand-in")
        bundled = session.bundle_copy(without=["share/halvorn/python"])
        halvorn = session.launch(binary=without_the_systems_python(session, bundled))

        dialog = halvorn.wait_dialog(PYTHON_NEEDED[0])
        assert dialog.texts == list(PYTHON_NEEDED), f"the dialog reads {dialog.texts}"
        assert dialog.buttons == ["Install", "Not now"], f"the dialog offers {dialog.buttons}"
        session.screenshot("python-needed")
        dialog.press("Install")
        halvorn.wait_exit()
        asked = [arguments for method, arguments in calls_of_the_desktop_installer(session)
                 if method == "InstallPackageNames"]
        assert asked == [[["python3"], "", "org.halvorn.Halvorn.desktop", {}]], f"the installer was asked {asked}"
        assert not session.reports(source="server"), "a server was started without an interpreter"


@scenario
def a_server_is_stopped_at_once_when_halvorn_is_killed_outright():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        os.kill(halvorn.pid, signal.SIGKILL)
        # The kernel asks the server to end with Halvorn: it need not notice by itself.
        session.wait_report(source="server", event="sigterm", timeout=5)
        assert not session.reports(source="server", event="parent-gone"), "the server had to find out by itself"
