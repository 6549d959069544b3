"""The end-to-end harness: the real halvorn on a display of its own.

A Session starts Xvfb on a free display, a private session bus and, inside a
temporary home, everything a desktop would give Halvorn: the XDG folders, the
support folder with a hub-path of the scenario's choice, and a recording
default handler for web, mail and file URLs, so a scenario sees what the
system was asked to open. Halvorn itself is started with a clean environment
by Session.launch. Leaving the session ends every process it started and
removes the temporary home, also when the scenario failed; on failure the
logs, the reports and a last screenshot are printed first, and kept in the
folder E2E_ARTIFACTS names, if any.

    with Session() as session:
        halvorn = session.launch()
        load = session.wait_report(kind="load")
        image = session.screenshot("loaded")
"""

import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_HUB = os.path.join(HERE, "hub")
SCREEN_SIZE = (1600, 1000)
LIGHT_PAPER = (233, 234, 230)
DARK_PAPER = (21, 24, 21)
STATUS_TEXT = "Opening Halvorn…"
# Services of the desktop that the session bus does not start on demand.
WITHHELD_SERVICES = ("org.freedesktop.portal.Desktop",)
UNREACHABLE = "Halvorn couldn’t reach its page.\nChoose Go › Reload to try again."
# Generous: a 2-core machine rendering in software is slow to show a page.
DEFAULT_TIMEOUT = 30.0
# What the recording handler is the default for: the web and mail schemes, a
# meeting app's scheme, the user guide's type, and what a wrongly handed over
# link would open as: a file link (to /etc/hostname) as plain text, a help page
# or a remote shell by its scheme.
HANDLED_TYPES = (
    "x-scheme-handler/http",
    "x-scheme-handler/https",
    "x-scheme-handler/mailto",
    "x-scheme-handler/zoommtg",
    "x-scheme-handler/help",
    "x-scheme-handler/ssh",
    "application/pdf",
    "text/plain",
)


SCENARIOS = {}


def register(module, name, function):
    """Makes function the scenario <group>.<name>, the group being its module's last name."""
    SCENARIOS[f"{module.rsplit('.', 1)[-1]}.{name}"] = function


def scenario(function):
    """Decorator: the function is a scenario named after its module and itself."""
    register(function.__module__, function.__name__, function)
    return function


class Skip(Exception):
    """The scenario cannot run on this machine."""


class PageError(Exception):
    """A script sent to the page threw; the message is the page's."""


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, interval=0.1, what=None):
    """The first truthy value of predicate(), polled until the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"waited {timeout:g} s for {what or getattr(predicate, '__name__', 'a condition')}")
        time.sleep(interval)


def eventually(check, timeout=DEFAULT_TIMEOUT, interval=0.2):
    """Runs check until it no longer fails an assertion; after the timeout, its last failure."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return check()
        except AssertionError:
            if time.monotonic() >= deadline:
                raise
        time.sleep(interval)


# MARK: Processes

_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36

# What a launch leaves behind when it ends becomes the harness's child, not
# init's: it stays in sight until the harness reaps it, even once it has
# ended itself (see Halvorn.left_behind).
_libc.prctl(_PR_SET_CHILD_SUBREAPER, 1)


def _die_with_harness():
    # Runs in the child before exec: it is killed if the harness dies, even by SIGKILL.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Child:
    """A process the harness started, leading a process group of its own."""

    def __init__(self, name, argv, env, log_dir, stdout=None, pass_fds=()):
        self.name = name
        self.stdout_path = os.path.join(log_dir, f"{name}.stdout")
        self.stderr_path = os.path.join(log_dir, f"{name}.stderr")
        with open(self.stderr_path, "wb") as stderr:
            out = stdout if stdout is not None else open(self.stdout_path, "wb")
            try:
                self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=stderr,
                                              start_new_session=True, preexec_fn=_die_with_harness,
                                              pass_fds=pass_fds)
            finally:
                if stdout is None:
                    out.close()

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """The exit status; raises TimeoutError while it still runs."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} (pid {self.pid}) still runs after {timeout:g} s") from None

    def stop(self, grace=5.0):
        """Ends the whole group: SIGTERM, then SIGKILL for what is left."""
        self._signal_group(signal.SIGTERM)
        try:
            self.popen.wait(grace)
        except subprocess.TimeoutExpired:
            pass
        self._signal_group(signal.SIGKILL)
        self.popen.wait()

    def _signal_group(self, signum):
        try:
            os.killpg(self.pid, signum)
        except ProcessLookupError:
            pass


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command: state, parent, group, session, ...; None once it is reaped."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            line = stat.read()
    except OSError:
        return None
    return line[line.rindex(")") + 2:].split()


def alive(pid):
    """Whether the process is there and has not ended (a zombie has)."""
    fields = _stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def _command_of(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            line = stat.read()
    except OSError:
        return "?"
    return line[line.index("(") + 1:line.rindex(")")]


def _session_members(session):
    """The processes of a session, whoever their parent is now."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if fields and int(fields[3]) == session:
                members.append(int(entry))
    return members


