"""What the page asks of its host: pop-ups replace the page or go outside and
never open a window, other applications' schemes only at the user's click and
never schemes that reach local content or shells, no page floods the desktop,
alerts wait for their button while confirm, prompt and print answer at once, a page's
alerts can be stopped once they come one after another, only the camera is
granted, and a crashed content process brings the page back by itself, less
often when it keeps crashing."""

import json
import os
import signal
import time

from harness import Session, eventually, scenario, wait_for

NEW_WINDOW_LINK = """
const link = document.createElement('a');
link.href = {url};
link.target = '_blank';
document.body.append(link);
link.click();
"""
WHERE_THE_PAGE_IS = "window.e2eSameDocument === true ? location.href : 'another document'"

POP_UPS = (
    # (window.open of this URL, handed to the system); refused ones first: a
    # wrong hand-over of theirs would show up before the accepted ones.
    ("about:blank", False),
    ("file:///etc/hostname", False),
    ("zoommtg://zoom.us/join?confno=1", False),  # an application's scheme, without a click
    ("https://example.invalid/", True),
)


@scenario
def pop_ups_replace_the_page_or_go_outside_in_one_window():
    with Session() as session:
        halvorn = session.launch()
        origin = session.wait_report(kind="load")["main"]["href"].split("?", 1)[0]

        own = origin + "?from-a-new-window-link"
        session.send_script(NEW_WINDOW_LINK.format(url=json.dumps(own)))
        replaced = session.wait_report(kind="load", after=1)["main"]["href"]
        assert replaced == own, f"a new-window link to the server's own page led to {replaced}"
        assert len(halvorn.windows()) == 1, f"Halvorn shows {len(halvorn.windows())} windows"

        session.run_script("window.e2eSameDocument = true;")
        for url, handed in POP_UPS:
            assert session.run_script(f"return window.open({json.dumps(url)}) === null;"), \
                f"a pop-up of {url} got a window"
            if handed:
                wait_for(lambda: url in session.opened(), what=f"a pop-up of {url} to reach the default handler")
            where = session.run_script(f"return {WHERE_THE_PAGE_IS};")
            assert where == own, f"after a pop-up of {url} the page is at {where}"
            assert len(halvorn.windows()) == 1, f"after a pop-up of {url} Halvorn shows {len(halvorn.windows())} windows"
        handed_over = [url for url, handed in POP_UPS if handed]
        assert session.opened() == handed_over, f"the system was asked to open {session.opened()}"


# A link over the top left of the page, which a click of the user's opens in
# a new window: as a link, or through the page's own window.open.
CLICKABLE = """
const target = document.getElementById('e2e-click') || document.body.appendChild(document.createElement('a'));
target.id = 'e2e-click';
target.textContent = 'open';
target.style.cssText = 'position: fixed; left: 0; top: 0; width: 300px; height: 200px; display: block;';
if ({by_script}) {{
  target.removeAttribute('href');
  target.onclick = () => {{ window.open({url}); return false; }};
}} else {{
  target.href = {url};
  target.target = '_blank';
  target.onclick = null;
}}
"""
CLICKED_POP_UPS = (
    # (case, URL, opened by the page's script in the click, handed to the
    # system); refused ones first.
    ("a help page", "help:///etc/hostname", False, False),
    ("a remote shell", "ssh://example.invalid/", True, False),
    ("a file", "file:///etc/hostname", False, False),
    ("a meeting link", "zoommtg://zoom.us/join?confno=2", False, True),
    ("a meeting opened by the click's script", "zoommtg://zoom.us/join?confno=3", True, True),
)


@scenario
def a_click_hands_on_an_applications_scheme_and_nothing_local():
    with Session() as session:
        halvorn = session.launch()
        page = session.wait_report(kind="load")["main"]["href"]
        session.run_script("window.e2eSameDocument = true;")
        for case, url, by_script, handed in CLICKED_POP_UPS:
            session.run_script(CLICKABLE.format(url=json.dumps(url), by_script=json.dumps(by_script)))
            halvorn.click_in_page(100, 100)
            if handed:
                wait_for(lambda: url in session.opened(), what=f"a click on {case} to reach the default handler")
            assert session.run_script(f"return {WHERE_THE_PAGE_IS};") == page, f"a click on {case} moved the page"
        handed_over = [url for case, url, by_script, handed in CLICKED_POP_UPS if handed]
        assert session.opened() == handed_over, f"the system was asked to open {session.opened()}"
        assert len(halvorn.windows()) == 1, f"Halvorn shows {len(halvorn.windows())} windows"


