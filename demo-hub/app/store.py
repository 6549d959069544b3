"""The hub's data: teams added from .halv files, and the page's own records.

Teams live in the hub's teams/ folder, one normalised .halv file each; the
profile, settings and briefs in its data/ folder. The hub keeps nothing
anywhere else. Everything is also held in memory, so a hub in a read-only
place still works until the app quits; the page is told from its first view
that its changes are not being kept.
"""
import json
import os
import stat
import tempfile
import threading
import unicodedata

from hublog import log

FORMAT_VERSION = 1
TEAM_FILE_EXTENSION = ".halv"
MAX_TEAM_FILE_BYTES = 256 * 1024
MAX_MEMBERS = 500
MAX_STEM_LENGTH = 60
# The page's records: what each must be, at the top level.
DATA_SHAPES = {"profile": dict, "settings": dict, "briefs": list}


class TeamFileError(ValueError):
    """A team file that cannot be added; the message is meant for the user."""


def read_team_file(path):
    """The bytes of a team file (a little more than the limit at most, to tell it's too large)."""
    if not path.lower().endswith(TEAM_FILE_EXTENSION):
        raise TeamFileError("Only Halvorn team files (.halv) can be added.")
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise TeamFileError("It isn’t a file.")
        with open(path, "rb") as source:
            return source.read(MAX_TEAM_FILE_BYTES + 1)
    except FileNotFoundError:
        raise TeamFileError("The file isn’t there any more.")
    except OSError:
        raise TeamFileError("The file can’t be read.")


