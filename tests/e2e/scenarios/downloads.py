"""Downloads are never silent: each one the server's page starts opens a save
chooser on the main window, in the Downloads folder, offering a plain file
name; nothing is written until the user saves, a file is replaced only after
the chooser's own question, and a broken download leaves the old file and no
part of the new one. A page that starts download after download can be
stopped until its next load."""

import json
import os
import urllib.parse

from harness import Session, eventually, scenario, wait_for

# Starts the test hub's download of a file with this query (see its server).
DOWNLOAD = "location.href = '/download?' + {query};"
# A link the page makes for a file it built itself, and clicks.
LINK = """
const link = document.createElement('a');
link.download = {name};
link.href = {href};
document.body.append(link);
link.click();
"""


def download(session, **query):
    session.send_script(DOWNLOAD.format(query=json.dumps(urllib.parse.urlencode(query))))


def files_in(folder):
    """Every file in folder, hidden ones too, with its content. A download's
    temporary file that is renamed or removed while the folder is read is
    left out: it is no longer there."""
    found = {}
    for name in os.listdir(folder):
        try:
            with open(os.path.join(folder, name), "rb") as file:
                found[name] = file.read()
        except FileNotFoundError:
            continue
    return found


def replace_question(halvorn):
    return next((dialog for dialog in halvorn.dialogs() if "Replace" in dialog.buttons), None)


@scenario
def a_download_is_saved_only_where_the_user_chooses():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        main = halvorn.main_window()
        chosen = os.path.join(session.home, "Chosen")
        os.makedirs(chosen)

        # Cancelled: nothing is written anywhere.
        download(session, name="cancelled.txt", body="never")
        chooser = halvorn.wait_save_chooser()
        assert chooser.window.transient_for() == main.id, "the save chooser is not a dialog of the main window"
        chooser.cancel()
        wait_for(chooser.closed, what="the cancelled chooser to close")

        # Saved in a folder of the user's choosing, with the served bytes.
        download(session, name="report.txt", body="the served report")
        chooser = halvorn.wait_save_chooser()
        assert chooser.name == "report.txt", f"the chooser offered {chooser.name!r}"
        chooser.save(os.path.join(chosen, "report.txt"))
        eventually(lambda: files_in(chosen) == {"report.txt": b"the served report"} or _fail(files_in(chosen)))
        assert files_in(session.downloads) == {}, f"the Downloads folder has {files_in(session.downloads)}"

        # A file that is there is replaced only once the chooser's question says so.
        with open(os.path.join(chosen, "notes.txt"), "w") as notes:
            notes.write("the user's notes")
        download(session, name="notes.txt", body="the served notes")
        chooser = halvorn.wait_save_chooser()
        chooser.save(os.path.join(chosen, "notes.txt"))
        wait_for(lambda: replace_question(halvorn), what="the question whether to replace notes.txt").press("Cancel")
        chooser.cancel()
        wait_for(chooser.closed, what="the chooser to close")
        assert files_in(chosen)["notes.txt"] == b"the user's notes", "notes.txt changed without the user's yes"

        download(session, name="notes.txt", body="the served notes")
        chooser = halvorn.wait_save_chooser()
        chooser.save(os.path.join(chosen, "notes.txt"))
        wait_for(lambda: replace_question(halvorn), what="the question whether to replace notes.txt").press("Replace")
        eventually(lambda: files_in(chosen)["notes.txt"] == b"the served notes" or _fail(files_in(chosen)))

        # A download that breaks off leaves the file it was to replace, whole
        # all along, and nothing of its own.
        download(session, name="notes.txt", body="x", repeat="100000", broken="1")
        chooser = halvorn.wait_save_chooser()
        chooser.save(os.path.join(chosen, "notes.txt"))
        wait_for(lambda: replace_question(halvorn), what="the question whether to replace notes.txt").press("Replace")
        wait_for(lambda: len(files_in(chosen)) > 2, what="the broken download to begin")
        assert files_in(chosen)["notes.txt"] == b"the served notes", "the file to replace was emptied at the start"
        open(os.path.join(session.commands, "hang-up"), "w").close()
        session.wait_report(source="server", event="download-broken")
        eventually(lambda: files_in(chosen) == {"report.txt": b"the served report", "notes.txt": b"the served notes"}
                   or _fail(files_in(chosen)))
        assert files_in(session.downloads) == {}, f"the Downloads folder has {files_in(session.downloads)}"


