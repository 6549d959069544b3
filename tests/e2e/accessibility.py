"""Halvorn's windows, labels and dialogs as assistive technology sees them (AT-SPI).

GTK 4 puts its widgets on the session's accessibility bus. This reads them
with the AT-SPI D-Bus calls themselves, asking Halvorn afresh each time. It
does not go through libatspi: its client-side cache, on GTK 4.8 here, now
and then took a newly shown dialog for the application itself (and
clearing that cache then recursed until it crashed).
"""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
# Roles by their AT-SPI numbers: the role names differ between toolkits.
ALERT, CHECK_BOX, DIALOG, FILLER, FRAME, LABEL, MENU_ITEM, PUSH_BUTTON, TEXT = 2, 7, 16, 20, 23, 29, 35, 43, 61
WINDOW_COORDINATES = 1  # ATSPI_COORD_TYPE_WINDOW
CALL_TIMEOUT_MS = 10_000


def _connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class Node:
    """One accessible object of an application, read live."""

    def __init__(self, bus, owner, path):
        self.bus, self.owner, self.path = bus, owner, path

    def _call(self, interface, method, parameters=None):
        return self.bus.call_sync(self.owner, self.path, interface, method, parameters, None,
                                  Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None).unpack()

    def role(self):
        return self._call(ACCESSIBLE, "GetRole")[0]

    def name(self):
        return self._call("org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ACCESSIBLE, "Name")))[0]

    def children(self):
        return [Node(self.bus, owner, path) for owner, path in self._call(ACCESSIBLE, "GetChildren")[0]]

    def extents(self):
        """(x, y, width, height) within the node's top-level window."""
        return self._call("org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (WINDOW_COORDINATES,)))[0]

    def text(self):
        """What an editable text holds (GTK 4.8 takes no -1 for its end)."""
        (count,) = self._call("org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.a11y.atspi.Text", "CharacterCount")))
        return self._call("org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, count)))[0]

    def do_action(self, index=0):
        self._call("org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (index,)))


def descendants(node, into=lambda node: True):
    """node and what lies below it, depth first, in the order a reader meets
    them; into(node) says whether to look below node."""
    yield node
    if into(node):
        for child in node.children():
            yield from descendants(child, into)


def is_button(node):
    return node.role() == PUSH_BUTTON


def _button_text(button):
    # GTK's name for a button may repeat its label; the label is what it shows.
    labels = [node.name() for node in descendants(button) if node.role() == LABEL]
    return labels[0] if labels else button.name()


class Dialog:
    """One of Halvorn's dialogs as it was when read: its texts in reading order
    (the message first), its buttons' texts, and a way to press them."""

    def __init__(self, node):
        self._node = node
        nodes = list(descendants(node, into=lambda below: not is_button(below)))
        self.texts = [label.name() for label in nodes if label.role() == LABEL]
        self._buttons = {_button_text(button): button for button in nodes if is_button(button)}
        self.buttons = list(self._buttons)
        self._check_boxes = {_button_text(box): box for box in nodes if box.role() == CHECK_BOX}
        self.check_boxes = list(self._check_boxes)

    def press(self, text):
        """Clicks the button that shows text, as a screen reader's user would."""
        if text not in self._buttons:
            raise LookupError(f"no button {text!r} in the dialog; it has {self.buttons}")
        self._buttons[text].do_action(0)

    def check_box_extents(self, text):
        """The boxes of the dialog and of its check box that shows text, within the dialog's window
        (GTK gives a check box no action to tick it by)."""
        if text not in self._check_boxes:
            raise LookupError(f"no check box {text!r} in the dialog; it has {self.check_boxes}")
        return self._node.extents(), self._check_boxes[text].extents()

    def __repr__(self):
        return f"Dialog({self.texts}, buttons={self.buttons}, check boxes={self.check_boxes})"


def menu_item(window, title):
    """The item showing title in the window's menu bar or in a menu open on it, or None."""
    return next((node for node in descendants(window, into=lambda below: below.name() != "WebKitWebView")
                 if node.role() == MENU_ITEM and node.name() == title), None)


def shown_key(item):
    """The key a menu item shows beside its title, or None."""
    labels = [node.name() for node in descendants(item, into=lambda below: True)
              if node.role() == LABEL and node.name() and node.name() != item.name()]
    return labels[0] if labels else None


def window_texts(window):
    """What the window's own labels say, outside its web view, in reading order."""
    return [node.name() for node in descendants(window, into=lambda below: below.name() != "WebKitWebView")
            if node.role() == LABEL and node.name()]


def window_parts(window, status_text):
    """Boxes, within the window, of the main window's "frame", its "content"
    (the web view), its "status" label (None once hidden: GTK then drops it)
    and its title bar's "controls" (one box around its buttons)."""
    parts = {"frame": window.extents(), "content": None, "status": None, "controls": None}
    buttons = []
    for node in descendants(window, into=lambda below: below.name() != "WebKitWebView"):
        role = node.role()
        if role == FILLER and node.name() == "WebKitWebView":
            parts["content"] = node.extents()
        elif role == LABEL and node.name() == status_text:
            parts["status"] = node.extents()
        elif role == PUSH_BUTTON:
            buttons.append(node.extents())
    if buttons:
        left, top = min(box[0] for box in buttons), min(box[1] for box in buttons)
        right, bottom = max(box[0] + box[2] for box in buttons), max(box[1] + box[3] for box in buttons)
        parts["controls"] = (left, top, right - left, bottom - top)
    return parts


class Accessibility:
    """The accessibility bus of a session. An application or window that goes
    away while it is read is left out, as if it were already gone."""

    def __init__(self, session_bus_address):
        session = _connect(session_bus_address)
        try:
            # Asking for the address starts the accessibility bus if nothing has yet.
            (address,) = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                           GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS,
                                           None).unpack()
        finally:
            session.close_sync(None)
        self.bus = _connect(address)
        # The registry too is started now, as on a desktop where both already run.
        self.bus.call_sync("org.a11y.atspi.Registry", ROOT_PATH, ACCESSIBLE, "GetChildren", None, None,
                           Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)

    def close(self):
        self.bus.close_sync(None)

    def _root(self, pid):
        """The accessible root of the process pid, or None while it has none."""
        (names,) = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "ListNames", None, None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                (owner_pid,) = self.bus.call_sync(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                    CALL_TIMEOUT_MS, None).unpack()
            except GLib.Error:
                continue  # a connection that has just closed
            if owner_pid == pid:
                return Node(self.bus, name, ROOT_PATH)
        return None

    def windows(self, pid):
        """The top-level windows of the process pid (the main window first), or []."""
        root = self._root(pid)
        try:
            return root.children() if root else []
        except GLib.Error:
            return []

    def main_window(self, pid):
        try:
            return next((window for window in self.windows(pid) if window.role() == FRAME), None)
        except GLib.Error:
            return None

    def window_named(self, pid, name):
        """The top-level window of the process pid with this accessible name, read as a Dialog, or None."""
        for window in self.windows(pid):
            try:
                if window.name() == name:
                    return Dialog(window)
            except GLib.Error:
                continue
        return None

    def save_chooser(self, pid):
        """GTK's open save chooser of the process pid, as a Dialog with the
        file name it offers as `name`, or None while none is open."""
        for window in self.windows(pid):
            try:
                if window.name() != "GtkFileChooserDialog":
                    continue
                entry = next((node for node in descendants(window) if node.role() == TEXT and node.name() == "Name:"),
                             None)
                if entry:
                    chooser = Dialog(window)
                    chooser.name = entry.text()
                    return chooser
            except GLib.Error:
                continue
        return None

    def dialogs(self, pid):
        found = []
        for window in self.windows(pid):
            try:
                if window.role() in (DIALOG, ALERT):
                    found.append(Dialog(window))
            except GLib.Error:
                continue
        return found
