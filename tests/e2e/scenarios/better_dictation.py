"""Halvorn > Better Dictation… in the real application, against a stand-in of
the model hub's file server (tests/integration/hub_stand_in.py) that
HF_ENDPOINT names: the question says what the download is and writes nothing
until the user says yes; the progress window can be cancelled, Halvorn quits
at once in the middle of a download, and the next download goes on where the
last one stopped; a damaged file or a hub out of reach is told and leaves
dictation on the built-in recogniser; a Cancel while the hub's name is still
being looked up is answered at once; a model the engine cannot run is never
called ready."""

import json
import os
import urllib.request

from harness import HERE, Session, scenario, wait_for

STAND_IN = os.path.join(HERE, "..", "integration", "hub_stand_in.py")
MODEL = "openai/whisper-base"
WEIGHTS = 3_000_000
HELD_AFTER = 1_000_000
HELD_HOST = "hub.held.test"
ANSWERED_ON_THE_MAIN_THREAD = "return await window.webkit.messageHandlers.hvBridge.postMessage({op: 'speech-stop'});"


class HubStandIn:
    """The stand-in, serving a small model of the default name, started by the session."""

    def __init__(self, session):
        folder = os.path.join(session.root, "served-model")
        os.makedirs(folder)
        files = {"config.json": b'{"d_model": 512}', "generation_config.json": b"{}",
                 "preprocessor_config.json": b'{"feature_size": 80}', "tokenizer.json": b'{"model": {}}',
                 "model.safetensors": bytes((i * 7919) % 251 for i in range(WEIGHTS))}
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(content)
        child = session.spawn("hub-stand-in", ["/usr/bin/python3", STAND_IN, MODEL, folder])
        port = wait_for(lambda: open(child.stdout_path, encoding="utf-8").readline().strip(),
                        what="the hub stand-in's port")
        self.endpoint = f"http://127.0.0.1:{port}"

    def control(self, **behaviour):
        request = urllib.request.Request(self.endpoint + "/control", data=json.dumps(behaviour).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=10):
            pass

    def downloads(self):
        with urllib.request.urlopen(self.endpoint + "/requests", timeout=10) as answer:
            return [json.loads(line) for line in answer.read().decode().splitlines() if '"GET"' in line]


def repository(session):
    """The model's folder in the hub cache the desktop's cache folder holds."""
    return os.path.join(session.environment["XDG_CACHE_HOME"], "huggingface", "hub", "models--openai--whisper-base")


def choose_better_dictation(halvorn):
    halvorn.choose_from_menu("Halvorn", "Better Dictation…")


