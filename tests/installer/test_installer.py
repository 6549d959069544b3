"""The installer and uninstaller bundles, run through their launchers for a
user of their own: a temporary home, data, configuration and system folders.

Run with HALVORN_INSTALLER_BUNDLE and HALVORN_UNINSTALLER_BUNDLE naming the
built bundles.
"""

import fcntl
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

INSTALLER_BUNDLE = os.environ["HALVORN_INSTALLER_BUNDLE"]
UNINSTALLER_BUNDLE = os.environ["HALVORN_UNINSTALLER_BUNDLE"]
BUNDLED_HUB = os.path.join(INSTALLER_BUNDLE, "Contents", "Resources", "hub")
DESKTOP_ID = "org.halvorn.Halvorn.desktop"
TEAM_TYPE = "application/x-halvorn-team"

# Stands in for Halvorn: writes down the files it was asked to open.
HALVORN_STAND_IN = """#!/bin/sh
printf '%s\\n' "$0" "$@" >"$HALVORN_STARTED.new" && mv "$HALVORN_STARTED.new" "$HALVORN_STARTED"
"""


# The package round trip (tests/package/deb-roundtrip.sh) holds this lock
# while a halvorn of the system's is on the PATH: these tests wait for it.
SYSTEM_PACKAGE_LOCK = "/run/lock/halvorn-system-package"


def setUpModule():
    try:
        lock = os.open(SYSTEM_PACKAGE_LOCK, os.O_RDONLY | os.O_CREAT, 0o644)
    except OSError:
        return  # a user who may not make the lock runs no round trip
    unittest.addModuleCleanup(os.close, lock)
    fcntl.flock(lock, fcntl.LOCK_SH)


def tree(root):
    """Every item under root by relative path: its kind, mode, time and content."""
    items = {}
    if not os.path.lexists(root):
        return items
    for folder, subfolders, files in os.walk(root):
        for name in subfolders + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(status.st_mode):
                with open(path, "rb") as item:
                    content = item.read()
            else:
                content = None
            items[os.path.relpath(path, root)] = (stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode),
                                                  status.st_mtime_ns, content)
    return items


