"""The files Halvorn writes in its support folder: a FIFO in the place of
server.log or app.log holds up nothing and takes nothing, and a full disk
leaves no half line in app.log."""

import os
import re
import subprocess

from harness import Session, Skip, scenario, wait_for

LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  .*")


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


@scenario
def a_fifo_as_server_log_or_app_log_holds_up_neither_the_launch_nor_the_window():
    for name in ("server.log", "app.log"):
        with Session() as session:
            log = os.path.join(session.support_dir, name)
            os.mkfifo(log)
            halvorn = session.launch(os.path.join(session.root, "A.halv"))
            session.wait_report(kind="load")
            # The team file's line was app.log's first: had it blocked, the
            # window would be frozen and the file would never reach the page.
            wait_for(lambda: session.reports(kind="install-kit"), what=f"the team file to reach the page ({name})")
            halvorn.main_window().send_keys("ctrl+q")
            halvorn.wait_exit()
            assert not os.path.isfile(log) and os.path.exists(log), f"{name} was replaced"


@scenario
def on_a_full_disk_app_log_keeps_whole_lines_and_the_next_begins_its_own():
    if os.geteuid() != 0:
        raise Skip("mounting a small file system needs root")
    with Session() as session:
        disk = os.path.join(session.root, "small-disk")
        os.makedirs(disk)
        # Two pages: one for app.log, one for a file that fills the rest.
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", disk], capture_output=True)
        if mounted.returncode != 0:
            raise Skip(f"no tmpfs to mount: {mounted.stderr.decode(errors='replace').strip()}")
        try:
            filler = os.path.join(disk, "filler")
            with open(filler, "wb") as file:
                file.write(b"x" * 4096)
            log = os.path.join(disk, "app.log")
            # Ten bytes left in the log's page: less than any line of Halvorn's takes.
            earlier = "2027-01-01T00:00:00Z  page ready: http://127.0.0.1:1/\n"
            lines, rest = divmod(4096 - 10, len(earlier))
            with open(log, "w", encoding="utf-8") as file:
                file.write(earlier * (lines - 1) + earlier[:-1] + "#" * rest + "\n")
            before = read(log)

            halvorn = session.launch(os.path.join(session.root, "A.halv"), env={"HV_SUPPORT": disk})
            wait_for(lambda: session.reports(kind="install-kit"), what="the team file to reach the page")
            assert read(log) == before, f"the full disk's log ends {read(log)[-120:]!r}"

            os.remove(filler)
            session.launch(os.path.join(session.root, "B.halv"), env={"HV_SUPPORT": disk}).wait_exit()
            wait_for(lambda: "open: B.halv (page ready: true)" in read(log), what="the next line once there is room")
            after = read(log)
            assert after.startswith(before), "the earlier lines changed"
            lines = after[len(before):].splitlines()
            assert all(LOG_LINE.fullmatch(line) for line in lines), f"app.log goes on with {lines}"
            halvorn.main_window().send_keys("ctrl+q")
            halvorn.wait_exit()
        finally:
            subprocess.run(["umount", "--lazy", disk], check=False)