def parse_team_file(data):
    """Checks a team file and returns its team in the stored form.

    The format: a JSON object (UTF-8) with "halvorn" (the format version, 1),
    "team" (the name), "members" (a list of objects with "name" and optional
    "role" and "number") and optionally "sport", "season", "colour"
    ("#rrggbb") and "notes". Other keys are dropped.
    """
    if len(data) > MAX_TEAM_FILE_BYTES:
        raise TeamFileError("This team file is too large (over %d KB)." % (MAX_TEAM_FILE_BYTES // 1024))
    try:
        document = json.loads(data.decode("utf-8-sig"))
    except UnicodeDecodeError:
        raise TeamFileError("This team file isn’t readable text (UTF-8).")
    except ValueError as error:
        raise TeamFileError("This team file is damaged: %s at line %d." % (error.msg, error.lineno))
    if not isinstance(document, dict) or not is_whole_number(document.get("halvorn"), 1, None):
        raise TeamFileError("This isn’t a Halvorn team file.")
    if document["halvorn"] > FORMAT_VERSION:
        raise TeamFileError("This team file comes from a newer Halvorn. Update Halvorn, then add it again.")

    team = {"team": text(document, "team", "The team name", 80, missing="The team file has no team name.")}
    for key, subject, limit in (("sport", "The sport", 40), ("season", "The season", 20),
                                ("notes", "The notes", 2000)):
        value = text(document, key, subject, limit)
        if value:
            team[key] = value
    colour = document.get("colour")
    if colour is not None:
        if not (isinstance(colour, str) and len(colour) == 7 and colour[0] == "#"
                and all(c in "0123456789abcdefABCDEF" for c in colour[1:])):
            raise TeamFileError("The team colour must look like #c0392b.")
        team["colour"] = colour.lower()

    members = document.get("members")
    if not isinstance(members, list):
        raise TeamFileError("The team file has no list of members.")
    if len(members) > MAX_MEMBERS:
        raise TeamFileError("A team can have at most %d members." % MAX_MEMBERS)
    team["members"] = [parse_member(member, place) for place, member in enumerate(members, 1)]
    return team


def parse_member(member, place):
    if not isinstance(member, dict):
        raise TeamFileError("Member %d isn’t written as a member." % place)
    parsed = {"name": text(member, "name", "Member %d’s name" % place, 80,
                           missing="Member %d has no name." % place)}
    role = text(member, "role", "Member %d’s role" % place, 40)
    if role:
        parsed["role"] = role
    number = member.get("number")
    if number is not None:
        if not is_whole_number(number, 0, 999):
            raise TeamFileError("Member %d’s number must be a whole number from 0 to 999." % place)
        parsed["number"] = number
    return parsed


def text(source, key, subject, limit, missing=None):
    """A text field with its white space tidied; "" when optional and absent."""
    value = source.get(key)
    if value is None and missing is None:
        return ""
    if value is not None and not isinstance(value, str):
        raise TeamFileError("%s must be text." % subject)
    value = " ".join((value or "").split())
    if not value and missing is not None:
        raise TeamFileError(missing)
    if len(value) > limit:
        raise TeamFileError("%s is longer than %d characters." % (subject, limit))
    return value


def is_whole_number(value, lowest, highest):
    return (type(value) is int and value >= lowest
            and (highest is None or value <= highest))


def file_stem_for(team_name):
    """A safe file name for a team: letters and digits, the rest made hyphens.

    Lower case, so that a team keeps one file on case-insensitive disks too.
    """
    name = unicodedata.normalize("NFC", team_name).lower()
    stem = "-".join("".join(c if c.isalnum() else " " for c in name).split())
    return stem[:MAX_STEM_LENGTH].strip("-") or "team"


class HubStore:
    """The hub's teams and records; safe to use from several request threads."""

    def __init__(self, hub_folder):
        self.teams_folder = os.path.join(hub_folder, "teams")
        self.data_folder = os.path.join(hub_folder, "data")
        self.samples_folder = os.path.join(hub_folder, "samples")
        self.persistent = all(can_keep_files_in(folder) for folder in (self.teams_folder, self.data_folder))
        if not self.persistent:
            log("the hub's folder can't be written to: changes are kept in memory only")
        self.lock = threading.Lock()
        self.teams = self.load_teams()
        self.data = {name: self.load_data(name, shape) for name, shape in DATA_SHAPES.items()}

    def load_teams(self):
        teams = {}
        for name in team_file_names(self.teams_folder):
            try:
                teams[name[:-len(TEAM_FILE_EXTENSION)]] = parse_team_file(
                    read_team_file(os.path.join(self.teams_folder, name)))
            except TeamFileError as error:
                log("skipping teams/%s: %s" % (name, error))
        return teams

    def load_data(self, name, shape):
        path = os.path.join(self.data_folder, name + ".json")
        try:
            with open(path, encoding="utf-8") as source:
                value = json.load(source)
            if isinstance(value, shape):
                return value
            log("ignoring %s: not a JSON %s" % (path, shape.__name__))
        except FileNotFoundError:
            pass
        except (OSError, ValueError) as error:
            log("ignoring %s: %s" % (path, error))
        return shape()

    def state(self):
        with self.lock:
            teams = [dict(team, id=team_id) for team_id, team in self.teams.items()]
            records = json.loads(json.dumps(self.data))
        teams.sort(key=lambda team: team["team"].casefold())
        return dict(records, teams=teams, samples=self.samples(), persistent=self.persistent)

    def samples(self):
        found = []
        for name in team_file_names(self.samples_folder):
            try:
                team = parse_team_file(self.read_sample(name))
            except TeamFileError:
                continue
            found.append({"file": name, "id": file_stem_for(team["team"]),
                          "team": team["team"], "sport": team.get("sport", ""),
                          "members": len(team["members"])})
        return found

    def read_sample(self, name):
        if name not in team_file_names(self.samples_folder):
            raise TeamFileError("There is no sample team called %s." % name)
        return read_team_file(os.path.join(self.samples_folder, name))

    def import_team(self, data):
        """Adds a team, replacing the one of the same name; returns it and whether it replaced one."""
        team = parse_team_file(data)
        team_id = file_stem_for(team["team"])
        with self.lock:
            replaced = team_id in self.teams
            self.teams[team_id] = team
            self.save(os.path.join(self.teams_folder, team_id + TEAM_FILE_EXTENSION),
                      dict({"halvorn": FORMAT_VERSION}, **team))
        return dict(team, id=team_id), replaced

    def remove_team(self, team_id):
        with self.lock:
            # Only names that are known teams reach the file system.
            if team_id not in self.teams:
                return False
            del self.teams[team_id]
            try:
                os.remove(os.path.join(self.teams_folder, team_id + TEAM_FILE_EXTENSION))
            except FileNotFoundError:
                pass
            except OSError as error:
                self.stop_keeping(error)
        return True

    def write_data(self, name, value):
        if not isinstance(value, DATA_SHAPES[name]):
            raise ValueError("%s must be a JSON %s" % (name, DATA_SHAPES[name].__name__))
        with self.lock:
            self.data[name] = value
            self.save(os.path.join(self.data_folder, name + ".json"), value)

    def save(self, path, value):
        """Replaces a file in one step, so a crash never leaves half of one."""
        folder = os.path.dirname(path)
        try:
            os.makedirs(folder, exist_ok=True)
            handle, temporary = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
            try:
                with os.fdopen(handle, "w", encoding="utf-8") as target:
                    json.dump(value, target, ensure_ascii=False, indent=2)
                    target.write("\n")
                os.replace(temporary, path)
            except BaseException:
                os.unlink(temporary)
                raise
        except OSError as error:
            self.stop_keeping(error)

    def stop_keeping(self, error):
        if self.persistent:
            log("changes are kept in memory only from now on: %s" % error)
        self.persistent = False


def can_keep_files_in(folder):
    """Whether files can be made in the folder, or the folder made in the one that holds it."""
    if not os.path.lexists(folder):
        folder = os.path.dirname(folder)
    # access() asks the kernel, which knows of read-only mounts and access lists.
    return os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK)


def team_file_names(folder):
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    return sorted(name for name in names
                  if name.lower().endswith(TEAM_FILE_EXTENSION) and not name.startswith("."))
