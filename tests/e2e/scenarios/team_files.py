"""Team files: given at launch they wait for the page and reach its installer
in order, and only a page that really loaded takes them; given to a second
launch they go to the running Halvorn at once, and a second launch never
starts a server of its own. Only files of this machine are team files."""

import json
import os
import re
import sys

from harness import UNREACHABLE, Session, scenario, wait_for

LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  (.*)")
DELIVERED = "install preview: shown "


def log_messages(session):
    """app.log's messages, each line's time stamp checked and taken off."""
    messages = []
    for line in session.app_log().splitlines():
        match = LOG_LINE.fullmatch(line)
        assert match, f"app.log has the line {line!r}, not a time stamp, two spaces and a message"
        messages.append(match.group(1))
    return messages


def delivered(session):
    return [report["path"] for report in session.reports(kind="install-kit")]


@scenario
def team_files_reach_the_installer_once_the_page_is_ready():
    with Session() as session:
        teams = os.path.join(session.root, "teams")
        os.makedirs(teams)
        at_launch = [os.path.join(teams, name) for name in ("A.halv", "B.halv", "notes.txt")]
        halvorn = session.launch(*at_launch)

        origin = session.wait_report(kind="load")["main"]["href"].split("?", 1)[0]
        wait_for(lambda: len(delivered(session)) >= 2, what="the two team files to reach hvInstallKit")
        assert delivered(session) == at_launch[:2], f"hvInstallKit was called with {delivered(session)}"
        expected = ["open: A.halv, B.halv, notes.txt (page ready: false)", f"page ready: {origin}", DELIVERED, DELIVERED]
        wait_for(lambda: len(log_messages(session)) >= len(expected), what="the deliveries' lines in app.log")
        assert log_messages(session) == expected, f"app.log reads {log_messages(session)}"

        # The running Halvorn takes it over the session bus and the second
        # launch ends; no reload or second server comes in between.
        odd = os.path.join(teams, 'The "Vikings" \\ Ærøskøbing.halv')
        second = session.launch(odd)
        second.wait_exit()
        wait_for(lambda: len(delivered(session)) >= 3, what="the forwarded team file to reach hvInstallKit")
        assert delivered(session) == [*at_launch[:2], odd], f"hvInstallKit was called with {delivered(session)}"
        expected += [f"open: {os.path.basename(odd)} (page ready: true)", DELIVERED]
        wait_for(lambda: len(log_messages(session)) >= len(expected), what="the forwarded file's lines in app.log")
        assert log_messages(session) == expected, f"app.log reads {log_messages(session)}"
        assert len(session.reports(kind="load")) == 1, "the page loaded again"
        assert len(session.reports(source="server", event="started")) == 1, "the second launch started a server"
        assert len(halvorn.windows()) == 1, f"Halvorn shows {len(halvorn.windows())} windows"


@scenario
def only_local_files_given_to_a_running_halvorn_are_team_files():
    with Session() as session:
        session.launch()
        origin = session.wait_report(kind="load")["main"]["href"].split("?", 1)[0]
        local = os.path.join(session.root, "Reds.halv")
        remote = ["http://evil.example/remote.halv", "data:text/plain,x.halv"]
        session.launch(*remote, local).wait_exit()
        wait_for(lambda: delivered(session), what="the local team file to reach hvInstallKit")
        expected = [f"page ready: {origin}", "open: remote.halv, plain,x.halv, Reds.halv (page ready: true)",
                    *(f"not a local file, dropped: {url}" for url in remote), DELIVERED]
        wait_for(lambda: len(log_messages(session)) >= len(expected), what="the lines of the opening in app.log")
        assert log_messages(session) == expected, f"app.log reads {log_messages(session)}"
        assert delivered(session) == [local], f"hvInstallKit was called with {delivered(session)}"


