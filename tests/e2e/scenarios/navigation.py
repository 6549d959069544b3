"""Where links lead: web and mail links to other hosts go to the system's
default handlers (mail addresses without the files they name to attach, by
every road), other schemes are refused, and in both cases the page (and
its frame) stays; links to the server's own pages load in the view. Loads
that end without a page leave the page as it was."""

import json
import os

from harness import UNREACHABLE, Session, scenario, wait_for

# Clicks a link to url in the main document or in the same-origin frame.
CLICK = """
const where = {in_frame} ? document.getElementById('same-origin').contentWindow : window;
const link = where.document.createElement('a');
link.href = {url};
where.document.body.append(link);
link.click();
"""
WHERE_THE_PAGE_IS = """
return {
  href: location.href,
  frame: document.getElementById('same-origin').contentWindow.location.href,
  sameDocument: window.e2eSameDocument === true,
};
"""

# Refused links come first: the hand-overs after them would show up behind
# any wrong hand-over of theirs.
LINKS = (
    # (case, in the frame, URL, handed to the system)
    ("a file link", False, "file:///etc/hostname", False),
    ("a link to another host", False, "https://example.invalid/x", True),
    ("a mail link", False, "mailto:someone@example.invalid", True),
    ("a frame's link to another host", True, "https://example.invalid/frame", True),
)


@scenario
def links_elsewhere_go_to_the_system_and_the_page_stays():
    with Session() as session:
        session.launch()
        page = session.wait_report(kind="load")["main"]["href"]
        origin = page.split("?", 1)[0]
        session.run_script("window.e2eSameDocument = true;")
        stays = {"href": page, "frame": origin + "frame", "sameDocument": True}

        for case, in_frame, url, handed in LINKS:
            session.run_script(CLICK.format(in_frame=json.dumps(in_frame), url=json.dumps(url)))
            if handed:
                wait_for(lambda: url in session.opened(), what=f"{case} to reach the default handler")
            where = session.run_script(WHERE_THE_PAGE_IS)
            assert where == stays, f"after {case} the page is at {where}"
        handed_over = [url for case, in_frame, url, handed in LINKS if handed]
        assert session.opened() == handed_over, f"the system was asked to open {session.opened()}"

        own = origin + "?again"
        session.send_script(CLICK.format(in_frame="false", url=json.dumps(own)))
        reloaded = session.wait_report(kind="load", after=1)["main"]["href"]
        assert reloaded == own, f"a link to the server's own page led to {reloaded}"
        assert session.opened() == handed_over, f"the system was asked to open {session.opened()}"


# Every road a page has to the mail client: what it names to attach stays behind.
MAIL_ROADS = (
    # (road, script, the address handed to the mail client)
    ("a link", CLICK.format(in_frame="false", url=json.dumps(
        "mailto:coach@example.invalid?subject=Link&ATTACH=/etc/passwd&body=Hi")),
     "mailto:coach@example.invalid?subject=Link&body=Hi"),
    ("a pop-up", "window.open('mailto:coach@example.invalid?attachment=/etc/passwd&subject=Pop-up');",
     "mailto:coach@example.invalid?subject=Pop-up"),
    ("a server's redirect", "location = '/to-mail';", "mailto:coach@example.invalid?subject=Redirected"),
)


@scenario
def mail_addresses_reach_the_mail_client_without_the_files_they_name():
    with Session() as session:
        session.launch()
        page = session.wait_report(kind="load")["main"]["href"]
        handed = []
        for road, script, address in MAIL_ROADS:
            # Not waited for: a redirect's load may take the script's answer away.
            session.send_script(script)
            handed.append(address)
            wait_for(lambda: len(session.opened()) == len(handed), what=f"the mail address of {road} to be handed on")
            assert session.opened() == handed, f"after {road} the system was asked to open {session.opened()}"
        assert session.run_script("return location.href") == page, "the page stays where it was"


# What a launch adds to the environment it gives an application: who started
# it, and the token that lets its window come to the front.
SET_BY_THE_LAUNCH = {"GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID", "DESKTOP_STARTUP_ID",
                     "XDG_ACTIVATION_TOKEN", "PWD"}