FLOODS = (
    # Scripts that try to hand the desktop a hundred addresses at once.
    "for (let n = 0; n < 100; ++n) window.open('https://example.invalid/pop-up/' + n);",
    "for (let n = 0; n < 100; ++n) location.href = 'https://example.invalid/location/' + n;",
    "for (let n = 0; n < 100; ++n) {"
    " const frame = document.createElement('iframe'); frame.src = 'https://example.invalid/frame/' + n;"
    " document.body.append(frame); }",
    "for (let n = 0; n < 100; ++n) window.webkit.messageHandlers.hv.postMessage({open: 'https://example.invalid/hv/' + n});",
)
STILL_FOR = 1.5  # seconds without a new hand-off that end a flood


@scenario
def a_page_cannot_flood_the_desktop():
    with Session() as session:
        session.launch()
        session.wait_report(kind="load")
        started = time.monotonic()
        for flood in FLOODS:
            session.run_script(flood)

        def settled():
            count = len(session.opened())
            time.sleep(STILL_FOR)
            return len(session.opened()) == count and count

        handed = wait_for(settled, what="the floods to end")
        # A burst of five, then two a second, for as long as the floods went on.
        most = 5 + 2 * (time.monotonic() - started)
        assert handed <= most, f"{handed} addresses reached the desktop, more than {most:.0f}"
        told = [line for line in session.app_log().splitlines() if "those beyond are dropped" in line]
        assert len(told) == 1, f"app.log told of the dropped hand-offs {len(told)} times: {session.app_log()!r}"


QUESTIONS = (
    # (script, its answer with no dialog shown)
    ("confirm('x')", False),
    ("prompt('x')", None),
    # WebKit's own print dialog would hold the window back, and a page that
    # prints in a loop would bring it back at each Cancel.
    ("print()", None),
)


@scenario
def an_alert_waits_for_its_button_and_questions_answer_at_once():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        main = halvorn.main_window()

        command = session.send_script("alert('Hello'); return 'went on';")
        alert = halvorn.wait_dialog("Hello")
        assert alert.texts == ["Hello"], f"the alert reads {alert.texts}"
        assert len(alert.buttons) == 1, f"the alert offers {alert.buttons}"

        def one_dialog_of_the_main_window():
            owners = [window.transient_for() for window in halvorn.windows() if window.id != main.id]
            assert owners == [main.id], f"besides the main window {main.id} there are dialogs of {owners}"

        eventually(one_dialog_of_the_main_window)
        assert not session.reports(kind="result", id=command), "the page's script went on before the alert was dismissed"
        session.screenshot("alert")
        alert.press(alert.buttons[0])
        assert session.result(command) == "went on"

        # Windows, not the accessibility tree: libatspi can crash reading an
        # application whose dialog has just gone.
        for script, answer in QUESTIONS:
            assert session.run_script(f"return {script};") == answer, f"{script} did not answer {answer!r}"
            others = [window.id for window in halvorn.windows() if window.id != main.id]
            assert not others, f"{script} showed the windows {others}"


STOP_ALERTS = "Don’t Show More Alerts"


@scenario
def a_page_that_alerts_again_and_again_can_be_stopped_until_its_next_load():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")

        command = session.send_script("for (let i = 0; i < 1000; i++) alert(`Again ${i}`); return 'went on';")
        # The first two are plain; the third, as soon after the second, can stop them.
        for number, buttons in enumerate((["OK"], ["OK"], ["OK", STOP_ALERTS])):
            alert = halvorn.wait_dialog(f"Again {number}")
            assert alert.buttons == buttons, f"alert {number} offers {alert.buttons}, not {buttons}"
            alert.press(buttons[-1])
        assert session.result(command) == "went on", "the page's script did not go on"
        assert not halvorn.dialogs(), f"alerts still show: {halvorn.dialogs()}"

        # A page whose alerts no longer hold it can spin for ever; a reload
        # still brings it back.
        spin = session.send_script("for (;;) alert('Spinning');")
        wait_for(lambda: session.taken(spin), what="the page to take the endless script")
        halvorn.main_window().send_keys("ctrl+r")
        session.wait_report(kind="load", after=1)
        command = session.send_script("alert('After the reload'); return 'answered';")
        alert = halvorn.wait_dialog("After the reload")
        assert alert.buttons == ["OK"], f"the reloaded page's alert offers {alert.buttons}"
        alert.press("OK")
        assert session.result(command) == "answered"