@scenario
def a_team_file_waits_for_a_page_that_really_loaded():
    # The server drops the first request for the page: that load fails, and
    # the file waits for the reload that brings the page.
    with Session(env={"E2E_DROP_FIRST_PAGE": "1"}) as session:
        team = os.path.join(session.root, "A.halv")
        halvorn = session.launch(team)
        session.wait_report(source="server", event="dropped-page")
        wait_for(lambda: UNREACHABLE in halvorn.texts(), what="Halvorn to say it couldn't reach its page")
        assert not delivered(session), f"hvInstallKit was called with {delivered(session)} before the page loaded"
        assert log_messages(session) == ["open: A.halv (page ready: false)"], f"app.log reads {log_messages(session)}"

        halvorn.main_window().send_keys("ctrl+r")
        origin = session.wait_report(kind="load")["main"]["href"].split("?", 1)[0]
        wait_for(lambda: delivered(session), what="the team file to reach hvInstallKit")
        expected = ["open: A.halv (page ready: false)", f"page ready: {origin}", DELIVERED]
        wait_for(lambda: len(log_messages(session)) >= len(expected), what="the delivery's line in app.log")
        assert log_messages(session) == expected, f"app.log reads {log_messages(session)}"
        assert delivered(session) == [team], f"hvInstallKit was called with {delivered(session)}"
        assert UNREACHABLE not in halvorn.texts(), "the message stays over the loaded page"


@scenario
def a_team_files_name_and_the_installers_error_write_no_line_of_their_own():
    with Session() as session:
        halvorn = session.launch()
        origin = session.wait_report(kind="load")["main"]["href"].split("?", 1)[0]
        forged = "2027-01-01T00:00:00Z  forged line"
        session.run_script("window.hvInstallKit = function () { throw new Error("
                           f"'broken\\n{forged}\\u001b[2J\\u2028{forged}'); }}; return true;")
        team = os.path.join(session.root, f"nl\n{forged}\n.halv")
        session.launch(team).wait_exit()
        wait_for(lambda: any(line.startswith("install preview:") for line in log_messages(session)),
                 what="the installer's error in app.log")
        # log_messages has checked that every line is one of Halvorn's own.
        messages = log_messages(session)
        assert messages[:2] == [f"page ready: {origin}", f"open: nl\\x0A{forged}\\x0A.halv (page ready: true)"] \
            and len(messages) == 3, f"app.log reads {session.app_log()!r}"
        # WebKit puts where the script threw before the error.
        assert messages[2].startswith("install preview: nil ") and \
            messages[2].endswith(f"Error: broken\\x0A{forged}\\x1B[2J\\u2028{forged}"), messages[2]
        assert halvorn.child.running()


def servers_started(session):
    return len(session.reports(source="server", event="started"))


@scenario
def two_launches_at_the_same_moment_make_one_halvorn_with_one_server():
    with Session() as session:
        team = os.path.join(session.root, "A.halv")
        launches = [session.launch(), session.launch(team)]
        # Either may turn out the primary; the other hands over and ends.
        wait_for(lambda: sum(not launch.child.running() for launch in launches) == 1,
                 what="one of the two launches to hand over and end")
        ended, = [launch for launch in launches if not launch.child.running()]
        running, = [launch for launch in launches if launch.child.running()]
        ended.wait_exit()
        assert not ended.left_behind(), f"the launch that handed over left {ended.left_behind()}"
        wait_for(lambda: delivered(session), what="the team file to reach hvInstallKit")
        # Whatever else was queued for the page has reached it once it has run a script after it.
        session.run_script("return true")
        assert delivered(session) == [team], f"hvInstallKit was called with {delivered(session)}"
        assert servers_started(session) == 1, f"{servers_started(session)} servers started"
        assert len(running.windows()) == 1, f"Halvorn shows {len(running.windows())} windows"


@scenario
def a_launch_waits_while_its_name_is_claimed_but_unanswered():
    # A primary owns its name from its first milliseconds but answers on the
    # bus only once its window is on the way: a launch in between waits for
    # it, with no server of its own, and takes over should it go instead.
    with Session() as session:
        holder = session.hold_bus_name(session.application_id())
        team = os.path.join(session.root, "A.halv")
        halvorn = session.launch(team)
        # Asked again after a refusal, it waits rather than give up or start
        # as a primary; a server of its own would be in its session by now.
        wait_for(lambda: len(holder.calls()) >= 2, what="the launch to ask the name's owner again")
        assert halvorn.child.running(), "the launch gave up while the name was taken"
        assert not halvorn.started(), f"a launch that is not the primary started {halvorn.started()}"
        holder.stop()
        wait_for(lambda: delivered(session), what="the team file to reach hvInstallKit")
        assert delivered(session) == [team], f"hvInstallKit was called with {delivered(session)}"
        assert servers_started(session) == 1, f"{servers_started(session)} servers started"


