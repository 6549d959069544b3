"""Dictation in the real application: a sound server of the scenario's own
whose only source, the desktop's default one, is a pipe the scenario speaks
into at a microphone's pace, as a user at the microphone would."""

import array
import os
import re
import shutil
import subprocess
import threading
import time
import wave

from harness import PageError, Session, Skip, scenario, wait_for

COULD_NOT_START = "The microphone couldn't start. Try again."
# Two halves with a pause between them that the recogniser's speech detector
# takes for the end of an utterance, and a word it makes out in each.
HALVES = (("The weather is nice today.", "today"), ("See you next week.", "week"))
PAUSE_S = 1.5
# Quiet before the speech, as a user draws breath.
LEAD_S = 0.5
VOICE, SPEED = "en-us+klatt", "175"
CHUNK_FRAMES = 1024
# Speech, then up to the silence timer's 2.2 s and the recogniser's lag.
DICTATION_TIMEOUT = 60


# The start of a script that notes, in `order`, when the session ends
# (`ended`); the script puts the page's handler, `previous`, back before it returns.
NOTE_THE_END = """
const order = [];
const previous = window.HV_DEVICE_EVENT;
const ended = new Promise((resolve) => {
  window.HV_DEVICE_EVENT = (event) => {
    previous(event);
    if (event.type === 'speech-end') { order.push('speech-end'); resolve(); }
  };
});
"""

# Stops the running session and tells in which order the page saw the
# answer to its stop and the session's end.
STOP_IN_ORDER = NOTE_THE_END + """
await HV_SPEECH.stop();
order.push('stop answered');
await ended;
window.HV_DEVICE_EVENT = previous;
return order;
"""


def spoken(folder, text, voice=VOICE):
    """The 16-bit mono samples of text spoken by espeak-ng, without the
    silence around them, and their rate."""
    path = os.path.join(folder, "spoken.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", SPEED, "-w", path, text], check=True)
    with wave.open(path) as recording:
        rate = recording.getframerate()
        samples = array.array("h", recording.readframes(recording.getnframes()))
    loud = [index for index, sample in enumerate(samples) if abs(sample) > 300]
    return samples[loud[0]:loud[-1] + 1], rate


class Microphone:
    """A PulseAudio daemon of the session's whose default source is a pipe;
    speak() plays samples into it at their own pace, after whatever it still
    has to say, and silence in between, until the microphone is closed."""

    def __init__(self, session, rate):
        self.rate = rate
        folder = os.path.join(session.root, "pulse")
        os.makedirs(folder)
        socket = os.path.join(folder, "native")
        self.pipe = os.path.join(folder, "microphone")
        session.spawn("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error",
            "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}",
            "-L", f"module-pipe-source source_name=microphone format=s16le channels=1 rate={rate} file={self.pipe}",
        ], env={"HOME": folder, "XDG_RUNTIME_DIR": folder})
        wait_for(lambda: os.path.exists(socket) and os.path.exists(self.pipe), what="PulseAudio to start")
        self.server = f"unix:{socket}"
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._pending = array.array("h")
        self._speaking = None

    def speak(self, samples):
        with self._lock:
            self._pending += samples
        if not self._speaking:
            self._speaking = threading.Thread(target=self._play, daemon=True)
            self._speaking.start()

    def close(self):
        self._stop.set()
        if self._speaking:
            self._speaking.join()

    def _play(self):
        silence = array.array("h", bytes(2 * CHUNK_FRAMES))
        started = time.monotonic()
        played = 0
        try:
            with open(self.pipe, "wb") as pipe:
                while not self._stop.is_set():
                    with self._lock:
                        chunk = self._pending[:CHUNK_FRAMES] or silence
                        del self._pending[:CHUNK_FRAMES]
                    pipe.write(chunk.tobytes())
                    pipe.flush()
                    played += len(chunk)
                    time.sleep(max(0.0, started + played / self.rate - time.monotonic()))
        except BrokenPipeError:
            pass  # the sound server went first


@scenario
def dictation_goes_on_across_a_pause_and_holds_both_halves():
    for program in ("pulseaudio", "espeak-ng"):
        if not shutil.which(program):
            raise Skip(f"{program} is not installed")
    with Session() as session:
        first, rate = spoken(session.root, HALVES[0][0])
        second, _ = spoken(session.root, HALVES[1][0])
        def silence(seconds):
            return array.array("h", bytes(2 * int(seconds * rate)))

        speech = silence(LEAD_S) + first + silence(PAUSE_S) + second
        microphone = Microphone(session, rate)
        try:
            session.launch(env={"PULSE_SERVER": microphone.server})
            session.wait_report(kind="load")

            # No model for German: no English words for German speech either.
            try:
                outcome = session.run_script("return await HV_SPEECH.start('de-DE');")
            except PageError as error:
                outcome = str(error)
            assert outcome == COULD_NOT_START, f"a German dictation started with {outcome!r}"

            # The user's language: the session's C locale, whose language is English.
            assert session.run_script("return await HV_SPEECH.start();") == {"onDevice": True}
            microphone.speak(speech)
            end = session.wait_report(DICTATION_TIMEOUT, kind="device-event", event={"type": "speech-end"})

            events = [report["event"] for report in session.reports(kind="device-event")]

            # The page's own stop of a running session: its answer comes before
            # the session's end.
            assert session.run_script("return await HV_SPEECH.start();") == {"onDevice": True}
            assert session.run_script(STOP_IN_ORDER) == ["stop answered", "speech-end"]
        finally:
            microphone.close()

        assert events[-1] == end["event"] and events.count(end["event"]) == 1, f"the page was sent {events}"
        results = events[:-1]
        assert results and all(event["type"] == "speech" for event in results), f"the page was sent {events}"
        last = results[-1]["text"]
        for text, word in HALVES:
            assert word in last.split(), f"the last text {last!r} lost {text!r}"