# The page says it is going away: the report that proves its unload handlers ran.
REPORT_UNLOAD = ("addEventListener('pagehide', () => "
                 "navigator.sendBeacon('/report', JSON.stringify({kind: 'unloaded'})));")


@scenario
def a_reload_while_an_alert_is_open_closes_it_and_loses_no_team_file():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        main = halvorn.main_window()
        processes = wait_for(lambda: session.processes("WebKitWebProcess"), what="the page's web process")

        session.send_script(REPORT_UNLOAD + "alert('Hold on'); return 'went on';")
        halvorn.wait_dialog("Hold on")
        # A team file that comes meanwhile waits in the page behind the alert.
        team = os.path.join(session.root, "A.halv")
        session.launch(team).wait_exit()
        wait_for(lambda: "open: A.halv (page ready: true)" in session.app_log(), what="the team file to arrive")

        main.send_keys("ctrl+r")
        session.wait_report(kind="load", after=1)
        assert session.reports(kind="unloaded"), "the page's unload handlers did not run"
        # The page's installer took the file before the reload: its own
        # report of it may be cut off by the reload, app.log's line is not.
        wait_for(lambda: "install preview: shown" in session.app_log(), what="the team file to reach the installer")
        assert session.processes("WebKitWebProcess") == processes, "the page's web process was ended for the reload"
        eventually(lambda: assert_only_window(halvorn, main))


def assert_only_window(halvorn, main):
    others = [window.id for window in halvorn.windows() if window.id != main.id]
    assert not others, f"besides the main window Halvorn shows {others}"


@scenario
def the_alerts_of_a_page_close_with_its_web_process():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        main = halvorn.main_window()
        for end in range(3):
            session.send_script(f"alert('Before end {end}');")
            halvorn.wait_dialog(f"Before end {end}")
            for pid in session.processes("WebKitWebProcess"):
                os.kill(pid, signal.SIGKILL)
            session.wait_report(kind="load", after=end + 1, timeout=30)
            eventually(lambda: assert_only_window(halvorn, main))

        # A page that alerts for ever never lets a reload in: it starts again
        # in a new process, and the alert it showed goes with the old one.
        processes = session.processes("WebKitWebProcess")
        session.send_script("for (;;) alert('Again and again');")
        halvorn.wait_dialog("Again and again")
        main.send_keys("ctrl+r")
        session.wait_report(kind="load", after=4)
        assert session.processes("WebKitWebProcess") != processes, "the spinning page's web process was not replaced"
        eventually(lambda: assert_only_window(halvorn, main))


CAPTURE = """
try {{
  const stream = await navigator.mediaDevices.getUserMedia({constraints});
  const kinds = stream.getTracks().map((track) => track.kind);
  stream.getTracks().forEach((track) => track.stop());
  return kinds;
}} catch (error) {{
  return error.name;
}}
"""
CAPTURE_REQUESTS = (
    # (getUserMedia's constraints, the tracks the page gets or the error's name)
    ("{video: true}", ["video"]),
    ("{audio: true}", "NotAllowedError"),
    ("{video: true, audio: true}", "NotAllowedError"),
)