def _adopted_children(ours):
    """The harness's children it did not start itself: what ended launches left behind."""
    adopted = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours:
            fields = _stat_fields(entry)
            if fields and int(fields[1]) == os.getpid():
                adopted.append(int(entry))
    return adopted


def _processes_marked(marker):
    """Ids of the processes whose environment carries the session's marker."""
    needle = marker.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if needle in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


_NAME_HOLDER = """
import os, sys
from gi.repository import Gio, GLib
loop = GLib.MainLoop()

def note(connection, message, incoming):
    # Each method call that reaches the name: one line, in one append of its own.
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        line = f"{message.get_interface()}.{message.get_member()}\\n".encode()
        fd = os.open(sys.argv[2], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        os.write(fd, line)
        os.close(fd)
    return message

def acquired(connection, name):
    connection.add_filter(note)
    print("ready", flush=True)

Gio.bus_own_name(Gio.BusType.SESSION, sys.argv[1], Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                 acquired, lambda *_: loop.quit())
loop.run()
"""


def _require(program):
    if not shutil.which(program):
        raise RuntimeError(f"{program} is not installed; the end-to-end tests need it")


def _run(argv, env, timeout=DEFAULT_TIMEOUT):
    """Output of a short helper program run against the session's display."""
    return subprocess.run(argv, env=env, check=True, capture_output=True, timeout=timeout, text=True).stdout


# MARK: Screenshots


