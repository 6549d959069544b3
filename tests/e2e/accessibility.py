"""Halvorn's windows, labels and dialogs as assistive technology sees them (AT-SPI).

GTK 4 puts its widgets on the session's accessibility bus; this reads that tree
with libatspi the way a screen reader would. Imported only once a session's
bus exists: libatspi finds the bus from the environment when it starts.
"""

import os

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DIALOG_ROLES = (Atspi.Role.DIALOG, Atspi.Role.ALERT)


def descendants(node, into=lambda node: True):
    """node and what lies below it, depth first, in the order a reader meets
    them; into(node) says whether to look below node."""
    yield node
    if not into(node):
        return
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from descendants(child, into)


def extents(node):
    """(x, y, width, height) of node within its top-level window."""
    box = node.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
    return (box.x, box.y, box.width, box.height)


def is_button(node):
    return node.get_role() == Atspi.Role.PUSH_BUTTON


def _button_text(button):
    # GTK's name for a button may repeat its label; the label is what it shows.
    labels = [node.get_name() for node in descendants(button) if node.get_role() == Atspi.Role.LABEL]
    return labels[0] if labels else button.get_name()


class Dialog:
    """One of Halvorn's dialogs as it was when read: its texts in reading order
    (the message first), its buttons' texts, and a way to press them."""

    def __init__(self, node):
        nodes = list(descendants(node, into=lambda below: not is_button(below)))
        self.texts = [label.get_name() for label in nodes if label.get_role() == Atspi.Role.LABEL]
        self._buttons = {_button_text(button): button for button in nodes if is_button(button)}
        self.buttons = list(self._buttons)

    def press(self, text):
        """Clicks the button that shows text, as a screen reader's user would."""
        if text not in self._buttons:
            raise LookupError(f"no button {text!r} in the dialog; it has {self.buttons}")
        self._buttons[text].get_action_iface().do_action(0)

    def __repr__(self):
        return f"Dialog({self.texts}, buttons={self.buttons})"


def menu_item(window, title):
    """The item showing title in the window's menu bar or in a menu open on it, or None."""
    return next((node for node in descendants(window, into=lambda below: below.get_name() != "WebKitWebView")
                 if node.get_role() == Atspi.Role.MENU_ITEM and node.get_name() == title), None)


def window_parts(window, status_text):
    """Boxes, within the window, of the main window's "frame", its "content"
    (the web view), its "status" label (None once hidden: GTK then drops it)
    and its title bar's "controls" (one box around its buttons)."""
    parts = {"frame": extents(window), "content": None, "status": None, "controls": None}
    buttons = []
    for node in descendants(window, into=lambda below: below.get_name() != "WebKitWebView"):
        if node.get_role() == Atspi.Role.FILLER and node.get_name() == "WebKitWebView":
            parts["content"] = extents(node)
        elif node.get_role() == Atspi.Role.LABEL and node.get_name() == status_text:
            parts["status"] = extents(node)
        elif is_button(node):
            buttons.append(extents(node))
    if buttons:
        left, top = min(box[0] for box in buttons), min(box[1] for box in buttons)
        right, bottom = max(box[0] + box[2] for box in buttons), max(box[1] + box[3] for box in buttons)
        parts["controls"] = (left, top, right - left, bottom - top)
    return parts


class Accessibility:
    """The accessibility tree of the session's applications. An application
    or dialog that goes away while it is read is left out, as if already gone."""

    def __init__(self, environment):
        # libatspi connects once per process, to the bus it finds first.
        bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        if Atspi.is_initialized() and bus != environment["DBUS_SESSION_BUS_ADDRESS"]:
            raise RuntimeError("AT-SPI already reads another session's bus: one session per process")
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"):
            os.environ[name] = environment[name]
        Atspi.init()

    def windows(self, pid):
        """The top-level windows of the process pid (the main window first), or []."""
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()
        for index in range(desktop.get_child_count()):
            try:
                application = desktop.get_child_at_index(index)
                if application is not None and application.get_process_id() == pid:
                    return [application.get_child_at_index(child) for child in range(application.get_child_count())]
            except GLib.GError:
                continue
        return []

    def main_window(self, pid):
        frames = [window for window in self.windows(pid) if window.get_role() == Atspi.Role.FRAME]
        return frames[0] if frames else None

    def dialogs(self, pid):
        found = []
        for window in self.windows(pid):
            try:
                if window.get_role() in DIALOG_ROLES:
                    found.append(Dialog(window))
            except GLib.GError:
                continue
        return found
