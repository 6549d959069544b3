"""Dictation in the real application: a sound server of the scenario's own
whose only source, the desktop's default one, is a pipe the scenario speaks
into at a microphone's pace, as a user at the microphone would."""

import array
import os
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


def spoken(folder, text):
    """The 16-bit mono samples of text spoken by espeak-ng, without the
    silence around them, and their rate."""
    path = os.path.join(folder, "spoken.wav")
    subprocess.run(["espeak-ng", "-v", VOICE, "-s", SPEED, "-w", path, text], check=True)
    with wave.open(path) as recording:
        rate = recording.getframerate()
        samples = array.array("h", recording.readframes(recording.getnframes()))
    loud = [index for index, sample in enumerate(samples) if abs(sample) > 300]
    return samples[loud[0]:loud[-1] + 1], rate


class Microphone:
    """A PulseAudio daemon of the session's whose default source is a pipe;
    speak() plays samples into it at their own pace, then silence, until
    the microphone is closed."""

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
        self._speaking = None

    def speak(self, samples):
        self._speaking = threading.Thread(target=self._play, args=(samples,), daemon=True)
        self._speaking.start()

    def close(self):
        self._stop.set()
        if self._speaking:
            self._speaking.join()

    def _play(self, samples):
        silence = array.array("h", bytes(2 * CHUNK_FRAMES))
        started = time.monotonic()
        played = 0
        try:
            with open(self.pipe, "wb") as pipe:
                while not self._stop.is_set():
                    chunk = samples[played:played + CHUNK_FRAMES] if played < len(samples) else silence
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
        finally:
            microphone.close()

        events = [report["event"] for report in session.reports(kind="device-event")]
        assert events[-1] == end["event"] and events.count(end["event"]) == 1, f"the page was sent {events}"
        results = events[:-1]
        assert results and all(event["type"] == "speech" for event in results), f"the page was sent {events}"
        last = results[-1]["text"]
        for text, word in HALVES:
            assert word in last.split(), f"the last text {last!r} lost {text!r}"