class Image:
    """An RGB screenshot with pixel reads. Boxes are (x, y, width, height)."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_ppm(cls, data):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not match or match.group(3) != b"255":
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(match.group(1)), int(match.group(2))
        return cls(width, height, data[match.end():match.end() + width * height * 3])

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset:offset + 3])

    def pixels(self, box):
        x, y, width, height = box
        return [self.pixel(column, row) for row in range(y, y + height) for column in range(x, x + width)]

    def pixels_unlike(self, colour, box, hole=None):
        """How many pixels of box, outside the box hole, are not colour."""
        x, y, width, height = box
        expected = bytes(colour)
        unlike = 0
        for row in range(y, y + height):
            spans = [(x, x + width)]
            if hole and hole[1] <= row < hole[1] + hole[3]:
                spans = [(x, min(x + width, hole[0])), (max(x, hole[0] + hole[2]), x + width)]
            for left, right in spans:
                if right <= left:
                    continue
                line = self.rgb[(row * self.width + left) * 3:(row * self.width + right) * 3]
                if line != expected * (right - left):
                    unlike += sum(line[offset:offset + 3] != expected for offset in range(0, len(line), 3))
        return unlike

    def save_png(self, path):
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        stride = self.width * 3
        raw = b"".join(b"\0" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        with open(path, "wb") as png:
            png.write(b"\x89PNG\r\n\x1a\n")
            png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            png.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            png.write(chunk(b"IEND", b""))


# MARK: X windows


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _XClientMessage), ("pad", ctypes.c_long * 24)]


def _send_delete_window(display_name, window_id):
    """What a window manager does for the close button: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window_id
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window_id, False, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def _bus_name_owner(environment, name):
    """The process id behind a name on the session bus, or None once it is gone."""
    reply = subprocess.run(["dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply=literal",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            f"string:{name}"], env=environment, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    match = re.search(r"uint32 (\d+)", reply.stdout)
    return int(match.group(1)) if reply.returncode == 0 and match else None


def _windows_of(environment, pid):
    """Ids of the mapped top-level windows of the GTK application pid.

    Not by _NET_WM_PID: GTK leaves that out when it takes the machine for a
    Flatpak (a /.flatpak-info exists). The application window names the
    application's bus connection, and every window of the process, dialogs
    included, names the same client leader. A window manager puts each in a
    frame of its own, one level further down."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "2", "--name", ""],
                           env=environment, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    marks = {}
    for window_id in map(int, found.stdout.split()):
        properties = subprocess.run(["xprop", "-id", str(window_id), "-notype", "WM_CLIENT_LEADER",
                                     "_GTK_UNIQUE_BUS_NAME"], env=environment, capture_output=True, text=True,
                                    timeout=DEFAULT_TIMEOUT).stdout
        leader = re.search(r"WM_CLIENT_LEADER: window id # (0x[0-9a-f]+)", properties)
        bus_name = re.search(r'_GTK_UNIQUE_BUS_NAME = "([^"]+)"', properties)
        if leader:
            marks[window_id] = (leader.group(1), bus_name and bus_name.group(1))
    leaders = {leader for leader, bus_name in marks.values()
               if bus_name and _bus_name_owner(environment, bus_name) == pid}
    return [window_id for window_id, (leader, bus_name) in marks.items() if leader in leaders]


class Window:
    """A top-level X window of Halvorn's."""

    def __init__(self, session, window_id):
        self.session, self.id = session, window_id

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        info = _run(["xwininfo", "-id", str(self.id)], self.session.environment)
        value = {name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
                 for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"], value["Height"])

    def close(self):
        _send_delete_window(self.session.display, self.id)

    def move(self, x, y):
        _run(["xdotool", "windowmove", "--sync", str(self.id), str(x), str(y)], self.session.environment)

    def resize(self, width, height):
        _run(["xdotool", "windowsize", "--sync", str(self.id), str(width), str(height)], self.session.environment)

    def send_keys(self, *keys):
        """Real key presses (XTEST) into this window, after giving it the focus."""
        _run(["xdotool", "windowfocus", "--sync", str(self.id), "key", "--clearmodifiers", *keys],
             self.session.environment)

    def property(self, name):
        """What xprop says of one property of the window; nothing once the
        window is gone, as a dialog listed a moment ago may be."""
        return subprocess.run(["xprop", "-id", str(self.id), "-notype", name], env=self.session.environment,
                              capture_output=True, text=True, timeout=DEFAULT_TIMEOUT).stdout

    def states(self):
        """What the window manager says of the window (_NET_WM_STATE), such as "FULLSCREEN"."""
        return set(re.findall(r"_NET_WM_STATE_(\w+)", self.property("_NET_WM_STATE")))

    def transient_for(self):
        """The id of the window this one is a dialog of (WM_TRANSIENT_FOR), or None."""
        parent = re.search(r"window id # (0x[0-9a-f]+)", self.property("WM_TRANSIENT_FOR"))
        return int(parent.group(1), 16) if parent else None


# MARK: The running application


class NameHolder:
    """A name on the session bus held by a process that answers nothing on it."""

    def __init__(self, child, calls_path):
        self.child, self.calls_path = child, calls_path

    def calls(self):
        """The method calls that have reached the name, as "interface.member", in order."""
        return _read_text(self.calls_path).splitlines()

    def stop(self):
        """Frees the name."""
        self.child.stop()


class Halvorn:
    """One launch of halvorn."""

    def __init__(self, session, child):
        self.session, self.child = session, child

    @property
    def pid(self):
        return self.child.pid

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for Halvorn to end by itself, as it should: with status 0."""
        status = self.child.wait(timeout)
        complaint = _read_text(self.child.stderr_path).strip().splitlines()[-3:]
        assert status == 0, f"Halvorn ended with status {status}; its last words: {complaint}"

    def started(self):
        """The processes of Halvorn's session besides Halvorn, as "pid command state": what
        it started (a server, a web process) and has not yet ended and reaped."""
        left = []
        for pid in _session_members(self.pid):
            fields = _stat_fields(pid)
            if fields and pid != self.pid:
                left.append(f"{pid} {_command_of(pid)} {fields[0]}")
        return left

    def left_behind(self):
        """Once Halvorn has ended: what it left of its session, running or ended
        and not yet reaped. Whatever it started and did not end and reap itself
        (a server, a web process) is there at the moment it ends, since the
        harness, not init, adopts it."""
        assert not self.child.running(), "Halvorn still runs"
        return self.started()

    def windows(self):
        """Halvorn's mapped top-level windows: the main window and any dialogs."""
        return [Window(self.session, window_id) for window_id in _windows_of(self.session.environment, self.pid)]

    def main_window(self, timeout=DEFAULT_TIMEOUT):
        """The main window, once it is on the screen."""

        def normal_window():
            for window in self.windows():
                if "_NET_WM_WINDOW_TYPE_NORMAL" in window.property("_NET_WM_WINDOW_TYPE"):
                    return window
            return None

        return wait_for(normal_window, timeout, what="Halvorn's main window")

    def layout(self):
        """Screen boxes (x, y, width, height) of the main window's "frame", its
        "content" (the web view), its "status" label (None once hidden) and its
        title bar's "controls", read from the accessibility tree; None until
        the tree shows the window with its web view."""
        from accessibility import window_parts

        frame = self.session.accessibility().main_window(self.pid)
        parts = frame and window_parts(frame, STATUS_TEXT)
        if not parts or not parts["content"]:
            return None
        x, y, width, height = self.main_window().geometry()
        # GTK draws the window's frame itself, inside an equal margin on each side of the X window.
        left = x + (width - parts["frame"][2]) // 2 - parts["frame"][0]
        top = y + (height - parts["frame"][3]) // 2 - parts["frame"][1]
        return {name: box and (box[0] + left, box[1] + top, box[2], box[3]) for name, box in parts.items()}

    def texts(self):
        """What the main window's own labels say (not the page's), as a screen reader reads them."""
        from accessibility import window_texts

        frame = self.session.accessibility().main_window(self.pid)
        return window_texts(frame) if frame else []

    def click_in_page(self, x, y, button=1):
        """A real click (XTEST), a user gesture for the page, at (x, y) of the web view's viewport."""
        content = wait_for(self.layout, what="the main window in the accessibility tree")["content"]
        # Not --sync: that waits for a motion, and there is none when the pointer is there already.
        # The server takes XTEST's events in order, so the click still lands where the pointer went.
        _run(["xdotool", "mousemove", str(content[0] + x), str(content[1] + y), "click", str(button)],
             self.session.environment)

    def open_page_menu(self):
        """Opens the page's context menu with a right click in the page; its X window, once it shows."""
        self.click_in_page(300, 300, button=3)
        return self.wait_other_window()

    def open_menu(self, menu, item):
        """Opens menu with a click on its title in the menu bar (GTK gives the
        titles no action to call); the accessible item showing item, once
        the menu shows it."""
        from accessibility import menu_item

        on_screen = wait_for(self.layout, what="the main window in the accessibility tree")["frame"]
        accessibility = self.session.accessibility()
        frame = accessibility.main_window(self.pid)
        title = menu_item(frame, menu)
        assert title, f"no menu {menu!r} in the menu bar"
        in_window, box = frame.extents(), title.extents()
        x = on_screen[0] - in_window[0] + box[0] + box[2] // 2
        y = on_screen[1] - in_window[1] + box[1] + box[3] // 2
        # Not --sync, which waits seconds for a motion when the pointer is on the title already (a second choice
        # from one menu); the server takes XTEST's events in order.
        _run(["xdotool", "mousemove", str(x), str(y), "click", "1"], self.session.environment)
        return wait_for(lambda: menu_item(accessibility.main_window(self.pid), item),
                        what=f"the item {item!r} in the menu {menu!r}")

    def press_keys(self, *keys):
        """Real key presses (XTEST) into whatever has the keyboard now, such as an open menu."""
        _run(["xdotool", "key", "--clearmodifiers", *keys], self.session.environment)

    def choose_from_menu(self, menu, item):
        """Opens menu, then chooses item as a screen reader's user does."""
        self.open_menu(menu, item).do_action(0)

    def shown_keys(self, items):
        """The key each of items shows beside its title in the open menu (None for none)."""
        from accessibility import menu_item, shown_key

        frame = self.session.accessibility().main_window(self.pid)
        return [shown_key(menu_item(frame, item)) for item in items]

    def wait_save_chooser(self, timeout=DEFAULT_TIMEOUT):
        """The save chooser, once it is open (GTK's file chooser, read over AT-SPI and driven with keys)."""
        dialog = wait_for(lambda: self.session.accessibility().save_chooser(self.pid), timeout, what="a save chooser")
        main = self.main_window()
        window = wait_for(lambda: next((w for w in self.windows() if w.transient_for() == main.id), None), timeout,
                          what="the save chooser's window")
        return SaveChooser(self, window, dialog)

    def wait_other_window(self, besides=(), timeout=DEFAULT_TIMEOUT):
        """A window of Halvorn's other than the main window and the windows in besides, once there is one."""
        ignored = {self.main_window().id, *(window.id for window in besides)}
        return wait_for(lambda: next((window for window in self.windows() if window.id not in ignored), None), timeout,
                        what="a window besides the main window")

    def wait_folder_chooser(self, timeout=DEFAULT_TIMEOUT):
        """The folder question's chooser, opened with the question's Choose Folder… (its X window)."""
        question = self.wait_dialog("Where is your Halvorn folder?", timeout)
        asked = self.wait_other_window(timeout=timeout)
        question.press("Choose Folder…")
        return self.wait_other_window(besides=[asked], timeout=timeout)

    def dialogs(self):
        """Halvorn's open dialogs, as accessibility.Dialog."""
        return self.session.accessibility().dialogs(self.pid)

    def wait_window(self, title, timeout=DEFAULT_TIMEOUT):
        """A window of Halvorn's other than a dialog, such as the about window, read
        as a dialog is, once a window with this title is there."""
        return wait_for(lambda: self.session.accessibility().window_named(self.pid, title), timeout,
                        what=f"the window {title!r}")

    def wait_dialog(self, message, timeout=DEFAULT_TIMEOUT):
        """The open dialog whose first text is message, once it is there."""
        return wait_for(lambda: next((dialog for dialog in self.dialogs() if dialog.texts[:1] == [message]), None),
                        timeout, what=f"the dialog {message!r}")


def _read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


class SaveChooser:
    """GTK's save chooser as it opened: the X window (a dialog of the main
    window's), the file name it offered, and its two ways out."""

    def __init__(self, halvorn, window, dialog):
        self.halvorn, self.window, self.dialog, self.name = halvorn, window, dialog, dialog.name
        self.check_boxes = dialog.check_boxes

    def tick(self, label):
        """A real click on the check box that shows label."""
        frame, box = self.dialog.check_box_extents(label)
        x, y, width, height = self.window.geometry()
        # GTK draws the dialog's frame itself, inside an equal margin on each side of the X window.
        left = x + (width - frame[2]) // 2 - frame[0]
        top = y + (height - frame[3]) // 2 - frame[1]
        _run(["xdotool", "mousemove", str(left + box[0] + box[2] // 2), str(top + box[1] + box[3] // 2), "click", "1"],
             self.halvorn.session.environment)

    def save(self, path=None):
        """Saves under the offered name in the folder it shows, or as path."""
        environment = self.halvorn.session.environment
        _run(["xdotool", "windowfocus", "--sync", str(self.window.id)], environment)
        if path:
            # type takes every argument after it as text, so it goes on its own.
            _run(["xdotool", "key", "ctrl+a"], environment)
            _run(["xdotool", "type", "--delay", "5", path], environment)
        _run(["xdotool", "key", "Return"], environment)

    def cancel(self):
        self.dialog.press("Cancel")

    def closed(self):
        return self.window.id not in [window.id for window in self.halvorn.windows()]


# MARK: The session


def _desktop_quoted(path):
    # Exec keys quote arguments in double quotes, with these four escaped.
    return '"' + re.sub(r'(["`$\\])', r"\\\1", path) + '"'


class Session:
    """A display, a session bus and a home of Halvorn's own; see the module's text.

    hub: the folder hub-path names (the test hub by default), or None for no hub-path.
    env: extra environment for every launch (the test hub's knobs, for example).
    dark_setting: GTK's prefer-dark setting in settings.ini.
    gtk_theme: GTK's theme in settings.ini, such as "Adwaita-dark".
    portal_color_scheme: when given, a fake desktop portal answers this colour
    scheme (0 no preference, 1 prefer dark, 2 prefer light) until
    set_color_scheme changes it.
    window_manager: run a window manager (openbox), for what only one does,
    such as full screen; without one, windows stay where they are put.
    """

    def __init__(self, hub=TEST_HUB, env=None, dark_setting=False, gtk_theme=None, portal_color_scheme=None,
                 window_manager=False):
        self.hub = hub
        self.extra_env = dict(env or {})
        self.dark_setting = dark_setting
        self.gtk_theme = gtk_theme
        self.portal_color_scheme = portal_color_scheme
        self.window_manager = window_manager
        self.binary = os.environ.get("HALVORN_BINARY")
        self.children = []
        self.launches = 0
        self.commands_sent = 0
        self._accessibility = None

    # Starting and stopping

    def __enter__(self):
        if not shutil.which("Xvfb"):
            raise Skip("Xvfb is not installed")
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise RuntimeError("HALVORN_BINARY must name the halvorn executable")
        for program in ("xdotool", "xwininfo", "xprop", "import", "dbus-daemon") + ("openbox",) * self.window_manager:
            _require(program)
        self.root = tempfile.mkdtemp(prefix="halvorn-e2e-")
        try:
            self._prepare_home()
            self._start_display()
            if self.window_manager:
                self._start_window_manager()
            self._start_bus()
            if self.portal_color_scheme is not None:
                self._start_portal()
            self.accessibility()
        except BaseException:
            self._stop_everything()
            raise
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if kind is not None and not issubclass(kind, Skip):
                self._keep_evidence()
        finally:
            self._stop_everything()
        return False

    def _prepare_home(self):
        self.home = os.path.join(self.root, "home")
        self.logs = os.path.join(self.root, "logs")
        self.evidence = os.path.join(self.root, "evidence")
        self.commands = os.path.join(self.root, "commands")
        self.reports_path = os.path.join(self.root, "reports.jsonl")
        self.opened_path = os.path.join(self.root, "opened.txt")
        self.opened_environments_folder = os.path.join(self.root, "opened-environments")
        for folder in (self.logs, self.evidence, self.commands, self.opened_environments_folder):
            os.makedirs(folder)
        config, data = os.path.join(self.home, ".config"), os.path.join(self.home, ".local", "share")
        cache, runtime = os.path.join(self.home, ".cache"), os.path.join(self.root, "runtime")
        for folder in (config, data, cache):
            os.makedirs(folder)
        os.makedirs(runtime, mode=0o700)
        self.support_dir = os.path.join(self.home, "Library", "Application Support", "Halvorn")
        if self.hub is not None:
            os.makedirs(self.support_dir)
            with open(os.path.join(self.support_dir, "hub-path"), "w", encoding="utf-8") as file:
                file.write(self.hub)
        if self.dark_setting or self.gtk_theme:
            os.makedirs(os.path.join(config, "gtk-4.0"))
            with open(os.path.join(config, "gtk-4.0", "settings.ini"), "w", encoding="utf-8") as file:
                file.write("[Settings]\n")
                if self.dark_setting:
                    file.write("gtk-application-prefer-dark-theme=1\n")
                if self.gtk_theme:
                    file.write(f"gtk-theme-name={self.gtk_theme}\n")
        # The desktop's user folders, as xdg-user-dirs makes them.
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as folders:
            folders.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self._install_recorder(config, data)
        self.environment = {
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": data,
            "XDG_CACHE_HOME": cache,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
            # Software rendering shows a page seconds sooner without compositing.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # Every process of the session carries this, so none is left behind.
            "E2E_SESSION": self.root,
            "E2E_REPORTS": self.reports_path,
            "E2E_COMMANDS": self.commands,
        }

    def _install_recorder(self, config, data):
        recorder = os.path.join(self.root, "record-opened")
        with open(recorder, "w", encoding="utf-8") as script:
            # Its environment first, whole before it is seen, then what it was given.
            environment = _shell_quoted(self.opened_environments_folder) + "/$$"
            script.write("#!/bin/sh\n"
                         f"env -0 > {environment}.part && mv {environment}.part {environment}\n"
                         f'for item in "$@"; do printf "%s\\n" "$item" >> {_shell_quoted(self.opened_path)}; done\n')
        os.chmod(recorder, 0o755)
        applications = os.path.join(data, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "e2e-recorder.desktop"), "w", encoding="utf-8") as desktop:
            desktop.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                          f"Exec={_desktop_quoted(recorder)} %U\nMimeType={';'.join(HANDLED_TYPES)};\n")
        with open(os.path.join(config, "mimeapps.list"), "w", encoding="utf-8") as defaults:
            defaults.write("[Default Applications]\n")
            defaults.writelines(f"{kind}=e2e-recorder.desktop\n" for kind in HANDLED_TYPES)

    def _spawn(self, name, argv, env, **options):
        child = Child(name, argv, env, self.logs, **options)
        self.children.append(child)
        return child

    def _spawn_announcing(self, name, argv_for, env, what, on_stdout=False):
        """Starts a child that says it is ready with one line on a pipe, and
        returns that line; argv_for(fd) is its command line, fd the pipe's
        writing end (or its standard output, on_stdout)."""
        readable, writable = os.pipe()
        try:
            pipe = {"stdout": writable} if on_stdout else {"pass_fds": (writable,)}
            self._spawn(name, argv_for(writable), env, **pipe)
            os.close(writable)
            writable = None
            return _read_line(readable, DEFAULT_TIMEOUT, what)
        finally:
            os.close(readable)
            if writable is not None:
                os.close(writable)

    def _start_display(self):
        # Xvfb picks a free display and writes its number once it accepts connections.
        # Without auto-repeat (-r): a server that falls behind on a busy machine
        # would otherwise take a synthetic key for one held down and repeat it,
        # so that a path typed into a chooser gains a letter or F11 toggles twice.
        number = self._spawn_announcing(
            "xvfb", lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", f"{SCREEN_SIZE[0]}x{SCREEN_SIZE[1]}x24",
                                "-nolisten", "tcp", "-noreset", "-r"],
            {"PATH": "/usr/bin:/bin", "E2E_SESSION": self.root}, "Xvfb to announce its display")
        self.display = f":{number}"
        self.environment["DISPLAY"] = self.display

    def _start_window_manager(self):
        self._spawn("openbox", ["openbox", "--sm-disable"], self.environment)
        # A window manager says it runs with this property on the root window.
        wait_for(lambda: "window id" in _run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.environment),
                 what="the window manager")

    def _start_bus(self):
        address = f"unix:path={self.environment['XDG_RUNTIME_DIR']}/bus"
        config = self._bus_config()
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = self._spawn_announcing(
            "dbus", lambda fd: ["dbus-daemon", f"--config-file={config}", "--nofork", f"--address={address}",
                                f"--print-address={fd}"],
            self.environment, "the session bus to start")

    def _bus_config(self):
        """A session bus as the desktop's, except that the desktop portal is
        never started on demand: a scenario that wants one starts the fake
        portal, and the others have none, whatever this machine has installed."""
        services = os.path.join(self.root, "dbus-services")
        os.makedirs(services)
        for name in WITHHELD_SERVICES:
            with open(os.path.join(services, name + ".service"), "w", encoding="utf-8") as service:
                service.write(f"[D-BUS Service]\nName={name}\nExec=/bin/false\n")
        config = os.path.join(self.root, "session-bus.conf")
        with open(config, "w", encoding="utf-8") as file:
            # The first directory that has a service wins.
            file.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <servicedir>{services}</servicedir>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        return config

    def _start_portal(self):
        self._spawn_announcing(
            "portal", lambda fd: [sys.executable, os.path.join(HERE, "fake_portal.py"), str(self.portal_color_scheme)],
            self.environment, "the fake portal to own its name", on_stdout=True)

    def _stop_everything(self):
        if self._accessibility:
            self._accessibility.close()
        for child in reversed(self.children):
            child.stop()
        # Whatever a child started outside its group, such as the services the
        # bus activated for accessibility, carries the session's marker.
        # One that such a process started while it was being ended is ended in
        # the next round.
        marker = f"E2E_SESSION={self.root}"

        def none_left():
            left = _processes_marked(marker)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            return not left

        wait_for(none_left, 10, what="the session's processes to end")
        # What the harness adopted and has ended by now goes too.
        for pid in _adopted_children({child.pid for child in self.children}):
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    def _keep_evidence(self):
        if any(child.name == "xvfb" and child.running() for child in self.children):
            try:
                self.screenshot("at-failure")
                with open(os.path.join(self.logs, "windows-at-failure"), "w", encoding="utf-8") as tree:
                    tree.write(_run(["xwininfo", "-root", "-tree"], self.environment))
            except (OSError, subprocess.SubprocessError, ValueError) as error:
                print(f"no screenshot at failure: {error}", file=sys.stderr)
        # Where a Halvorn that still runs is stuck, when gdb is there to say.
        for child in self.children:
            if child.name.startswith("halvorn") and child.running() and shutil.which("gdb"):
                stacks = subprocess.run(["gdb", "-p", str(child.pid), "-batch", "-ex", "thread apply all bt"],
                                        capture_output=True, text=True, timeout=DEFAULT_TIMEOUT).stdout
                with open(os.path.join(self.logs, f"{child.name}.threads"), "w", encoding="utf-8") as file:
                    file.write(stacks)
        files = [self.reports_path, self.opened_path, os.path.join(self.support_dir, "server.log"),
                 os.path.join(self.support_dir, "app.log"),
                 *sorted(os.path.join(self.logs, name) for name in os.listdir(self.logs))]
        for path in files:
            text = _read_text(path).strip()
            if text:
                print(f"----- {os.path.basename(path)} -----\n{text[-6000:]}", file=sys.stderr)
        kept = os.environ.get("E2E_ARTIFACTS")
        if kept:
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(self.evidence, kept)
            for path in files:
                if os.path.exists(path):
                    shutil.copy(path, kept)
            print(f"evidence kept in {kept}", file=sys.stderr)

    # Halvorn

    def launch(self, *arguments, env=None, binary=None):
        """Starts halvorn with the session's environment, plus env."""
        self.launches += 1
        environment = {**self.environment, **self.extra_env, **(env or {})}
        child = self._spawn(f"halvorn-{self.launches}", [binary or self.binary, *arguments], environment)
        return Halvorn(self, child)

    def application_id(self):
        """Halvorn's application id: its bus name, as its bundle's desktop entry is named."""
        bundle = os.path.dirname(os.path.dirname(os.path.realpath(self.binary)))
        (entry,) = os.listdir(os.path.join(bundle, "share", "applications"))
        return entry.removesuffix(".desktop")

    def hold_bus_name(self, name):
        """A NameHolder: a process that owns name on the session bus and answers nothing on it,
        as an application does between claiming its name and registering its objects."""
        calls = os.path.join(self.root, f"calls-to-{name}")
        self._spawn_announcing("holder-" + name, lambda fd: [sys.executable, "-c", _NAME_HOLDER, name, calls],
                               self.environment, f"a holder to own {name}", on_stdout=True)
        return NameHolder(self.children[-1], calls)

    def bundle_copy(self, without=(), hub=None):
        """A copy of Halvorn's relocatable bundle, without the given paths in it
        (such as "lib/halvorn/web-process-extensions") and with a copy of the
        folder hub as a hub of its own; its halvorn's path."""
        bundle = os.path.dirname(os.path.dirname(os.path.realpath(self.binary)))
        copy = os.path.join(self.root, "bundle")
        shutil.copytree(bundle, copy, symlinks=True)
        resources = os.path.join(copy, "share", "halvorn")
        for path in without:
            shutil.rmtree(os.path.join(copy, path))
        if hub is not None:
            shutil.copytree(hub, os.path.join(resources, "hub"))
        return os.path.join(copy, "bin", os.path.basename(self.binary))

    def bundle_with_a_desktop_that_never_loads(self):
        """A copy of the bundle whose desktop module is a named pipe no one
        writes to, so that loading it waits for ever: a launch of it stays
        before its window, with the server started ahead of it, and one that
        needed its desktop would never go on. Its halvorn's path."""
        binary = self.bundle_copy()
        module = os.path.join(os.path.dirname(os.path.dirname(binary)), "lib", "halvorn", "desktop",
                              "libhalvorn-desktop.so")
        os.remove(module)
        os.mkfifo(module)
        return binary

    def documents_hub(self, hub=TEST_HUB):
        """Puts a copy of a hub where a user's hub lives, ~/Documents/Halvorn; its path."""
        folder = os.path.join(self.home, "Documents", "Halvorn")
        shutil.copytree(hub, folder)
        return folder

    # Services a scenario adds

    def start_system_bus(self):
        """A bus of the session's own in the system bus's place; the environment that points a launch at it."""
        address = f"unix:path={self.root}/system-bus"
        bus = self._spawn_announcing(
            "system-bus", lambda fd: ["dbus-daemon", "--session", "--nofork", f"--address={address}",
                                      f"--print-address={fd}"],
            self.environment, "the system bus to start")
        return {"DBUS_SYSTEM_BUS_ADDRESS": bus}

    def spawn(self, name, argv, env=None):
        """Starts a helper program with the session's environment, plus env; it ends with the session."""
        return self._spawn(name, argv, {**self.environment, **(env or {})})

    # What Halvorn and its page did

    def reports(self, **match):
        """Reports of the test hub (its page and its server), in order, with the given fields."""
        lines = _read_text(self.reports_path).splitlines()
        # A line still being written is not a report yet.
        entries = [json.loads(line) for line in lines if line.endswith("}")]
        return [entry for entry in entries if all(entry.get(key) == value for key, value in match.items())]

    def wait_report(self, timeout=DEFAULT_TIMEOUT, after=0, **match):
        """The first report with the given fields, counting from the after-th such report."""

        def arrived():
            found = self.reports(**match)
            return found[after] if len(found) > after else None

        return wait_for(arrived, timeout, what=f"a report with {match}")

    def send_script(self, script):
        """Queues script for the page, to run as the body of an async function; its command id.
        A script that takes the page away never reports back: wait for the next load instead."""
        self.commands_sent += 1
        waiting = os.path.join(self.commands, f"{self.commands_sent:06d}.js")
        with open(waiting + ".part", "w", encoding="utf-8") as file:
            file.write(script)
        os.rename(waiting + ".part", waiting)
        return self.commands_sent

    def taken(self, command):
        """Whether the page has taken the script send_script queued as command."""
        waiting = os.path.join(self.commands, f"{command:06d}.js")
        return not os.path.exists(waiting) and not os.path.exists(waiting + ".sent")

    def run_script(self, script, timeout=DEFAULT_TIMEOUT):
        """Runs script in the page as the body of an async function; its return value."""
        return self.result(self.send_script(script), timeout)

    def result(self, command, timeout=DEFAULT_TIMEOUT):
        """What the script send_script queued as command returned; PageError if it threw."""
        try:
            result = self.wait_report(timeout, kind="result", id=command)
        except TimeoutError:
            pages = self.reports(kind="load")
            raise TimeoutError(f"the page did not answer script {command} in {timeout:g} s; it may have been "
                               f"taken away (the last page loaded was {pages[-1]['main']['href'] if pages else None!r})"
                               ) from None
        if "error" in result:
            raise PageError(result["error"])
        return result["value"]

    def processes(self, name):
        """Ids of the session's processes whose program is called name (WebKitWebProcess, say)."""
        found = []
        for pid in _processes_marked(f"E2E_SESSION={self.root}"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    program = cmdline.read().split(b"\0", 1)[0]
            except OSError:
                continue
            if os.path.basename(program).decode(errors="replace") == name:
                found.append(pid)
        return found

    def opened(self):
        """What the system was asked to open, in order."""
        return _read_text(self.opened_path).splitlines()

    def opened_environments(self):
        """The environment of each start of the recording handler, in order."""
        folder = self.opened_environments_folder
        starts = sorted((entry for entry in os.scandir(folder) if not entry.name.endswith(".part")),
                        key=lambda entry: entry.stat().st_mtime_ns)
        environments = []
        for start in starts:
            with open(start.path, "rb") as file:
                entries = file.read().decode(errors="replace").split("\0")
            environments.append(dict(entry.split("=", 1) for entry in entries if "=" in entry))
        return environments

    def server_log(self):
        return _read_text(os.path.join(self.support_dir, "server.log"))

    def app_log(self):
        return _read_text(os.path.join(self.support_dir, "app.log"))

    # The screen

    def screenshot(self, name=None):
        """The whole screen now; a name also keeps it as evidence/<name>.png."""
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.environment,
                              check=True, capture_output=True, timeout=DEFAULT_TIMEOUT).stdout
        image = Image.from_ppm(data)
        if name:
            image.save_png(os.path.join(self.evidence, f"{name}.png"))
        return image

    def set_color_scheme(self, value):
        """The fake portal's colour scheme, announced with SettingChanged."""
        import gi

        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib

        bus = Gio.DBusConnection.new_for_address_sync(
            self.environment["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.halvorn.E2E.Appearance", "SetColorScheme", GLib.Variant("(u)", (value,)), None,
                          Gio.DBusCallFlags.NONE, int(DEFAULT_TIMEOUT * 1000), None)
        finally:
            bus.close_sync(None)

    def accessibility(self):
        """Halvorn's widgets and dialogs as assistive technology sees them."""
        if self._accessibility is None:
            from accessibility import Accessibility

            self._accessibility = Accessibility(self.environment["DBUS_SESSION_BUS_ADDRESS"])
        return self._accessibility


def _shell_quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


def _read_line(fd, timeout, what):
    """One line from a pipe, waiting at most timeout seconds for it."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            raise TimeoutError(f"waited {timeout:g} s for {what}")
        chunk = os.read(fd, 4096)
        if not chunk:
            raise RuntimeError(f"gave up waiting for {what}: the pipe closed")
        data += chunk
    return data.decode().strip()