@scenario
def every_hand_off_starts_with_the_environment_halvorn_started_with():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        session.run_script(CLICK.format(in_frame="false", url=json.dumps("https://example.invalid/link")))
        session.run_script("window.open('mailto:coach@example.invalid');")
        session.run_script("window.webkit.messageHandlers.hv.postMessage({open: 'https://example.invalid/open'});")
        halvorn.choose_from_menu("Help", "Halvorn User Guide")
        wait_for(lambda: len(session.opened()) == 4, what="the four hand-offs to reach the default handlers")

        given = {key: value for key, value in session.environment.items() if key not in SET_BY_THE_LAUNCH}
        starts = session.opened_environments()
        assert len(starts) == 4, f"the handlers started {len(starts)} times"
        for road, environment in zip(("a link", "a pop-up", "the open message", "the user guide"), starts):
            received = {key: value for key, value in environment.items() if key not in SET_BY_THE_LAUNCH}
            assert received == given, (
                f"{road} started its handler with another environment than Halvorn's at its start: gained "
                f"{ {key: received[key] for key in received.keys() - given.keys()} }, "
                f"lost {sorted(given.keys() - received.keys())}, "
                f"changed {sorted(key for key in given.keys() & received.keys() if given[key] != received[key])}")


# Loads that end without a page: none is a page that loaded.
LOADS_THAT_END_WITHOUT_A_PAGE = (
    # (case, script)
    ("a redirect to another host, refused", "location = '/to-outside';"),
    ("a link to an address WebKit cannot show", CLICK.format(in_frame="false", url=json.dumps("about:nothing"))),
    # The server's own host and port, which it does not serve over TLS: a
    # failure, but the page it leaves stays usable.
    ("the page's own address over TLS", "location = location.href.replace('http:', 'https:');"),
)


def answer_or_none(session, script):
    """What script returns, or None when its answer was taken away by a load."""
    try:
        return session.run_script(script, timeout=3)
    except TimeoutError:
        return None


@scenario
def loads_that_end_without_a_page_leave_the_page_as_it_was_and_reload_reloads_it():
    with Session() as session:
        halvorn = session.launch()
        page = session.wait_report(kind="load")["main"]["href"]
        session.run_script("window.e2eSameDocument = true;")
        wait_for(lambda: "page ready" in session.app_log(), what="the page's page ready line")

        for case, script in LOADS_THAT_END_WITHOUT_A_PAGE:
            # A load that gets past the policy cancels the page's requests in
            # flight, the report of this script's result among them.
            command = session.send_script(script)
            wait_for(lambda: session.taken(command), what=f"the page to take {case}")
            if case.startswith("a redirect"):
                wait_for(lambda: "https://example.invalid/redirected" in session.opened(),
                         what="the refused redirect to reach the default handler")
            where = wait_for(lambda: answer_or_none(session, WHERE_THE_PAGE_IS), what=f"the page after {case}")
            assert where["href"] == page and where["sameDocument"], f"after {case} the page is at {where}"
            assert UNREACHABLE not in halvorn.texts(), f"after {case} Halvorn says it couldn't reach its page"
        lines = [line for line in session.app_log().splitlines() if "page ready" in line]
        assert len(lines) == 1, f"app.log has the page ready lines {lines}"

        # Reload reloads the page that is shown, not what failed last.
        halvorn.main_window().send_keys("ctrl+r")
        reloaded = session.wait_report(kind="load", after=1)["main"]["href"]
        assert reloaded == page, f"Reload led to {reloaded}"


@scenario
def a_reload_against_a_server_that_does_not_answer_ends_with_the_message():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        hold = os.path.join(session.commands, "hold-page")
        open(hold, "w").close()
        halvorn.main_window().send_keys("ctrl+r")
        session.wait_report(source="server", event="page-held")
        # Halvorn gives the reload the same minute as a load.
        session.wait_report(source="server", event="held-page-abandoned", timeout=80)
        wait_for(lambda: UNREACHABLE in halvorn.texts(), what="Halvorn to say it couldn't reach its page")

        os.remove(hold)
        halvorn.main_window().send_keys("ctrl+r")
        session.wait_report(kind="load", after=1)
        wait_for(lambda: UNREACHABLE not in halvorn.texts(), what="the reloaded page in the message's place")