@scenario
def better_dictation_asks_then_downloads_with_progress_that_can_be_cancelled_and_resumed():
    with Session() as session:
        hub = HubStandIn(session)
        halvorn = session.launch(env={"HF_ENDPOINT": hub.endpoint})
        session.wait_report(kind="load")

        choose_better_dictation(halvorn)
        question = halvorn.wait_dialog("Download better dictation?")
        assert question.buttons == ["Download", "Not Now"], question
        told = question.texts[1]
        for expected in (MODEL, "3.0 MB download from 127.0.0.1", "~/.cache/huggingface/hub", "never leaves"):
            assert expected in told, f"the question says {told!r}"
        question.press("Not Now")
        wait_for(lambda: not halvorn.dialogs(), what="the question to close")
        assert not os.path.exists(repository(session)), "a refusal wrote to the cache"
        assert hub.downloads() == [], "a refusal fetched something"

        # The server holds the weights back after a megabyte, so the window is seen mid-way.
        hub.control(hang_after=HELD_AFTER)
        choose_better_dictation(halvorn)
        halvorn.wait_dialog("Download better dictation?").press("Download")
        progress = wait_for(lambda: next((d for d in halvorn.dialogs()
                                          if d.texts[:1] == ["Downloading better dictation…"]
                                          and d.texts[1].startswith("1.0 MB of")), None),
                            what="the progress window at the held megabyte")
        assert progress.texts[1] == "1.0 MB of 3.0 MB", progress
        assert session.run_script("return 6 * 7") == 42, "the download held the page back"
        progress.press("Cancel")
        wait_for(lambda: not halvorn.dialogs(), what="the progress window to close, with nothing to tell")
        blobs = os.path.join(repository(session), "blobs")
        parts = [name for name in os.listdir(blobs) if name.endswith(".incomplete")]
        assert len(parts) == 1 and os.path.getsize(os.path.join(blobs, parts[0])) == HELD_AFTER, os.listdir(blobs)
        assert not os.path.exists(os.path.join(repository(session), "refs", "main")), "a cancelled model is named"

        hub.control(hang_after=None)
        choose_better_dictation(halvorn)
        question = halvorn.wait_dialog("Download better dictation?")
        assert "(2.0 MB of it still to come)" in question.texts[1], question
        question.press("Download")
        ready = halvorn.wait_dialog("Better dictation is ready")
        assert MODEL in ready.texts[1], ready
        ready.press("OK")
        ranges = [request["range"] for request in hub.downloads() if request["path"].startswith("/storage/")]
        assert ranges[-1] == f"bytes={HELD_AFTER}-", f"the weights were asked for with {ranges}"

        with open(os.path.join(repository(session), "refs", "main"), encoding="utf-8") as ref:
            snapshot = os.path.join(repository(session), "snapshots", ref.read())
        assert sorted(os.listdir(snapshot)) == ["config.json", "generation_config.json", "model.safetensors",
                                                "preprocessor_config.json", "tokenizer.json"], os.listdir(snapshot)
        assert os.path.islink(os.path.join(snapshot, "model.safetensors"))

        choose_better_dictation(halvorn)
        halvorn.wait_dialog("Better dictation is on").press("OK")


@scenario
def a_damaged_download_or_a_hub_out_of_reach_is_told_and_nothing_is_used():
    with Session() as session:
        hub = HubStandIn(session)
        hub.control(corrupt="model.safetensors")
        halvorn = session.launch(env={"HF_ENDPOINT": hub.endpoint})
        session.wait_report(kind="load")
        choose_better_dictation(halvorn)
        halvorn.wait_dialog("Download better dictation?").press("Download")
        failed = halvorn.wait_dialog("Better dictation couldn’t be downloaded")
        assert "damaged" in failed.texts[1] and "built-in recogniser" in failed.texts[1], failed
        failed.press("OK")
        assert not os.path.exists(os.path.join(repository(session), "refs", "main"))
        blobs = os.listdir(os.path.join(repository(session), "blobs"))
        assert all(len(name) == 40 for name in blobs), f"the damaged weights stayed: {blobs}"

    with Session() as session:
        # A port nothing listens on.
        halvorn = session.launch(env={"HF_ENDPOINT": "http://127.0.0.1:9"})
        session.wait_report(kind="load")
        choose_better_dictation(halvorn)
        unreachable = halvorn.wait_dialog("Halvorn couldn’t find out about better dictation")
        assert "couldn’t reach 127.0.0.1" in unreachable.texts[1], unreachable
        assert "Dictation goes on with the built-in recogniser." in unreachable.texts[1], unreachable
        assert not os.path.exists(repository(session))


