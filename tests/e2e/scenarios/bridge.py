"""The page's two message channels in the real web view: the bridge answers
requests from the main frame and refuses everything else with "Not
available."; the plain channel opens web addresses outside and quits."""

import json
import os

from harness import PageError, Session, scenario, wait_for

NOT_AVAILABLE = "Not available."
# Posts with the page's own handlers, or with a frame's from inside that frame.
POST = "return await window.webkit.messageHandlers.hvBridge.postMessage({body});"
POST_IN_FRAME = """
const frame = document.getElementById({frame}).contentWindow;
return await frame.eval({post});
"""
FRAME_POST = "window.webkit.messageHandlers.hvBridge.postMessage({op: 'speech-stop'})"

BRIDGE_REQUESTS = (
    # (case, script, the promise's value, or the message of its error)
    ("speech-stop", POST.format(body="{op: 'speech-stop'}"), True, None),
    ("an unknown op", POST.format(body="{op: 'dance'}"), None, NOT_AVAILABLE),
    ("a string body", POST.format(body="'speech-stop'"), None, NOT_AVAILABLE),
    ("the same-origin frame's speech-stop",
     POST_IN_FRAME.format(frame=json.dumps("same-origin"), post=json.dumps(FRAME_POST)), None, NOT_AVAILABLE),
    ("the srcdoc frame's speech-stop",
     POST_IN_FRAME.format(frame=json.dumps("srcdoc"), post=json.dumps(FRAME_POST)), None, NOT_AVAILABLE),
    ("speech-start without a microphone", "return await HV_SPEECH.start('en-US');", None,
     "The microphone couldn't start. Try again."),
    ("locate without location services", "return await HV_LOCATE();", None,
     "Allow location for Halvorn in your privacy settings, then try again."),
)
# The location lookup gives up after 20 seconds at the latest.
LOCATE_TIMEOUT = 30


def without_devices(session):
    """Launch environment of a machine with no audio input and no location
    service, whatever this machine has: no sound server, no ALSA device and
    no system bus to find GeoClue on."""
    alsa_config = os.path.join(session.root, "no-sound-devices.conf")
    open(alsa_config, "w").close()
    return {
        "PULSE_SERVER": "unix:" + os.path.join(session.root, "no-sound-server"),
        "ALSA_CONFIG_PATH": alsa_config,
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(session.root, "no-system-bus"),
    }


def outcome(session, script):
    try:
        return session.run_script(script, timeout=LOCATE_TIMEOUT), None
    except PageError as error:
        return None, str(error)


@scenario
def the_bridge_answers_the_main_frame_and_refuses_the_rest():
    with Session() as session:
        session.launch(env=without_devices(session))
        session.wait_report(kind="load")

        for case, script, value, error in BRIDGE_REQUESTS:
            seen = outcome(session, script)
            assert seen == (value, error), f"{case}: the page got (value, error) {seen}, not {(value, error)}"
        # Events are sent in order with the replies: one from the failed start
        # would have reached the page before the answers that followed it.
        assert session.run_script("return await HV_SPEECH.stop();") is True
        events = session.reports(kind="device-event")
        assert not events, f"the page was sent the events {events}"


HV_POSTS = (
    # (body posted on hv, handed to the system); refused ones first: a wrong
    # hand-over of theirs would show up before the accepted ones.
    ({"open": "mailto:someone@example.invalid"}, False),
    ({"open": "file:///etc/hostname"}, False),
    ({"open": "not a web address"}, False),
    ({"quit": False}, False),
    ({"open": "https://example.invalid/hv"}, True),
    ({"open": "http://example.invalid/plain"}, True),
)


@scenario
def the_page_opens_web_addresses_outside_and_quits_cleanly():
    with Session() as session:
        halvorn = session.launch()
        page = session.wait_report(kind="load")["main"]["href"]
        main = halvorn.main_window()

        for body, handed in HV_POSTS:
            session.run_script(f"window.webkit.messageHandlers.hv.postMessage({json.dumps(body)});")
            if handed:
                wait_for(lambda: body["open"] in session.opened(), what=f"{body} to reach the default handler")
        handed_over = [body["open"] for body, handed in HV_POSTS if handed]
        assert session.opened() == handed_over, f"the system was asked to open {session.opened()}"
        assert session.run_script("return location.href") == page, "the page left its address"

        session.send_script("window.webkit.messageHandlers.hv.postMessage({quit: true});")

        def ended_without_alert():
            others = [window.id for window in halvorn.windows() if window.id != main.id]
            assert not others, f"quitting showed the windows {others}"
            return not halvorn.child.running()

        wait_for(ended_without_alert, what="Halvorn to quit")
        halvorn.wait_exit()
        assert session.reports(source="server", event="sigterm"), "the server was not sent SIGTERM"