# Starts a dictation, stops it while the microphone has not yet given its first
# audio (the start waits up to a second for it), and tells in which order the
# page saw the two answers and the session's end.
STOP_WHILE_STARTING = NOTE_THE_END + """
const started = HV_SPEECH.start().then((value) => order.push('start ' + JSON.stringify(value)));
await new Promise((resolve) => setTimeout(resolve, 400));
await HV_SPEECH.stop();
order.push('stop answered');
await started;
await ended;
window.HV_DEVICE_EVENT = previous;
return order;
"""


@scenario
def a_silent_microphone_starts_after_its_wait_and_a_stop_meanwhile_ends_the_start():
    if not shutil.which("pulseaudio"):
        raise Skip("pulseaudio is not installed")
    with Session() as session:
        # Nothing plays into the pipe: the source gives no audio at all.
        microphone = Microphone(session, 16000)
        session.launch(env={"PULSE_SERVER": microphone.server})
        session.wait_report(kind="load")

        # The stop finds the start still waiting: the stop is answered, then
        # the start as begun, then the session ends.
        order = session.run_script(STOP_WHILE_STARTING)
        assert order == ["stop answered", 'start {"onDevice":true}', "speech-end"], f"the page saw {order}"

        # Not stopped, a microphone still silent after the wait has started.
        assert session.run_script("return await HV_SPEECH.start();") == {"onDevice": True}
        assert session.run_script(STOP_IN_ORDER) == ["stop answered", "speech-end"]
        events = [report["event"] for report in session.reports(kind="device-event")]
        assert events == [{"type": "speech-end"}] * 2, f"the page was sent {events}"


# A Whisper model from the hub, in a hub cache of the build's own (the
# whisper-tiny test fixture fetches it), named by the dictation setting.
WHISPER_MODEL = "openai/whisper-tiny"
GERMAN = ("Ich habe heute keine Zeit.", ("heute", "zeit"))


def words(text):
    return re.findall(r"[^\W_]+", text.lower())


def dictated(session, microphone, samples, language=""):
    """The texts the page was sent for one dictation, to its end."""
    ended_before = len(session.reports(kind="device-event", event={"type": "speech-end"}))
    events_before = len(session.reports(kind="device-event"))
    assert session.run_script(f"return await HV_SPEECH.start({language!r});") == {"onDevice": True}
    microphone.speak(samples)
    session.wait_report(DICTATION_TIMEOUT, after=ended_before, kind="device-event", event={"type": "speech-end"})
    events = [report["event"] for report in session.reports(kind="device-event")][events_before:]
    assert events[-1] == {"type": "speech-end"} and all(event["type"] == "speech" for event in events[:-1]), \
        f"the page was sent {events}"
    return [event["text"] for event in events[:-1]]


@scenario
def whisper_dictation_holds_both_sentences_hears_german_and_stops_mid_sentence():
    cache = os.environ.get("E2E_HUB_CACHE", "")
    if not os.path.isdir(os.path.join(cache, "models--openai--whisper-tiny")):
        raise Skip(f"no {WHISPER_MODEL} in the test hub cache {cache!r}")
    for program in ("pulseaudio", "espeak-ng"):
        if not shutil.which(program):
            raise Skip(f"{program} is not installed")
    with Session() as session:
        first, rate = spoken(session.root, HALVES[0][0])
        second, _ = spoken(session.root, HALVES[1][0])
        german, _ = spoken(session.root, GERMAN[0], voice="de")

        def silence(seconds):
            return array.array("h", bytes(2 * int(seconds * rate)))

        settings = os.path.join(session.home, ".config", "halvorn")
        os.makedirs(settings)
        with open(os.path.join(settings, "halvorn.conf"), "w", encoding="utf-8") as conf:
            conf.write(f"[Dictation]\nModel={WHISPER_MODEL}\n")
        microphone = Microphone(session, rate)
        try:
            session.launch(env={"PULSE_SERVER": microphone.server, "HF_HUB_CACHE": cache})
            session.wait_report(kind="load")

            # The user's language (the session's C locale: English), two
            # sentences across a pause.
            texts = dictated(session, microphone, silence(LEAD_S) + first + silence(PAUSE_S) + second)
            assert texts, "no text reached the page"
            heard = words(texts[-1])
            for sentence, word in HALVES:
                assert word in heard, f"the last text {texts[-1]!r} lost {sentence!r}"

            # The page's language.
            texts = dictated(session, microphone, silence(LEAD_S) + german, language="de-DE")
            assert texts, "no text reached the page"
            heard = words(texts[-1])
            assert all(word in heard for word in GERMAN[1]), f"German came back as {texts[-1]!r}"

            # Stopped in the middle of a sentence: the page's stop is answered,
            # then the session ends, while the engine may still be decoding.
            heard_before = len(session.reports(kind="device-event"))
            assert session.run_script("return await HV_SPEECH.start();") == {"onDevice": True}
            microphone.speak(first + second)
            session.wait_report(DICTATION_TIMEOUT, after=heard_before, kind="device-event")
            assert session.run_script(STOP_IN_ORDER) == ["stop answered", "speech-end"]

            # A language the model does not know.
            try:
                outcome = session.run_script("return await HV_SPEECH.start('xx-XX');")
            except PageError as error:
                outcome = str(error)
            assert outcome == COULD_NOT_START, f"a dictation in no known language started with {outcome!r}"
        finally:
            microphone.close()
