"""scripts/run-demo.sh on a machine without a display: it shows the demo hub's
page, and returns with every process it started gone (Halvorn, its server, its
web processes, Xvfb, the session bus) and its scratch folder removed, also
when it is interrupted with Ctrl+C or asked to end with SIGTERM.

Run with HALVORN_BINARY naming a built halvorn; the test runs a copy of its
bundle, so the screenshot lands in the test's own folder.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "scripts", "run-demo.sh")
SKIPPED = 77
PR_SET_CHILD_SUBREAPER = 36
# A guard against hanging forever, not a limit the demo must meet.
PATIENCE_SECONDS = 120


def process_table():
    """Every process that has not ended: id to (parent id, command line)."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if fields[0] != "Z":
            table[int(name)] = (int(fields[1]), command)
    return table


def descendants():
    """This test's running descendants: what the demo left is handed to it, the subreaper."""
    table = process_table()
    found = {}
    for pid in table:
        if pid == os.getpid():
            continue
        ancestor = pid
        while ancestor in table and ancestor != os.getpid():
            ancestor = table[ancestor][0]
        if ancestor == os.getpid():
            found[pid] = table[pid][1]
    return found


class RunDemo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("Xvfb"):
            raise unittest.SkipTest("Xvfb is not installed")
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="halvorn-demo-test-")
        self.addCleanup(shutil.rmtree, self.scratch)
        bundle = os.path.dirname(os.path.dirname(os.path.realpath(os.environ["HALVORN_BINARY"])))
        shutil.copytree(bundle, os.path.join(self.scratch, "build", "Halvorn"), symlinks=True)
        self.temporary = os.path.join(self.scratch, "tmp")
        os.mkdir(self.temporary)
        self.environment = {
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": os.path.join(self.scratch, "home"),
            "TMPDIR": self.temporary,
            "HALVORN_BINARY": os.path.join(self.scratch, "build", "Halvorn", "bin", "halvorn"),
        }
        self.addCleanup(self.end_leftovers)

    def end_leftovers(self):
        for pid in descendants():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG) == (0, 0):
                    break
            except ChildProcessError:
                break
        # A leftover that was still ending a moment ago.
        time.sleep(0.2)

    def start_demo(self):
        # A session of its own, as a terminal gives the command it runs.
        return subprocess.Popen([SCRIPT], env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True)

    def assert_nothing_left(self):
        self.assertEqual(descendants(), {}, "processes the demo started outlived it")
        self.assertEqual(os.listdir(self.temporary), [], "the demo left its scratch folder")

    def test_shows_the_page_and_leaves_nothing_behind(self):
        demo = self.start_demo()
        output, errors = demo.communicate(timeout=PATIENCE_SECONDS)

        self.assertEqual(demo.returncode, 0, errors)
        shot = os.path.join(self.scratch, "build", "halvorn-demo.png")
        self.assertEqual(output.strip(), f"Screenshot: {shot}")
        with open(shot, "rb") as picture:
            self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
        self.assert_nothing_left()

    def test_an_interrupted_demo_leaves_nothing_behind(self):
        cases = [
            ("Ctrl+C", signal.SIGINT, os.killpg, 130),
            ("SIGTERM", signal.SIGTERM, os.kill, 143),
        ]
        for name, signum, send, status in cases:
            with self.subTest(name):
                demo = self.start_demo()
                # The worst moment: Halvorn has started its server and the page is on its way.
                deadline = time.monotonic() + PATIENCE_SECONDS
                while not any("app/server.py" in command for command in descendants().values()):
                    self.assertIsNone(demo.poll(), demo.stderr.read() if demo.poll() is not None else "")
                    self.assertLess(time.monotonic(), deadline, "the demo never started the hub's server")
                    time.sleep(0.05)
                send(demo.pid, signum)
                _, errors = demo.communicate(timeout=PATIENCE_SECONDS)

                self.assertEqual(demo.returncode, status, errors)
                self.assert_nothing_left()


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    everything_skipped = result.testsRun == len(result.skipped) > 0
    sys.exit(SKIPPED if everything_skipped else 0 if result.wasSuccessful() else 1)