# A frame that asks for the camera as it loads (the hub's /capture), and what
# it gets: only a frame of the server's own origin gets it. (A frame of
# another host or port never loads: the navigation policy hands it on.)
CAPTURE_IN_FRAME = """
const frame = document.createElement('iframe');
{setup}
const told = new Promise((resolve) => {{
  const heard = (message) => {{
    if (message.source === frame.contentWindow && message.data && 'capture' in message.data) {{
      removeEventListener('message', heard);
      resolve(message.data.capture);
    }}
  }};
  addEventListener('message', heard);
  setTimeout(() => resolve('no answer'), 10000);
}});
document.body.append(frame);
const outcome = await told;
frame.remove();
return outcome;
"""
FRAMES_ASKING_FOR_THE_CAMERA = (
    # (case, how the page makes the frame, what the frame gets)
    ("a frame of the server's own page", "frame.src = '/capture';", ["video"]),
    ("a sandboxed frame of the server's page", "frame.sandbox = 'allow-scripts'; frame.src = '/capture';",
     "NotAllowedError"),
    ("a sandboxed srcdoc frame",
     "frame.sandbox = 'allow-scripts'; frame.srcdoc = '<script src=\"/capture.js\"><' + '/script>';",
     "NotAllowedError"),
    # The page's own policy may let its frames ask, whatever their origin:
    # the shell still says no.
    ("a sandboxed frame of the server's page, allowed the camera",
     "frame.allow = 'camera *'; frame.sandbox = 'allow-scripts'; frame.src = '/capture';", "NotAllowedError"),
    ("a sandboxed srcdoc frame, allowed the camera",
     "frame.allow = 'camera *'; frame.sandbox = 'allow-scripts';"
     " frame.srcdoc = '<script src=\"/capture.js\"><' + '/script>';", "NotAllowedError"),
    ("a sandboxed frame's own frame, allowed the camera",
     "frame.allow = 'camera *'; frame.sandbox = 'allow-scripts';"
     " frame.srcdoc = '<iframe allow=\"camera *\" src=\"/capture\"></iframe>'"
     " + '<script>onmessage = (message) => parent.postMessage(message.data, \"*\");<' + '/script>';",
     "NotAllowedError"),
    ("the server's page in a sandboxed frame's own frame",
     "frame.allow = 'camera *'; frame.sandbox = 'allow-scripts allow-same-origin';"
     " frame.srcdoc = '<iframe allow=\"camera *\" src=\"/capture\"></iframe>'"
     " + '<script>onmessage = (message) => parent.postMessage(message.data, \"*\");<' + '/script>';",
     ["video"]),
)


def mock_capture_devices():
    """The launch environment that gives WebKit its fake camera and microphone."""
    library = os.environ.get("E2E_MOCK_CAPTURE")
    if not library or not os.path.exists(library):
        raise RuntimeError("E2E_MOCK_CAPTURE must name the built mock capture library (libe2e-mock-capture.so)")
    return {"LD_PRELOAD": library}


@scenario
def the_page_gets_the_camera_and_not_the_microphone():
    with Session() as session:
        session.launch(env=mock_capture_devices())
        session.wait_report(kind="load")
        for constraints, answer in CAPTURE_REQUESTS:
            got = session.run_script(CAPTURE.format(constraints=constraints))
            assert got == answer, f"a request for {constraints} got {got!r}, not {answer!r}"
        for case, setup, answer in FRAMES_ASKING_FOR_THE_CAMERA:
            got = session.run_script(CAPTURE_IN_FRAME.format(setup=setup))
            assert got == answer, f"{case} asking for the camera got {got!r}, not {answer!r}"


@scenario
def a_crashed_content_process_reloads_the_page_each_time():
    with Session() as session:
        session.launch()
        session.wait_report(kind="load")
        for crash in (1, 2):
            processes = wait_for(lambda: session.processes("WebKitWebProcess"), what="the page's content process")
            for pid in processes:
                os.kill(pid, signal.SIGKILL)
            reloaded = session.wait_report(kind="load", after=crash)["main"]
            assert reloaded["HV_NATIVE"] == "true", f"after crash {crash} the page saw {reloaded}"
        assert len(session.reports(kind="load")) == 3, f"the page loaded {len(session.reports(kind='load'))} times"


@scenario
def a_page_that_keeps_crashing_is_reloaded_ever_more_slowly():
    # The page sends itself where WebKit ends its web process, each time it loads.
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        session.send_script("location = '/crashing';")
        arrivals = []
        for load in range(6):
            session.wait_report(kind="crashing-load", after=load, timeout=60)
            arrivals.append(time.monotonic())
        # One reload at once, then after 1, 2, 4 and 8 s: the gaps grow by
        # those waits, whatever a load itself takes.
        gaps = [later - earlier for earlier, later in zip(arrivals, arrivals[1:])]
        assert gaps[-1] - gaps[0] > 5, f"the page came back after gaps of {[round(gap, 1) for gap in gaps]} s"
        assert halvorn.child.running(), "Halvorn ended"
