"""The demo hub's server, run as a real process the way the desktop app runs it."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from hubserver import (HUB_SOURCE, TOKEN, HubServer, copy_hub, process_ended, read_address,
                       server_command, wait_until)


class AddressAndAccess(unittest.TestCase):
    def setUp(self):
        self.server = HubServer(self)

    def test_announces_its_loopback_address_with_the_token_it_was_given(self):
        self.assertEqual(self.server.token, TOKEN)
        status, _, _ = self.server.request("GET", "/?t=" + TOKEN,
                                           headers={"Host": "127.0.0.1:%d" % self.server.port})
        self.assertEqual(status, 200)

    def test_declares_that_it_reads_the_token_from_its_environment_and_still_takes_one_by_hand(self):
        with open(os.path.join(HUB_SOURCE, "app", "hub.json"), encoding="utf-8") as declaration:
            self.assertEqual(json.load(declaration).get("token"), "environment")
        # On the command line (a start by hand) the option wins over the environment.
        by_hand = "Hand-Typed_token-1"
        hub = copy_hub(self)
        server = subprocess.Popen(server_command(hub, os.getpid()) + ["--token", by_hand], cwd=hub,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, HALVORN_TOKEN=TOKEN))
        self.addCleanup(lambda: (server.kill(), server.wait(), server.stdout.close()))
        found, _ = read_address(server.stdout)
        self.assertEqual(found.group(2), by_hand)

    def test_refuses_requests_without_the_token_or_its_cookie_or_for_another_host(self):
        port = self.server.port
        cases = [
            ("no token", "/", {}),
            ("a wrong token", "/?t=0F3A", {}),
            ("the token without its last character", "/?t=" + TOKEN[:-1], {}),
            ("a page file without the cookie", "/static/app.js", {}),
            ("the data without the cookie", "/api/state", {}),
            ("a forged cookie", "/api/state", {"Cookie": "halvorn_%d=forged" % port}),
            ("the token as the cookie", "/api/state", {"Cookie": "halvorn_%d=%s" % (port, TOKEN)}),
            ("a host name for the loopback address", "/?t=" + TOKEN, {"Host": "localhost:%d" % port}),
            ("another port", "/?t=" + TOKEN, {"Host": "127.0.0.1:%d" % (port + 1)}),
            ("a rebinding attacker's host", "/?t=" + TOKEN, {"Host": "attacker.example:%d" % port}),
        ]
        for description, path, headers in cases:
            with self.subTest(description):
                status, response_headers, _ = self.server.request("GET", path, headers=headers)
                self.assertEqual(status, 403)
                self.assertIsNone(response_headers["Set-Cookie"])

    def test_the_token_opens_the_page_and_its_cookie_lets_the_page_fetch_the_rest(self):
        status, headers, body = self.server.sign_in()
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertEqual(headers["Cache-Control"], "no-store")
        attributes = [part.strip() for part in headers["Set-Cookie"].split(";")]
        self.assertTrue({"HttpOnly", "SameSite=Strict", "Path=/"} <= set(attributes), attributes)
        self.assertNotIn(TOKEN, self.server.cookie)
        self.assertIn(b'src="/static/app.js"', body)

        for path, content_type in [("/static/app.js", "text/javascript; charset=utf-8"),
                                   ("/static/app.css", "text/css; charset=utf-8"),
                                   ("/api/state", "application/json; charset=utf-8"),
                                   ("/guide", "application/pdf")]:
            with self.subTest(path):
                status, headers, _ = self.server.request("GET", path)
                self.assertEqual((status, headers["Content-Type"]), (200, content_type))
        self.assertNotIn(TOKEN, self.server.log())

    def test_serves_only_the_files_of_its_static_folder(self):
        self.server.sign_in()
        for path in ["/static/../server.py", "/static/%2e%2e/server.py", "/static/..%2fserver.py",
                     "/static/", "/static/missing.js", "/server.py", "/loaded"]:
            with self.subTest(path):
                self.assertEqual(self.server.request("GET", path)[0], 404)

    def test_changes_are_refused_from_other_origins_and_without_json(self):
        self.server.sign_in()
        own = "http://127.0.0.1:%d" % self.server.port
        self.assertEqual(self.server.send_json("PUT", "/api/data/profile", {"name": "Sam"},
                                               {"Origin": "http://attacker.example"})[0], 403)
        status, _, _ = self.server.request("PUT", "/api/data/profile", b'{"name": "Sam"}',
                                           {"Content-Type": "text/plain", "Origin": own})
        self.assertEqual(status, 415)
        self.assertEqual(self.server.state()["profile"], {})
        self.assertEqual(self.server.send_json("PUT", "/api/data/profile", {"name": "Sam"},
                                               {"Origin": own})[0], 200)


class Lifecycle(unittest.TestCase):
    def test_ends_on_sigterm(self):
        server = HubServer(self)
        self.assertEqual(server.terminate_and_wait(), 0)
        self.assertIn("stopping on SIGTERM", server.log())

    def test_ends_when_the_process_that_started_it_has_gone(self):
        # A stand-in for the desktop app: starts the server with its own pid
        # as the parent, passes the address on, and is then killed.
        stand_in = subprocess.Popen(
            [sys.executable, "-c",
             "import subprocess, sys, os, time\n"
             "server = subprocess.Popen(sys.argv[1:] + [str(os.getpid())], stderr=subprocess.DEVNULL)\n"
             "print('server pid', server.pid, flush=True)\n"
             "time.sleep(600)\n"] + server_command(copy_hub(self), 0)[:-1],
            stdout=subprocess.PIPE)
        self.addCleanup(stand_in.stdout.close)
        self.addCleanup(lambda: stand_in.poll() is None and stand_in.kill())
        _, output = read_address(stand_in.stdout)
        server_pid = int(output.split(b"server pid ")[1].split()[0])
        self.addCleanup(lambda: process_ended(server_pid) or os.kill(server_pid, signal.SIGKILL))

        stand_in.kill()
        stand_in.wait()
        self.assertTrue(wait_until(lambda: process_ended(server_pid)))

    def test_records_last_across_restarts_of_the_server(self):
        first = HubServer(self)
        first.sign_in()
        self.assertTrue(first.state()["persistent"])
        first.send_json("PUT", "/api/data/profile", {"name": "Sam Okafor", "town": "Bergen"})
        first.send_json("POST", "/api/teams/import", {"sample": "Reds.halv"})
        first.terminate_and_wait()

        second = HubServer(self, hub=first.hub)
        second.sign_in()
        state = second.state()
        self.assertEqual(state["profile"], {"name": "Sam Okafor", "town": "Bergen"})
        self.assertEqual([team["team"] for team in state["teams"]], ["Reds"])

    def test_benchmark_hooks_record_the_announcement_and_the_first_page_load(self):
        stamps = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, stamps)
        ready, mark = os.path.join(stamps, "ready"), os.path.join(stamps, "mark")
        server = HubServer(self, env={"BENCH_READY_FILE": ready, "BENCH_MARK_FILE": mark})
        self.assertTrue(wait_until(lambda: os.path.exists(ready)))  # written just after the address
        with open(ready) as stamp:
            float(stamp.read())
        self.assertFalse(os.path.exists(mark))

        _, _, page = server.sign_in()
        self.assertIn(b'data-bench="on"', page)
        self.assertEqual(server.request("GET", "/loaded?ts=1")[0], 204)
        with open(mark) as stamp:
            first_load = stamp.read()
        float(first_load)
        self.assertEqual(server.request("GET", "/loaded?ts=2")[0], 204)
        with open(mark) as stamp:
            self.assertEqual(stamp.read(), first_load)

    def test_without_benchmark_variables_the_page_reports_no_load(self):
        server = HubServer(self)
        _, _, page = server.sign_in()
        self.assertNotIn(b"data-bench", page)
        self.assertEqual(server.request("GET", "/loaded")[0], 404)


def team_file(**fields):
    team = {"halvorn": 1, "team": "Reds", "members": [{"name": "Maya Okafor", "role": "Captain", "number": 8}]}
    team.update(fields)
    return json.dumps({key: value for key, value in team.items() if value is not None}).encode()


class TeamImports(unittest.TestCase):
    def setUp(self):
        self.server = HubServer(self)
        self.server.sign_in()
        self.teams_folder = os.path.join(self.server.hub, "teams")
        self.outside = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.outside)

    def write_outside(self, name, data):
        path = os.path.join(self.outside, name)
        with open(path, "wb") as target:
            target.write(data)
        return path

    def import_path(self, path):
        return self.server.send_json("POST", "/api/teams/import", {"path": path})

    def stored_files(self):
        return sorted(os.listdir(self.teams_folder)) if os.path.isdir(self.teams_folder) else []

    def test_a_team_file_by_path_becomes_a_team_and_adding_it_again_updates_it(self):
        path = self.write_outside("Reds.halv", team_file(sport="Football", extra="dropped"))
        status, answer = self.import_path(path)
        self.assertEqual(status, 200)
        self.assertEqual(answer["team"], {"id": "reds", "team": "Reds", "sport": "Football",
                                          "members": [{"name": "Maya Okafor", "role": "Captain", "number": 8}]})
        self.assertFalse(answer["replaced"])
        with open(os.path.join(self.teams_folder, "reds.halv"), encoding="utf-8") as stored:
            self.assertEqual(json.load(stored)["halvorn"], 1)

        self.write_outside("Reds.halv", team_file(members=[{"name": "Jonas Lind"}, {"name": "Aisha Rahman"}]))
        status, answer = self.import_path(path)
        self.assertTrue(answer["replaced"])
        teams = self.server.state()["teams"]
        self.assertEqual([(team["team"], len(team["members"])) for team in teams], [("Reds", 2)])
        self.assertEqual(self.stored_files(), ["reds.halv"])

    def test_unusable_team_files_are_refused_with_a_reason(self):
        cases = [
            ("cut-off JSON", b'{"halvorn": 1, "team": "Reds",', "damaged"),
            ("not UTF-8", b'{"halvorn": 1, "team": "R\xe9ds", "members": []}', "UTF-8"),
            ("a JSON list", b"[1, 2]", "isn’t a Halvorn team file"),
            ("no format version", team_file(halvorn=None), "isn’t a Halvorn team file"),
            ("the version as text", team_file(halvorn="1"), "isn’t a Halvorn team file"),
            ("a newer format", team_file(halvorn=2), "newer Halvorn"),
            ("no team name", team_file(team=None), "has no team name"),
            ("a blank team name", team_file(team="   "), "has no team name"),
            ("a team name that is a number", team_file(team=7), "must be text"),
            ("a very long team name", team_file(team="R" * 81), "longer than 80"),
            ("no members", team_file(members=None), "no list of members"),
            ("a member without a name", team_file(members=[{"name": "Ada"}, {"role": "Coach"}]), "Member 2 has no name"),
            ("a shirt number too high", team_file(members=[{"name": "Ada", "number": 1000}]), "number"),
            ("a badly written colour", team_file(colour="red"), "colour"),
            ("too large", team_file(notes="x" * 300_000), "too large"),
        ]
        for description, data, reason in cases:
            with self.subTest(description):
                status, answer = self.import_path(self.write_outside("team.halv", data))
                self.assertEqual(status, 400)
                self.assertIn(reason, answer["error"])
        self.assertEqual(self.stored_files(), [])

    def test_only_existing_halv_files_are_read(self):
        os.mkdir(os.path.join(self.outside, "folder.halv"))
        cases = [
            ("another kind of file", self.write_outside("notes.txt", team_file()), "Only Halvorn team files"),
            ("a file that has gone", os.path.join(self.outside, "gone.halv"), "isn’t there any more"),
            ("a folder", os.path.join(self.outside, "folder.halv"), "It isn’t a file"),
        ]
        for description, path, reason in cases:
            with self.subTest(description):
                status, answer = self.import_path(path)
                self.assertEqual(status, 400)
                self.assertIn(reason, answer["error"])

    def test_team_names_cannot_steer_where_the_team_is_written(self):
        hub_parent = os.path.dirname(self.server.hub)
        before = sorted(os.listdir(hub_parent)), sorted(os.listdir(self.server.hub))
        cases = [("../../escape", "escape"), ("a/b\\c", "a-b-c"), ("..", "team"),
                 ("/etc/passwd", "etc-passwd"), ("Ørn Ålesund", "ørn-ålesund"), ("C:\\Teams\\x", "c-teams-x")]
        for name, stem in cases:
            with self.subTest(name):
                status, answer = self.server.send_json(
                    "POST", "/api/teams/import", {"text": team_file(team=name).decode()})
                self.assertEqual((status, answer["team"]["id"]), (200, stem))
                self.assertIn(stem + ".halv", self.stored_files())
        self.assertEqual((sorted(os.listdir(hub_parent)), sorted(os.listdir(self.server.hub))),
                         (before[0], sorted(before[1] + ["teams"])))

    def test_samples_are_added_by_name_and_only_from_the_samples_folder(self):
        status, answer = self.server.send_json("POST", "/api/teams/import", {"sample": "Reds.halv"})
        self.assertEqual((status, answer["team"]["id"]), (200, "reds"))
        for name in ["../app/server.py", "../samples/Reds.halv", "/etc/hostname"]:
            with self.subTest(name):
                self.assertEqual(self.server.send_json("POST", "/api/teams/import", {"sample": name})[0], 400)

    def test_removing_a_team_deletes_its_file_and_nothing_else(self):
        self.server.send_json("POST", "/api/teams/import", {"sample": "Reds.halv"})
        for team_id in ["..%2Fapp%2Fserver", "../app/server", "missing"]:
            with self.subTest(team_id):
                self.assertEqual(self.server.request("DELETE", "/api/teams/" + team_id)[0], 404)
        self.assertTrue(os.path.exists(os.path.join(self.server.hub, "app", "server.py")))
        self.assertEqual(self.server.request("DELETE", "/api/teams/reds")[0], 200)
        self.assertEqual((self.server.state()["teams"], self.stored_files()), ([], []))



def tree(folder):
    """Every path under a folder with its content (None for a folder)."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(parent, name), folder)] = None
        for name in files:
            with open(os.path.join(parent, name), "rb") as item:
                found[os.path.relpath(os.path.join(parent, name), folder)] = item.read()
    return found