@scenario
def a_second_launch_hands_its_file_over_without_loading_the_desktop():
    with Session() as session:
        session.launch()
        session.wait_report(kind="load")
        team = os.path.join(session.root, "A.halv")
        second = session.launch(team, binary=session.bundle_with_a_desktop_that_never_loads())
        second.wait_exit()
        wait_for(lambda: delivered(session), what="the team file to reach hvInstallKit")
        assert delivered(session) == [team], f"hvInstallKit was called with {delivered(session)}"
        assert servers_started(session) == 1, f"{servers_started(session)} servers started"


# Stands in for a running Halvorn on the bus: the application's object with
# the freedesktop interface. Each call's method, files and platform data are
# written to a file as one JSON line; the file is there once the name is owned.
APPLICATION_STAND_IN = """
import json, sys
from gi.repository import Gio, GLib
name, calls = sys.argv[1], sys.argv[2]
interface = Gio.DBusNodeInfo.new_for_xml('''<node><interface name="org.freedesktop.Application">
  <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  <method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
</interface></node>''').interfaces[0]
def called(connection, sender, path, interface_name, method, parameters, invocation):
    arguments = parameters.unpack()
    with open(calls, "a", encoding="utf-8") as record:
        record.write(json.dumps({"method": method, "files": arguments[0] if method == "Open" else [],
                                 "platform_data": arguments[-1]}) + "\\n")
    invocation.return_value(None)
def acquired(connection, _):
    connection.register_object("/" + name.replace(".", "/"), interface, called, None, None)
    open(calls, "w").close()
Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, None, None)
GLib.MainLoop().run()
"""


@scenario
def a_second_launch_sends_its_files_and_its_activation_token_on_the_bus():
    with Session() as session:
        calls = os.path.join(session.root, "application-calls")
        session.spawn("application-stand-in", [sys.executable, "-c", APPLICATION_STAND_IN,
                                               session.application_id(), calls])
        wait_for(lambda: os.path.exists(calls), what="the stand-in to own the application's name")
        team = os.path.join(session.root, "A.halv")
        cases = [
            ([team], {"DESKTOP_STARTUP_ID": "launcher-42_TIME1234"}, "Open", "launcher-42_TIME1234"),
            ([], {"XDG_ACTIVATION_TOKEN": "wayland-token"}, "Activate", "wayland-token"),
            ([team], {}, "Open", None),
        ]
        for files, env, method, token in cases:
            before = len(_read_lines(calls))
            session.launch(*files, env=env).wait_exit()
            made = [json.loads(line) for line in _read_lines(calls)[before:]]
            expected_data = {"activation-token": token, "desktop-startup-id": token} if token else {}
            assert made == [{"method": method, "files": ["file://" + path for path in files],
                             "platform_data": expected_data}], f"with {env or 'no token'} the bus got {made}"
        assert servers_started(session) == 0, f"{servers_started(session)} servers started"


def _read_lines(path):
    with open(path, encoding="utf-8") as file:
        return file.read().splitlines()


@scenario
def a_second_launch_that_is_never_answered_says_so_and_starts_nothing():
    with Session() as session:
        session.hold_bus_name(session.application_id())
        halvorn = session.launch(os.path.join(session.root, "A.halv"))
        dialog = halvorn.wait_dialog("Halvorn couldn’t open the team file")
        assert dialog.texts == ["Halvorn couldn’t open the team file",
                                "Halvorn is already running but didn’t take the file. Try opening it again in a moment."], \
            f"the alert reads {dialog.texts}"
        dialog.press("OK")
        assert halvorn.child.wait() == 1, "a launch whose files were not taken ended as if they had been"
        assert servers_started(session) == 0, f"{servers_started(session)} servers started"