def _fail(found):
    raise AssertionError(f"the folder holds {sorted(found)}")


HOSTILE_NAMES = (
    # (case, the script that starts the download, the name offered, the bytes saved)
    ("an attachment named ../../.bashrc",
     DOWNLOAD.format(query=json.dumps(urllib.parse.urlencode({"name": "../../.bashrc", "body": "rc"}))),
     "bashrc", b"rc"),
    ("an attachment whose name holds a line feed",
     DOWNLOAD.format(query=json.dumps(urllib.parse.urlencode({"name": "evil\n.sh", "body": "sh"}))),
     "evil_.sh", b"sh"),
    ("a built file's link named ../../.profile",
     LINK.format(name=json.dumps("../../.profile"), href="URL.createObjectURL(new Blob(['profile']))"),
     "profile", b"profile"),
    # WebKit itself gives up a link's name with a line feed for one of its URL.
    ("a data link whose name holds a line feed",
     LINK.format(name=json.dumps("two\nlines.txt"), href=json.dumps("data:text/plain,data")),
     None, b"data"),
    ("a type the page cannot show",
     DOWNLOAD.format(query=json.dumps(urllib.parse.urlencode({"type": "application/x-e2e-unknown",
                                                              "body": "typed"}))),
     None, b"typed"),
)


@scenario
def hostile_download_names_stay_in_the_downloads_folder():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        before = sorted(os.listdir(session.home))
        saved = {}
        for case, script, offered, content in HOSTILE_NAMES:
            session.send_script(script)
            chooser = halvorn.wait_save_chooser()
            assert offered is None or chooser.name == offered, f"for {case} the chooser offered {chooser.name!r}"
            plain = "/" not in chooser.name and not chooser.name.startswith(".") and chooser.name.isprintable()
            assert chooser.name and plain, f"for {case} the chooser offered {chooser.name!r}"
            chooser.save()
            saved[chooser.name] = content
            eventually(lambda: files_in(session.downloads) == saved or _fail(files_in(session.downloads)))
        assert sorted(os.listdir(session.home)) == before, f"the home folder now holds {os.listdir(session.home)}"


# Frames that each start a download as they load.
DOWNLOAD_FRAMES = """
for (let n = 0; n < {count}; n++) {{
  const frame = document.createElement('iframe');
  frame.src = '/download?' + new URLSearchParams({{name: 'flood-' + n + '.txt', body: 'x'}});
  document.body.append(frame);
}}
"""
STOP_DOWNLOADS = "Don’t Offer More Downloads"


@scenario
def a_page_that_floods_the_user_with_downloads_can_be_stopped_until_its_next_load():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        main = halvorn.main_window()
        session.run_script(DOWNLOAD_FRAMES.format(count=40))

        # One chooser at a time; from the third of the run on it offers to stop.
        offered = []
        for n in range(3):
            chooser = halvorn.wait_save_chooser()
            choosers = [window for window in halvorn.windows() if window.transient_for() == main.id]
            assert len(choosers) == 1, f"with download {n + 1} of the flood {len(choosers)} choosers are open"
            offered.append(chooser.check_boxes)
            if n < 2:
                chooser.cancel()
                wait_for(chooser.closed, what=f"chooser {n + 1} to close")
        assert offered == [[], [], [STOP_DOWNLOADS]], f"the choosers offered the check boxes {offered}"
        chooser.tick(STOP_DOWNLOADS)
        chooser.cancel()
        wait_for(chooser.closed, what="the chooser that stopped the downloads to close")

        # The next document's downloads ask again, the first of a run of their
        # own; had any of the flood still waited, its chooser would come first.
        session.send_script("location.reload();")
        session.wait_report(kind="load", after=1)
        download(session, name="after.txt", body="wanted")
        chooser = halvorn.wait_save_chooser()
        assert chooser.name == "after.txt", f"after the next load the chooser offered {chooser.name!r}"
        assert chooser.check_boxes == [], f"the next page's first chooser offered {chooser.check_boxes}"
        chooser.save()
        eventually(lambda: files_in(session.downloads) == {"after.txt": b"wanted"} or _fail(files_in(session.downloads)))