class UnwritableHub(unittest.TestCase):
    """A hub the user cannot write to (installed system-wide, on a read-only
    disk): its page opens, says from its first view that changes are not kept,
    and works for the session, and the hub writes nowhere."""

    def read_only_folder(self, hub):
        for parent, folders, files in os.walk(hub):
            for name in folders + files:
                path = os.path.join(parent, name)
                os.chmod(path, os.stat(path).st_mode & ~0o222)
        os.chmod(hub, 0o555)
        # Someone else's hub: the scratch folder must let that account in.
        os.chmod(os.path.dirname(hub), 0o755)
        self.addCleanup(lambda: subprocess.run(["chmod", "-R", "u+w", hub], check=True))
        # Permissions do not hold root back: the server then runs as nobody.
        return "nobody" if os.geteuid() == 0 else None

    def files_in_the_place_of_its_folders(self, hub):
        for name in ("teams", "data"):
            with open(os.path.join(hub, name), "w"):
                pass
        return None

    def test_opens_says_so_at_once_and_keeps_changes_for_the_session(self):
        for case in (self.read_only_folder, self.files_in_the_place_of_its_folders):
            with self.subTest(case.__name__):
                hub = copy_hub(self)
                user = case(hub)
                before = tree(hub)
                server = HubServer(self, hub=hub, user=user)

                status, _, page = server.sign_in()
                self.assertEqual(status, 200)
                self.assertIn(b'src="/static/app.js"', page)
                self.assertFalse(server.state()["persistent"], "the page is told only after a change is lost")

                status, answer = server.send_json("POST", "/api/teams/import", {"sample": "Reds.halv"})
                self.assertEqual((status, answer["persistent"]), (200, False))
                status, answer = server.send_json("PUT", "/api/data/profile", {"name": "Sam"})
                self.assertEqual((status, answer), (200, {"saved": True, "persistent": False}))
                state = server.state()
                self.assertEqual(([team["team"] for team in state["teams"]], state["profile"]),
                                 (["Reds"], {"name": "Sam"}))
                self.assertEqual(tree(hub), before)
                self.assertNotIn("Traceback", server.log())

if __name__ == "__main__":
    unittest.main()
