"""The installer launcher becomes /bin/bash running its own bundle's run.sh.

Run with HALVORN_LAUNCHER naming the built launcher; HALVORN_SANITIZED=1 when
the build links the sanitizer runtimes.
"""

import errno
import os
import shutil
import subprocess
import tempfile
import unittest

LAUNCHER = os.environ["HALVORN_LAUNCHER"]
PATH_BUFFER_SIZE = 1024

# Writes down how it was started, then ends with a status of its own so the
# launcher's status can be told apart from bash's.
RECORDING_SCRIPT = """#!/bin/bash
printf '%s\\n' "$0" "$#" "$PWD" "${HALVORN_TEST_MARK-unset}" >"$(dirname "$0")/started"
exit 7
"""
SCRIPT_STATUS = 7


def make_bundle(folder, executable="launcher", with_script=True):
    """Lays out folder/Contents/{MacOS/<executable>, Resources/run.sh}; answers the executable."""
    macos = os.path.join(folder, "Contents", "MacOS")
    resources = os.path.join(folder, "Contents", "Resources")
    os.makedirs(macos)
    os.makedirs(resources)
    if with_script:
        with open(os.path.join(resources, "run.sh"), "w") as script:
            script.write(RECORDING_SCRIPT)
    executable_path = os.path.join(macos, executable)
    shutil.copy2(LAUNCHER, executable_path)
    return executable_path


def script_record(bundle):
    """The lines the bundle's script wrote, or None if it did not run."""
    try:
        with open(os.path.join(bundle, "Contents", "Resources", "started")) as record:
            return record.read().splitlines()
    except FileNotFoundError:
        return None


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="launcher-"))
        self.addCleanup(shutil.rmtree, self.root)

    def test_runs_its_bundles_script_with_nothing_but_the_environment(self):
        bundle = os.path.join(self.root, "Halvorn Installer")
        executable = make_bundle(bundle)
        elsewhere = os.path.join(self.root, "working folder")
        os.mkdir(elsewhere)

        result = run([executable, "one", "two words", "--help"], cwd=elsewhere,
                     env=dict(os.environ, HALVORN_TEST_MARK="passed on"))

        self.assertEqual(result.returncode, SCRIPT_STATUS, result.stderr)
        script_path, argument_count, working_folder, mark = script_record(bundle)
        self.assertEqual(script_path, os.path.join(bundle, "Contents", "MacOS") + "/../Resources/run.sh")
        self.assertEqual(argument_count, "0")
        self.assertEqual(working_folder, elsewhere)
        self.assertEqual(mark, "passed on")

    def test_started_through_a_link_runs_the_script_beside_the_real_executable(self):
        real = os.path.join(self.root, "Real")
        decoy = os.path.join(self.root, "Decoy")
        executable = make_bundle(real)
        make_bundle(decoy, executable="unused")
        link = os.path.join(decoy, "Contents", "MacOS", "launcher")
        os.symlink(os.path.relpath(executable, os.path.dirname(link)), link)

        result = run([link])

        self.assertEqual(result.returncode, SCRIPT_STATUS, result.stderr)
        self.assertEqual(script_record(real)[0], os.path.join(real, "Contents", "MacOS") + "/../Resources/run.sh")
        self.assertIsNone(script_record(decoy))

    def test_executable_path_length_against_the_buffer(self):
        # Each bundle has a run.sh where the launcher would look for it, so a
        # launcher that went on would be seen running it.
        cases = [
            ("fits, with the script path cut short", PATH_BUFFER_SIZE - 1),
            ("does not fit with its terminating zero", PATH_BUFFER_SIZE),
            ("a deep folder", PATH_BUFFER_SIZE + 500),
        ]
        for name, length in cases:
            with self.subTest(name):
                bundle, executable = self.make_bundle_with_path_length(name, length)
                result = run([executable])
                if length < PATH_BUFFER_SIZE:
                    script_path = os.path.dirname(executable) + "/../Resources/run.sh"
                    cut_path = script_path[:PATH_BUFFER_SIZE - 1]
                    self.assertLess(len(cut_path), len(script_path))
                    self.assertEqual(result.returncode, 127)
                    self.assertIn(f"{cut_path}: No such file or directory", result.stderr)
                else:
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", ""))
                    self.assertIsNone(script_record(bundle))

    def make_bundle_with_path_length(self, name, length):
        """A bundle whose executable's absolute path is exactly length characters."""
        folder = os.path.join(self.root, name.replace(" ", "-").replace(",", ""))
        executable_tail = "/Contents/MacOS/launcher"
        while length - len(folder) - len(executable_tail) > 250:
            folder = os.path.join(folder, "d" * 200)
        padding = length - len(folder) - len(executable_tail) - 1
        bundle = os.path.join(folder, "b" * padding)
        executable = make_bundle(bundle)
        self.assertEqual(len(executable), length)
        return bundle, executable

    def test_a_missing_script_is_reported_by_bash_itself(self):
        bundle = os.path.join(self.root, "Halvorn Installer")
        executable = make_bundle(bundle, with_script=False)
        script_path = os.path.dirname(executable) + "/../Resources/run.sh"

        launched = run([executable])
        by_bash = run(["/bin/bash", script_path])

        self.assertNotEqual(by_bash.returncode, 0)
        self.assertEqual((launched.returncode, launched.stdout, launched.stderr),
                         (by_bash.returncode, by_bash.stdout, by_bash.stderr))

    def test_without_a_usable_bash_it_says_why_and_fails(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("hiding /bin/bash needs root and unshare for a private mount namespace")
        if run(["unshare", "--mount", "true"]).returncode != 0:
            self.skipTest("this machine does not allow a private mount namespace")
        bundle = os.path.join(self.root, "Halvorn Installer")
        executable = make_bundle(bundle)
        not_a_program = os.path.join(self.root, "empty")
        open(not_a_program, "w").close()
        empty_folder = os.path.join(self.root, "empty folder")
        os.mkdir(empty_folder)
        bash_folder = os.path.dirname(os.path.realpath("/bin/bash"))

        cases = [
            ("bash is not executable", f'mount --bind "{not_a_program}" /bin/bash', errno.EACCES),
            ("bash is not there", f'mount --bind "{empty_folder}" "{bash_folder}"', errno.ENOENT),
        ]
        for name, hide_bash, error in cases:
            with self.subTest(name):
                # The shell that hides bash is already running, and the launcher
                # is started from outside the hidden folder.
                result = run(["unshare", "--mount", "--propagation", "private",
                              "/bin/sh", "-c", f'{hide_bash} && exec "$0"', executable])
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", f"Halvorn: {os.strerror(error)}\n"))
                self.assertIsNone(script_record(bundle))

    def test_needs_nothing_but_the_c_library(self):
        dynamic_section = run(["readelf", "--dynamic", LAUNCHER], check=True).stdout
        needed = {line.split("[")[1].rstrip("]") for line in dynamic_section.splitlines() if "(NEEDED)" in line}
        if os.environ.get("HALVORN_SANITIZED") == "1":
            needed = {library for library in needed if not library.startswith(("libasan", "libubsan"))}
        self.assertEqual(needed, {"libc.so.6"})


if __name__ == "__main__":
    unittest.main()