@scenario
def quitting_mid_download_ends_at_once_and_the_next_launch_goes_on_from_there():
    with Session() as session:
        hub = HubStandIn(session)
        hub.control(hang_after=HELD_AFTER)
        halvorn = session.launch(env={"HF_ENDPOINT": hub.endpoint})
        session.wait_report(kind="load")
        choose_better_dictation(halvorn)
        halvorn.wait_dialog("Download better dictation?").press("Download")
        wait_for(lambda: any(d.texts[:2] == ["Downloading better dictation…", "1.0 MB of 3.0 MB"]
                             for d in halvorn.dialogs()), what="the progress window at the held megabyte")
        halvorn.main_window().send_keys("ctrl+q")
        halvorn.wait_exit()

        hub.control(hang_after=None)
        halvorn = session.launch(env={"HF_ENDPOINT": hub.endpoint})
        session.wait_report(kind="load", after=1)
        choose_better_dictation(halvorn)
        question = halvorn.wait_dialog("Download better dictation?")
        assert "(2.0 MB of it still to come)" in question.texts[1], question
        question.press("Download")
        halvorn.wait_dialog("Better dictation is ready")


def held_lookups(session):
    """The launch environment in which HELD_HOST stands for the stand-in's address, and a
    lookup of it waits while the file named by E2E_HELD_LOOKUPS exists (see held_lookups.cpp)."""
    library = os.environ.get("E2E_HELD_LOOKUPS_PRELOAD")
    if not library or not os.path.exists(library):
        raise RuntimeError("E2E_HELD_LOOKUPS_PRELOAD must name the built library (libe2e-held-lookups.so)")
    return {"LD_PRELOAD": library, "E2E_HELD_HOST": HELD_HOST,
            "E2E_HELD_LOOKUPS": os.path.join(session.root, "held-lookups")}


@scenario
def cancelling_while_the_hubs_name_is_looked_up_answers_at_once():
    with Session() as session:
        hub = HubStandIn(session)
        port = hub.endpoint.rsplit(":", 1)[1]
        environment = held_lookups(session)
        held = environment["E2E_HELD_LOOKUPS"]
        halvorn = session.launch(env={"HF_ENDPOINT": f"http://{HELD_HOST}:{port}", **environment})
        session.wait_report(kind="load")
        choose_better_dictation(halvorn)
        question = halvorn.wait_dialog("Download better dictation?")
        # The survey's lookups were answered; the download's first one waits.
        open(held, "w").close()
        question.press("Download")
        wait_for(lambda: os.path.exists(held + ".held"), what="the download's lookup of the hub's name to be held")
        progress = wait_for(lambda: next((d for d in halvorn.dialogs()
                                          if d.texts[:1] == ["Downloading better dictation…"]), None),
                            what="the progress window")
        progress.press("Cancel")
        wait_for(lambda: not halvorn.dialogs(), what="the progress window to close while the lookup is held")
        # The bridge's answer comes from the main thread.
        assert session.run_script(ANSWERED_ON_THE_MAIN_THREAD) is True, "the main thread is held back"
        halvorn.main_window().send_keys("ctrl+q")
        halvorn.wait_exit()
        assert os.path.exists(held), "the lookup was let go before the end"
        os.remove(held)


@scenario
def a_model_the_engine_cannot_run_is_kept_and_never_called_ready():
    with Session() as session:
        hub = HubStandIn(session)
        # A bundle without the Whisper engine's module, as a machine without OpenBLAS cannot load it.
        binary = session.bundle_copy(without=["lib/halvorn/whisper"])
        halvorn = session.launch(binary=binary, env={"HF_ENDPOINT": hub.endpoint})
        session.wait_report(kind="load")
        choose_better_dictation(halvorn)
        halvorn.wait_dialog("Download better dictation?").press("Download")
        cannot = halvorn.wait_dialog("Better dictation can’t run on this computer")
        for expected in (MODEL, "libopenblas0-pthread", "Dictation goes on with the built-in recogniser."):
            assert expected in cannot.texts[1], cannot
        cannot.press("OK")
        wait_for(lambda: not halvorn.dialogs(), what="the alert to close")
        assert os.path.exists(os.path.join(repository(session), "refs", "main")), "the model was not kept"

        fetched = hub.downloads()
        choose_better_dictation(halvorn)
        halvorn.wait_dialog("Better dictation can’t run on this computer").press("OK")
        assert hub.downloads() == fetched, "the model was fetched again"
