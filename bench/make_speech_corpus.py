"""Makes the speech benchmark's corpus: dictations spoken by espeak-ng in
several voices and at two speeds, their sentences parted by pauses of known
length, and the two-phrase recordings of the pause measure; then lists them,
with the recorded human speech that pocketsphinx's test data ships, in
corpus.tsv (file, set, voice, speed, pause in ms, what was said, its
sentences parted by " | ").

    python3 make_speech_corpus.py PASSAGES GERMAN_PASSAGES OUTPUT_FOLDER [HUMAN_SPEECH_FOLDER]

The German passages are spoken by espeak-ng's German voice, as the set
"german".

Every recording is 16 kHz mono 16-bit, begins with 0.3 s of silence and
ends with 1 s of it, as a microphone gives speech. The sentences are
synthesised one by one and trimmed of the synthesiser's own silence, so a
pause is exactly as long as it says.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

VOICES = ("en-us+klatt", "en-us+f2", "en-gb-x-rp", "en-us+m3")
GERMAN_VOICES = ("de",)
SPEEDS = (140, 175)  # words per minute
# The pause measure: one voice the recogniser hears well, so that only the
# pause decides whether the second phrase arrives.
PAUSE_PHRASES = ("The weather is nice today.", "See you next week.")
PAUSE_VOICE, PAUSE_SPEED = "en-us+klatt", 175
PAUSES_MS = (300, 500, 700, 1000, 1500, 2000)
LEAD_S, TAIL_S = 0.3, 1.0
RATE = 16000


def words(text):
    """What was said, as the recogniser writes it: lower case, no punctuation."""
    return " ".join(re.findall(r"(?:[^\W\d_]|')+", text.lower().replace("-", " ")))


def said(sentences):
    """The words of each sentence, the sentences parted by " | "."""
    return " | ".join(words(text) for text in sentences)


def sentence(folder, text, voice, speed):
    """One sentence at the corpus's format, without silence around it."""
    spoken = tempfile.NamedTemporaryFile(dir=folder, suffix=".wav", delete=False).name
    trimmed = spoken[:-4] + "-trimmed.wav"
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", spoken, text], check=True)
    subprocess.run(["sox", "-q", "-V1", spoken, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed", trimmed,
                    "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse"], check=True)
    os.remove(spoken)
    return trimmed


def silence(folder, seconds):
    path = tempfile.NamedTemporaryFile(dir=folder, suffix=".wav", delete=False).name
    subprocess.run(["sox", "-q", "-n", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed", path,
                    "trim", "0", "%.3f" % seconds], check=True)
    return path


def dictation(folder, path, sentences, voice, speed, pause_ms):
    parts = [sentence(folder, text, voice, speed) for text in sentences]
    pause = silence(folder, pause_ms / 1000)
    joined = [item for index, part in enumerate(parts) for item in ([pause, part] if index else [part])]
    subprocess.run(["sox", "-q", "-V1", *joined, path, "pad", str(LEAD_S), str(TAIL_S)], check=True)
    for part in [*parts, pause]:
        os.remove(part)


def passages(path):
    """(pause in ms, sentences) for each line "PAUSE_MS | sentence | sentence ..." of the file."""
    found = []
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if line and not line.startswith("#"):
                pause, *sentences = [part.strip() for part in line.split("|")]
                found.append((int(pause), sentences))
    return found


def human_speech(folder):
    """(file, set, transcription) of the recordings in pocketsphinx's test data
    that come with what was said."""
    found = []
    for name, recordings in (("librivox", "librivox"), ("cards", "cards")):
        listing = os.path.join(folder, recordings, "transcription" if name == "librivox" else "cards.transcription")
        if not os.path.exists(listing):
            continue
        with open(listing, encoding="utf-8") as file:
            for line in file:
                match = re.match(r"\s*<s>(.*)</s>\s*\((\S+)\)", line)
                if match:
                    recording = os.path.join(folder, recordings, match.group(2) + ".wav")
                    if os.path.exists(recording):
                        found.append((recording, name, words(match.group(1))))
    return found


def main():
    passages_file, german_file, output = sys.argv[1], sys.argv[2], sys.argv[3]
    human = sys.argv[4] if len(sys.argv) > 4 else ""
    os.makedirs(output, exist_ok=True)
    jobs, rows = [], []
    for set_name, file, voices in (("dictation", passages_file, VOICES), ("german", german_file, GERMAN_VOICES)):
        for number, (pause, sentences) in enumerate(passages(file), 1):
            for voice in voices:
                for speed in SPEEDS:
                    name = f"{set_name}-{number}-{voice.replace('+', '-')}-{speed}.wav"
                    jobs.append((name, sentences, voice, speed, pause))
                    rows.append((name, set_name, voice, str(speed), str(pause), said(sentences)))
    for pause in PAUSES_MS:
        name = f"pause-{pause}.wav"
        jobs.append((name, PAUSE_PHRASES, PAUSE_VOICE, PAUSE_SPEED, pause))
        rows.append((name, "pause", PAUSE_VOICE, str(PAUSE_SPEED), str(pause), said(PAUSE_PHRASES)))
    with tempfile.TemporaryDirectory(dir=output) as scratch, concurrent.futures.ThreadPoolExecutor(4) as pool:
        for done in [pool.submit(dictation, scratch, os.path.join(output, name), sentences, voice, speed, pause)
                     for name, sentences, voice, speed, pause in jobs]:
            done.result()
    rows += [(path, f"human-{name}", "-", "-", "-", said) for path, name, said in human_speech(human)] if human else []
    with open(os.path.join(output, "corpus.tsv.part"), "w", encoding="utf-8") as listing:
        listing.writelines("\t".join(row) + "\n" for row in rows)
    os.replace(os.path.join(output, "corpus.tsv.part"), os.path.join(output, "corpus.tsv"))


if __name__ == "__main__":
    main()