def contents(root):
    """Like tree, without times: for copies."""
    return {path: (kind, content) for path, (kind, _, _, content) in tree(root).items()}


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="installer-"))
        self.addCleanup(shutil.rmtree, self.root)
        self.home = self.path("home")
        os.mkdir(self.home)
        self.data = self.path("data")
        self.config = self.path("config")
        self.hub = os.path.join(self.home, "Documents", "Halvorn")
        self.started = self.path("halvorn-started")
        # The desktop entry must quote what the file manager would otherwise split or expand.
        self.download = self.path('Downloads/Halvorn "1.0" $HOME `date` \\o/')
        self.installer = os.path.join(self.download, "Halvorn Installer", "Install Halvorn")
        self.uninstaller = os.path.join(self.download, "Halvorn Uninstaller", "Contents", "MacOS",
                                        "halvorn-uninstaller")
        for bundle in (INSTALLER_BUNDLE, UNINSTALLER_BUNDLE):
            shutil.copytree(bundle, os.path.join(self.download, os.path.basename(bundle)), symlinks=True)
        self.path_folder = self.path("bin")
        os.mkdir(self.path_folder)
        self.env = {
            "PATH": f"{self.path_folder}:/usr/bin:/bin",
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_DIRS": self.path("system data"),
            "XDG_CONFIG_DIRS": self.path("system config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "HALVORN_STARTED": self.started,
        }

    def path(self, relative):
        return os.path.join(self.root, relative)

    def put_halvorn(self, folder):
        os.makedirs(folder, exist_ok=True)
        program = os.path.join(folder, "halvorn")
        with open(program, "w") as stand_in:
            stand_in.write(HALVORN_STAND_IN)
        os.chmod(program, 0o755)
        return program

    def put_halvorn_beside_the_installer(self):
        return self.put_halvorn(os.path.join(self.download, "Halvorn", "bin"))

    def run_tool(self, *command, check=True):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, check=check, timeout=60)

    def install(self):
        result = self.run_tool(self.installer, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def uninstall(self):
        result = self.run_tool(self.uninstaller, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def default_for_team_files(self):
        return self.run_tool("xdg-mime", "query", "default", TEAM_TYPE).stdout.strip()

    def started_halvorn(self, *command):
        """Runs a command that starts Halvorn; answers Halvorn's path and arguments."""
        self.run_tool(*command)
        for _ in range(600):
            if os.path.exists(self.started):
                with open(self.started) as record:
                    lines = record.read().splitlines()
                os.remove(self.started)
                return lines
            time.sleep(0.05)
        self.fail(f"{command} did not start Halvorn")

    def team_file(self):
        team = self.path("Team files/Under-12s.halv")
        os.makedirs(os.path.dirname(team))
        with open(team, "w") as file:
            file.write('{"name": "Under-12s"}\n')
        return team

    def test_round_trip_leaves_only_the_hub(self):
        halvorn = self.put_halvorn_beside_the_installer()
        team = self.team_file()

        said = self.install().stdout
        self.assertIn(self.hub, said)
        self.assertTrue(os.path.isfile(os.path.join(self.hub, "app", "server.py")))
        self.assertEqual(contents(self.hub), contents(BUNDLED_HUB))
        self.assertEqual(self.default_for_team_files(), DESKTOP_ID)
        entry = os.path.join(self.data, "applications", DESKTOP_ID)
        self.run_tool("desktop-file-validate", entry)
        # Opening a team file finds its type, its default application and the
        # Exec line, as a file manager does.
        self.assertEqual(self.started_halvorn("gio", "open", team), [halvorn, team])

        # The data and configuration folders are outside the home folder here,
        # so the hub is all the installer may leave in it.
        self.assertEqual(os.listdir(self.home), ["Documents"])
        self.assertEqual(os.listdir(os.path.dirname(self.hub)), ["Halvorn"])
        home_with_hub = tree(self.home)
        self.install()
        self.assertEqual(tree(self.home), home_with_hub)

        self.assertIn(self.hub, self.uninstall().stdout)
        self.assertEqual(tree(self.home), home_with_hub)
        self.assertFalse(os.path.lexists(self.data))
        self.assertFalse(os.path.lexists(self.config))
        self.assertEqual(self.default_for_team_files(), "")

    def test_a_folder_already_at_documents_halvorn_is_left_as_it_was(self):
        self.put_halvorn_beside_the_installer()
        elsewhere = self.path("the user's real hub")
        os.makedirs(elsewhere)

        def own_hub():
            os.makedirs(os.path.join(self.hub, "app"))
            os.makedirs(os.path.join(self.hub, "teams"))
            with open(os.path.join(self.hub, "app", "server.py"), "w") as server:
                server.write("# the user's own server\n")
            with open(os.path.join(self.hub, "teams", "Under-12s.halv"), "w") as team:
                team.write('{"players": 14}\n')

        cases = [
            ("a hub with the user's teams", own_hub),
            ("an empty folder", lambda: os.makedirs(self.hub)),
            ("a link to a hub kept elsewhere", lambda: (os.makedirs(os.path.dirname(self.hub)),
                                                        os.symlink(elsewhere, self.hub))),
        ]
        for name, make in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.home, "Documents"), ignore_errors=True)
                make()
                before = tree(self.home), tree(elsewhere)

                self.assertIn("left it as it was", self.install().stdout)
                self.assertEqual((tree(self.home), tree(elsewhere)), before)
                self.uninstall()
                self.assertEqual((tree(self.home), tree(elsewhere)), before)

    def test_the_users_other_desktop_settings_come_back_unchanged(self):
        self.put_halvorn_beside_the_installer()
        mimeapps = os.path.join(self.config, "mimeapps.list")
        os.makedirs(self.config)
        with open(mimeapps, "w") as settings:
            settings.write("[Added Associations]\n"
                           "text/plain=org.example.Editor.desktop;\n"
                           "\n"
                           "[Default Applications]\n"
                           "text/plain=org.example.Editor.desktop;\n"
                           f"{TEAM_TYPE}=org.example.Other.desktop;\n")
        # Another application's entry and file type, with the caches built from them.
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "org.example.Other.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Other\nExec=true %F\n"
                        "MimeType=text/x-other;\n")
        packages = os.path.join(self.data, "mime", "packages")
        os.makedirs(packages)
        with open(os.path.join(packages, "org.example.Other.xml"), "w") as definition:
            definition.write('<?xml version="1.0"?>\n'
                             '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n'
                             '  <mime-type type="text/x-other"><glob pattern="*.other"/></mime-type>\n'
                             '</mime-info>\n')
        icons = os.path.join(self.data, "icons", "hicolor")
        os.makedirs(os.path.join(icons, "scalable", "apps"))
        shutil.copy(os.path.join(INSTALLER_BUNDLE, "Contents", "Resources", "share", "icons", "hicolor", "scalable",
                                 "apps", "org.halvorn.Halvorn.svg"),
                    os.path.join(icons, "scalable", "apps", "org.example.Other.svg"))
        self.run_tool("update-mime-database", os.path.join(self.data, "mime"))
        self.run_tool("update-desktop-database", applications)
        self.run_tool("gtk-update-icon-cache", "--ignore-theme-index", icons)
        own_files = ["applications/org.example.Other.desktop", "mime/packages/org.example.Other.xml",
                     "icons/hicolor/scalable/apps/org.example.Other.svg"]
        before = {path: tree(self.data)[path] for path in own_files}, contents(self.config)
        # The database's folders, one for each media type it knows: text, not application.
        mime_folders = sorted(os.listdir(os.path.join(self.data, "mime")))

        def cache(*path):
            with open(os.path.join(self.data, *path), "rb") as file:
                return file.read()

        self.install()
        self.assertEqual(self.default_for_team_files(), DESKTOP_ID)
        # Caches that were there must know Halvorn, or they would hide it.
        self.assertIn(f"{TEAM_TYPE}={DESKTOP_ID};".encode(), cache("applications", "mimeinfo.cache"))
        self.assertIn(b"org.halvorn.Halvorn", cache("icons", "hicolor", "icon-theme.cache"))
        self.uninstall()

        self.assertEqual(({path: tree(self.data)[path] for path in own_files}, contents(self.config)), before)
        self.assertEqual(self.default_for_team_files(), "org.example.Other.desktop")
        self.assertNotIn(DESKTOP_ID.encode(), cache("applications", "mimeinfo.cache"))
        self.assertNotIn(b"org.halvorn.Halvorn", cache("icons", "hicolor", "icon-theme.cache"))
        self.assertNotIn(TEAM_TYPE.encode(), cache("mime", "globs2"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.data, "mime"))), mime_folders)
        self.assertFalse(os.path.lexists(os.path.join(self.data, "halvorn")))

    def test_finds_halvorn_beside_the_installer_first_then_on_the_path(self):
        team = self.team_file()
        entry = os.path.join(self.data, "applications", DESKTOP_ID)
        on_path = self.put_halvorn(self.path_folder)
        self.install()
        self.assertEqual(self.started_halvorn("gio", "launch", entry, team), [on_path, team])

        beside = self.put_halvorn_beside_the_installer()
        self.install()
        self.assertEqual(self.started_halvorn("gio", "launch", entry, team), [beside, team])

    def test_refuses_a_halvorn_it_cannot_register_and_changes_nothing(self):
        if shutil.which("halvorn", path=self.env["PATH"]):
            self.skipTest("Halvorn is installed on this system")
        cases = [
            ("no Halvorn anywhere", None, "can’t find Halvorn"),
            ("a % sign in its path", self.path("100% Halvorn/bin"), "% sign"),
        ]
        for name, folder, explanation in cases:
            with self.subTest(name):
                if folder:
                    self.put_halvorn(folder)
                    self.env["PATH"] = f"{folder}:{self.env['PATH']}"
                result = self.run_tool(self.installer, check=False)

                self.assertEqual(result.returncode, 1)
                self.assertIn(explanation, result.stderr)
                self.assertEqual(tree(self.home), {})
                self.assertFalse(os.path.lexists(self.data))
                self.assertFalse(os.path.lexists(self.config))

    def test_uninstalling_what_was_never_installed_changes_nothing(self):
        self.assertIn("nothing to take away", self.uninstall().stdout)
        self.assertEqual(tree(self.home), {})
        self.assertFalse(os.path.lexists(self.data))


if __name__ == "__main__":
    unittest.main()
