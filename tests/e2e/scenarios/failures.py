"""Start-up failures and the server's end: each is told in an alert, and
dismissing it ends Halvorn. A page that cannot be loaded is told in the
window, in Halvorn's words. A bundle whose desktop cannot be loaded says so
and leaves nothing running."""

import os
import shutil
import signal

from harness import LIGHT_PAPER, STATUS_TEXT, UNREACHABLE, Session, scenario, wait_for

SERVER_LOG = "Details are in ~/Library/Application Support/Halvorn/server.log."
STOPPED = ("Halvorn stopped unexpectedly.", f"{SERVER_LOG} Open the app again to restart it.")
COULD_NOT_START = ("Halvorn couldn’t start.", SERVER_LOG)
NOT_INSTALLED = ("Halvorn isn’t installed yet.", "Open the Halvorn installer first, then open this app again.")
HUB_QUESTION = ("Where is your Halvorn folder?",
                "Halvorn couldn’t find its folder (the one with the teams, normally Documents › Halvorn). "
                "Choose it, or open the installer to set it up.")


def assert_report(dialog, report):
    assert dialog.texts == list(report), f"the alert reads {dialog.texts}, not {list(report)}"
    assert dialog.buttons == ["OK"], f"the alert offers {dialog.buttons}, not OK alone"


@scenario
def a_server_that_dies_while_the_page_shows_is_reported():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        os.kill(session.reports(source="server", event="started")[0]["pid"], signal.SIGKILL)

        alert = halvorn.wait_dialog(STOPPED[0])
        assert_report(alert, STOPPED)
        session.screenshot("stopped-unexpectedly")
        alert.press("OK")
        halvorn.wait_exit()


@scenario
def with_no_hub_anywhere_cancel_means_not_installed():
    # No hub-path and no Documents/Halvorn: the bundle as built ships no hub of its own.
    with Session(hub=None) as session:
        halvorn = session.launch()

        question = halvorn.wait_dialog(HUB_QUESTION[0])
        assert question.texts == list(HUB_QUESTION), f"the question reads {question.texts}"
        assert question.buttons == ["Choose Folder…", "Cancel"], f"the question offers {question.buttons}"
        assert halvorn.layout()["status"] is not None, f"{STATUS_TEXT!r} is not shown behind the question"
        question.press("Cancel")

        alert = halvorn.wait_dialog(NOT_INSTALLED[0])
        assert_report(alert, NOT_INSTALLED)
        alert.press("OK")
        halvorn.wait_exit()
        assert not session.reports(source="server"), "a server was started without a hub"
        assert not os.path.exists(os.path.join(session.support_dir, "hub-path")), "a hub-path was written"


@scenario
def a_server_that_exits_at_once_is_reported_twice():
    complaint = "e2e hub: refusing to start, as the test asked"
    with Session(env={"E2E_EXIT_AT_ONCE": complaint}) as session:
        halvorn = session.launch()

        # Both reports are queued: the failed start and the server's exit.
        def both_reports():
            dialogs = halvorn.dialogs()
            return dialogs if sorted(dialog.texts[0] for dialog in dialogs) == sorted([COULD_NOT_START[0], STOPPED[0]]) else None

        dialogs = {dialog.texts[0]: dialog for dialog in wait_for(both_reports, what="both reports")}
        assert_report(dialogs[COULD_NOT_START[0]], COULD_NOT_START)
        assert_report(dialogs[STOPPED[0]], STOPPED)
        assert complaint in session.server_log(), f"server.log holds {session.server_log()!r}"
        session.screenshot("two-reports")

        # Whichever is dismissed first ends Halvorn.
        dialogs[COULD_NOT_START[0]].press("OK")
        halvorn.wait_exit()


@scenario
def an_address_webkit_refuses_is_told_in_halvorns_words():
    # Port 0 is one WebKit will not load at all: it shows a blank page and
    # reports no failure.
    with Session(env={"E2E_ANNOUNCE_PORT": "0"}) as session:
        halvorn = session.launch()
        wait_for(lambda: UNREACHABLE in halvorn.texts(), what="Halvorn to say it couldn't reach its page")
        layout = wait_for(halvorn.layout, what="the main window in the accessibility tree")
        assert layout["status"] is None, f"{STATUS_TEXT!r} is still shown"
        image = session.screenshot("unreachable")
        content = layout["content"]
        assert image.pixels_unlike(LIGHT_PAPER, content) > 0, "the message is not drawn"
        # Away from the message's two lines, the page's place is paper.
        middle = content[1] + content[3] // 2
        above = (content[0], content[1], content[2], content[3] // 2 - 40)
        below = (content[0], middle + 40, content[2], content[1] + content[3] - middle - 40)
        for box in (above, below):
            assert image.pixels_unlike(LIGHT_PAPER, box) == 0, f"the window around the message is not paper in {box}"
        assert "page ready" not in session.app_log(), f"app.log reads {session.app_log()!r}"
        assert not halvorn.dialogs(), f"Halvorn shows {halvorn.dialogs()}"


@scenario
def a_bundle_whose_desktop_cannot_be_loaded_says_so_and_leaves_no_server():
    for broken in ("missing", "not a library"):
        with Session() as session:
            binary = session.bundle_copy()
            desktop = os.path.join(os.path.dirname(os.path.dirname(binary)), "lib", "halvorn", "desktop")
            if broken == "missing":
                shutil.rmtree(desktop)
            else:
                with open(os.path.join(desktop, "libhalvorn-desktop.so"), "w", encoding="utf-8") as module:
                    module.write("not a library\n")
            halvorn = session.launch(binary=binary)
            assert halvorn.child.wait() == 1, f"with its desktop {broken}, Halvorn did not end with status 1"
            with open(halvorn.child.stderr_path, encoding="utf-8") as errors:
                assert "halvorn: the desktop" in errors.read(), f"with its desktop {broken}, Halvorn did not say so"
            # The server that had a head start is ended and reaped before
            # Halvorn ends, or it is left in Halvorn's session.
            assert not halvorn.left_behind(), f"with its desktop {broken}, Halvorn left {halvorn.left_behind()}"
