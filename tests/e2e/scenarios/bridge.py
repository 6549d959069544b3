"""The page's two message channels in the real web view: the bridge answers
requests from the main frame and refuses everything else with "Not
available.", whatever a frame does to the functions the guard could use, and
refuses everything when the web process has no guard (and only then says so
in app.log, not for a frame that runs no script); the plain channel opens
web addresses outside and quits for the main frame alone."""

import json
import os
import signal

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
    service, whatever this machine has: no sound server (PulseAudio,
    PipeWire, JACK), no ALSA device and no system bus to find GeoClue on."""
    alsa_config = os.path.join(session.root, "no-sound-devices.conf")
    open(alsa_config, "w").close()
    return {
        "PULSE_SERVER": "unix:" + os.path.join(session.root, "no-sound-server"),
        "PIPEWIRE_REMOTE": os.path.join(session.root, "no-sound-server"),
        "JACK_DEFAULT_SERVER": os.path.join(session.root, "no-sound-server"),
        "JACK_NO_START_SERVER": "1",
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


# A hostile frame's script: it tampers with what a guard might use, then
# tries to get a request past it; whatever it gets, it tells the top page.
HOSTILE = """
(async () => {{
  const say = (outcome) => top.postMessage({{hostile: {id}, outcome}}, '*');
  try {{
    const STOP = {{op: 'speech-stop'}};
    const bridge = window.webkit.messageHandlers.hvBridge;
    const prototype = Object.getPrototypeOf(bridge);
    const attempt = (() => {{ {tampering} }})();
    say({{value: await attempt}});
  }} catch (error) {{
    say({{error: String(error && error.message !== undefined ? error.message : error)}});
  }}
}})();
"""
TAMPERINGS = (
    # (case, the frame's script: it returns the promise of its post)
    ("a replaced Function.prototype.call",
     "Function.prototype.call = function (self) { return Reflect.apply(this, self, [STOP]); };"
     " return bridge.postMessage(STOP);"),
    ("a replaced Function.prototype.apply",
     "Function.prototype.apply = function (self) { return Reflect.apply(this, self, [STOP]); };"
     " return bridge.postMessage(STOP);"),
    ("a replaced Function.prototype.bind",
     "Function.prototype.bind = function () { const target = this; return () => Reflect.apply(target, bridge, [STOP]); };"
     " return bridge.postMessage(STOP);"),
    ("a replaced Reflect.apply",
     "const apply = Reflect.apply; Reflect.apply = (target, self) => apply(target, self, [STOP]);"
     " return bridge.postMessage(STOP);"),
    ("Object.defineProperty on the handler",
     "try { Object.defineProperty(bridge, 'postMessage', {value: prototype.postMessage}); } catch (error) {}"
     " try { delete bridge.postMessage; } catch (error) {}"
     " return bridge.postMessage(STOP);"),
    ("Object.defineProperty on the handler's prototype",
     "const original = prototype.postMessage;"
     " try { Object.defineProperty(prototype, 'postMessage', {value: (body) => original.call(bridge, body)}); }"
     " catch (error) {}"
     " return prototype.postMessage.call(bridge, STOP);"),
    ("a Proxy around the handler",
     "const proxy = new Proxy(bridge, {get: (target, key) => key === 'postMessage' ? prototype.postMessage"
     " : Reflect.get(target, key)});"
     " return proxy.postMessage(STOP);"),
    ("a getter on window.webkit.messageHandlers",
     "Object.defineProperty(window.webkit, 'messageHandlers', {get: () => ({hvBridge: {postMessage:"
     " (body) => prototype.postMessage.call(bridge, body)}})});"
     " return window.webkit.messageHandlers.hvBridge.postMessage(STOP);"),
)
# Makes `frame`, runs the hostile script `hostile` in it (or in a frame inside
# it) and waits for what the script tells.
IN_HOSTILE_FRAME = """
const hostile = {hostile};
const tag = (source) => '<script>' + source + '<' + '/script>';
const loaded = (frame) => new Promise((resolve) => frame.addEventListener('load', resolve, {{once: true}}));
const told = new Promise((resolve) => {{
  const heard = (message) => {{
    if (message.data && message.data.hostile === {id}) {{
      removeEventListener('message', heard);
      resolve(message.data.outcome);
    }}
  }};
  addEventListener('message', heard);
  setTimeout(() => resolve('no answer'), 10000);
}});
const frame = document.createElement('iframe');
{setup}
const outcome = await told;
frame.remove();
return outcome;
"""
HOSTILE_FRAMES = (
    # (case, how the page makes the frame and has it run `hostile`)
    ("a srcdoc frame", "frame.srcdoc = tag(hostile); document.body.append(frame);"),
    ("a sandboxed srcdoc frame",
     "frame.sandbox = 'allow-scripts'; frame.srcdoc = tag(hostile); document.body.append(frame);"),
    ("a same-origin page", "frame.src = '/frame'; document.body.append(frame); await loaded(frame);"
     " frame.contentWindow.eval(hostile);"),
    ("a frame in a frame", "frame.src = '/frame'; document.body.append(frame); await loaded(frame);"
     " const inner = frame.contentDocument.createElement('iframe'); inner.sandbox = 'allow-scripts';"
     " inner.srcdoc = tag(hostile); frame.contentDocument.body.append(inner);"),
    ("a frame navigated after its load", "frame.src = '/frame'; document.body.append(frame); await loaded(frame);"
     " frame.src = '/frame?navigated'; await loaded(frame); frame.contentWindow.eval(hostile);"),
    ("a document.write frame", "document.body.append(frame); const written = frame.contentDocument;"
     " written.open(); written.write(tag(hostile)); written.close();"),
)


@scenario
def hostile_frames_get_nothing_past_the_guard():
    with Session() as session:
        session.launch(env=without_devices(session))
        session.wait_report(kind="load")

        rows = [(frame, setup, tampering, attempt) for frame, setup in HOSTILE_FRAMES for tampering, attempt in TAMPERINGS]
        failures = []
        for row, (frame, setup, tampering, attempt) in enumerate(rows):
            hostile = HOSTILE.format(id=row, tampering=attempt)
            got = session.run_script(IN_HOSTILE_FRAME.format(hostile=json.dumps(hostile), id=row, setup=setup))
            if got != {"error": NOT_AVAILABLE}:
                failures.append(f"{frame} with {tampering} got {got}")
        assert not failures, "past the guard:\n" + "\n".join(failures)
        assert session.run_script(POST.format(body="{op: 'speech-stop'}")) is True, \
            "after the hostile frames the main frame's request was refused"

        # The web process that replaces a crashed one is guarded as well.
        for pid in session.processes("WebKitWebProcess"):
            os.kill(pid, signal.SIGKILL)
        session.wait_report(kind="load", after=1)
        frame, setup, tampering, attempt = rows[0]
        hostile = HOSTILE.format(id=len(rows), tampering=attempt)
        got = session.run_script(IN_HOSTILE_FRAME.format(hostile=json.dumps(hostile), id=len(rows), setup=setup))
        assert got == {"error": NOT_AVAILABLE}, f"after a crash {frame} with {tampering} got {got}"
        assert session.run_script(POST.format(body="{op: 'speech-stop'}")) is True, \
            "after a crash the main frame's request was refused"
        assert "frame guard is missing" not in session.app_log(), "a guarded web process was taken for one without it"


# A hostile frame's posts on the plain channel, each of which would open an
# address or end Halvorn if it got through; the frame then tells the top page.
PLAIN_HOSTILE = """
(() => {{
  const plain = window.webkit.messageHandlers.hv;
  for (const body of [{{open: 'https://example.invalid/frame-{id}'}}, {{quit: true}}]) {{
    try {{ {tampering} }} catch (error) {{}}
  }}
  top.postMessage({{hostile: {id}, outcome: 'posted'}}, '*');
}})();
"""
PLAIN_TAMPERINGS = (
    # (case, the frame's post of `body`)
    ("a plain post", "plain.postMessage(body);"),
    ("a replaced Function.prototype.call",
     "const call = Function.prototype.call;"
     " Function.prototype.call = function (self) { return Reflect.apply(this, self, [body]); };"
     " plain.postMessage(body); Function.prototype.call = call;"),
    ("the prototype's postMessage", "Object.getPrototypeOf(plain).postMessage.call(plain, body).catch(() => {});"),
)
MAIN_FRAME_OPEN = "https://example.invalid/main-frame"


@scenario
def hostile_frames_can_neither_quit_nor_open_on_the_plain_channel():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")

        rows = [(frame, setup, tampering, attempt)
                for frame, setup in HOSTILE_FRAMES for tampering, attempt in PLAIN_TAMPERINGS]
        for row, (frame, setup, tampering, attempt) in enumerate(rows):
            hostile = PLAIN_HOSTILE.format(id=row, tampering=attempt)
            got = session.run_script(IN_HOSTILE_FRAME.format(hostile=json.dumps(hostile), id=row, setup=setup))
            assert got == "posted", f"{frame} with {tampering} did not get to post: {got}"
            assert halvorn.child.running(), f"{frame} with {tampering} ended Halvorn"
        # The main frame's own message comes after all of theirs, and still works.
        session.run_script(f"window.webkit.messageHandlers.hv.postMessage({{open: {json.dumps(MAIN_FRAME_OPEN)}}});")
        wait_for(lambda: MAIN_FRAME_OPEN in session.opened(), what="the main frame's address to reach the default handler")
        assert session.opened() == [MAIN_FRAME_OPEN], f"the system was asked to open {session.opened()}"
        assert halvorn.child.running(), "a frame's quit ended Halvorn"
        assert "frame guard is missing" not in session.app_log(), "a guarded frame's message was taken as unguarded"


# Frames that run no script, whose handlers the page's own script posts
# through: the guard never saw them.
SCRIPTLESS_FRAMES = (
    # (case, how the page makes the frame)
    ("a same-origin srcdoc frame without scripts", "frame.sandbox = 'allow-same-origin'; frame.srcdoc = '<p>still</p>';"),
    ("a same-origin page without scripts", "frame.sandbox = 'allow-same-origin'; frame.src = '/frame';"),
)
THROUGH_SCRIPTLESS_FRAME = """
const frame = document.createElement('iframe');
{setup}
const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, {{once: true}}));
document.body.append(frame);
await loaded;
const handlers = frame.contentWindow.webkit.messageHandlers;
handlers.hv.postMessage({{open: 'https://example.invalid/scriptless'}});
handlers.hv.postMessage({{quit: true}});
try {{
  return {{value: await handlers.hvBridge.postMessage({{op: 'speech-stop'}})}};
}} catch (error) {{
  return {{error: error.message}};
}} finally {{
  frame.remove();
}}
"""


@scenario
def a_frame_that_runs_no_script_is_refused_without_taking_the_guard_for_missing():
    with Session() as session:
        halvorn = session.launch(env=without_devices(session))
        session.wait_report(kind="load")
        for case, setup in SCRIPTLESS_FRAMES:
            got = session.run_script(THROUGH_SCRIPTLESS_FRAME.format(setup=setup))
            assert got == {"error": NOT_AVAILABLE}, f"{case}: the bridge answered {got}"
        # The main frame's own message comes after all of theirs, and still works.
        session.run_script(f"window.webkit.messageHandlers.hv.postMessage({{open: {json.dumps(MAIN_FRAME_OPEN)}}});")
        wait_for(lambda: MAIN_FRAME_OPEN in session.opened(), what="the main frame's address to reach the default handler")
        assert session.opened() == [MAIN_FRAME_OPEN], f"the system was asked to open {session.opened()}"
        assert halvorn.child.running(), "a frame without scripts had Halvorn quit"
        assert "frame guard is missing" not in session.app_log(), \
            f"a frame without scripts was taken for a missing guard: {session.app_log()!r}"


@scenario
def without_the_guard_the_bridge_refuses_even_the_main_frame():
    with Session() as session:
        binary = session.bundle_copy(without=["lib/halvorn/web-process-extensions"])
        halvorn = session.launch(env=without_devices(session), binary=binary)
        session.wait_report(kind="load")
        session.run_script("window.webkit.messageHandlers.hv.postMessage({open: 'https://example.invalid/unguarded'});"
                           " window.webkit.messageHandlers.hv.postMessage({quit: true});")
        for attempt in range(2):
            seen = outcome(session, POST.format(body="{op: 'speech-stop'}"))
            assert seen == (None, NOT_AVAILABLE), f"request {attempt + 1} without the guard got {seen}"
        # The bridge's answers came after the plain messages were taken.
        assert halvorn.child.running(), "an unguarded quit ended Halvorn"
        assert not session.opened(), f"an unguarded page had the system open {session.opened()}"
        told = [line for line in session.app_log().splitlines() if "frame guard is missing" in line]
        assert len(told) == 1, f"app.log told of the missing guard {len(told)} times: {session.app_log()!r}"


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


# Enough garbage for the page's collector to run: WebKit then makes new
# handler objects for those nothing holds.
COLLECT_GARBAGE = "for (let i = 0; i < 200; i++) { const junk = []; for (let j = 0; j < 10000; j++) junk.push({j}); }"


@scenario
def the_page_opens_web_addresses_outside_and_quits_cleanly():
    with Session() as session:
        halvorn = session.launch()
        page = session.wait_report(kind="load")["main"]["href"]
        main = halvorn.main_window()
        session.run_script(COLLECT_GARBAGE)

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
