"""The menu bar's commands from the keyboard and the mouse: the Go keys and
settings move the page's router, back returns, reload brings the page back
with its native marker, the zoom keys scale the page, and Help opens the
hub's user guide. The editing keys go to the page first and to the shell's
own windows when they have the keyboard."""

import os

from harness import DARK_PAPER, TEST_HUB, Session, eventually, scenario, wait_for

ROUTE_KEYS = (
    ("ctrl+1", "#/"),
    ("ctrl+2", "#/teams"),
    ("ctrl+3", "#/briefs"),
    ("ctrl+4", "#/library"),
    ("ctrl+5", "#/profile"),
    ("ctrl+comma", "#/settings"),
    ("ctrl+bracketleft", "#/profile"),
)
NATIVE_PAGE = {"HV_NATIVE": "true", "nativeClass": True, "HV_SPEECH": "object", "HV_LOCATE": "function"}


@scenario
def shortcuts_move_the_page_go_back_and_reload():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        window = halvorn.main_window()

        for key, route in ROUTE_KEYS:
            window.send_keys(key)
            wait_for(lambda: session.run_script("return location.hash") == route, what=f"{key} to lead to {route!r}")
        assert len(session.reports(kind="load")) == 1, "a route change loaded the page again"

        window.send_keys("ctrl+r")
        reloaded = session.wait_report(kind="load", after=1)["main"]
        assert {name: reloaded[name] for name in NATIVE_PAGE} == NATIVE_PAGE, f"the reloaded page saw {reloaded}"
        assert reloaded["href"].endswith("#/profile"), f"the reload led to {reloaded['href']}"


# Zoom levels as the page sees them: how much narrower its viewport is in CSS pixels.
ZOOM_KEYS = (
    (["ctrl+plus"], 1.1),
    (["ctrl+equal"], 1.2),
    (["ctrl+0"], 1.0),
    (["ctrl+minus"], 0.9),
    (["ctrl+plus"] * 12, 2.0),
    (["ctrl+minus"] * 15, 0.6),
    (["ctrl+0"], 1.0),
)
VIEWPORT_WIDTH = "return visualViewport.width"
# Keys are handled in order: once this one has moved the page, every key
# before it has been handled, and a zoom seen then is where the keys left it.
LAST_KEY, ITS_ROUTE = "ctrl+3", "#/briefs"


@scenario
def zoom_keys_scale_the_page_within_bounds():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        window = halvorn.main_window()
        actual_size = session.run_script(VIEWPORT_WIDTH)

        for keys, zoom in ZOOM_KEYS:
            session.run_script("location.hash = '';")
            window.send_keys(*keys, LAST_KEY)
            wait_for(lambda: session.run_script("return location.hash") == ITS_ROUTE, what=f"{LAST_KEY} to be handled")

            def zoomed():
                seen = round(actual_size / session.run_script(VIEWPORT_WIDTH), 3)
                assert seen == zoom, f"after {' '.join(keys)} the page is zoomed {seen}, not {zoom}"

            eventually(zoomed)


@scenario
def the_user_guide_opens_with_the_default_pdf_application():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        halvorn.choose_from_menu("Help", "Halvorn User Guide")

        guide = os.path.join(TEST_HUB, "User Guide", "Halvorn User Guide.pdf")

        def opened():
            assert session.opened() == [guide], f"the system was asked to open {session.opened()}"

        eventually(opened)


@scenario
def f11_is_full_screen_and_ctrl_f_is_left_to_the_page():
    with Session(window_manager=True) as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        window = halvorn.main_window()
        session.run_script("window.keysSeen = [];"
                           "addEventListener('keydown', event => keysSeen.push((event.ctrlKey ? 'ctrl+' : '') + event.key));")

        window.send_keys("ctrl+f")
        wait_for(lambda: "ctrl+f" in session.run_script("return keysSeen"), what="the page to see Ctrl+F")
        assert "FULLSCREEN" not in window.states(), "Ctrl+F made the window full screen"

        for full_screen in (True, False):
            window.send_keys("F11")
            wait_for(lambda: ("FULLSCREEN" in window.states()) == full_screen,
                     what=f"F11 to {'enter' if full_screen else 'leave'} full screen")


@scenario
def about_shows_the_name_the_version_and_the_icon():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        halvorn.choose_from_menu("Halvorn", "About Halvorn")

        about = halvorn.wait_window("About Halvorn")
        assert about.texts == ["Halvorn", os.environ["HALVORN_VERSION"]], f"the about dialog reads {about.texts}"

        # The icon is a rounded square in the dark paper colour.
        def icon_drawn():
            box = next(window for window in halvorn.windows() if window.transient_for()).geometry()
            assert session.screenshot().pixels_unlike(DARK_PAPER, box) < box[2] * box[3] - 64 * 64, \
                "the about dialog shows no icon"

        eventually(icon_drawn)


EDITING_KEYS = ("ctrl+z", "ctrl+shift+z", "ctrl+a", "ctrl+c", "ctrl+x", "ctrl+v")
EDIT_ITEMS = ("Undo", "Redo", "Select All", "Copy", "Cut", "Paste")
EDIT_ITEM_KEYS = ("Ctrl+Z", "Shift+Ctrl+Z", "Ctrl+A", "Ctrl+C", "Ctrl+X", "Ctrl+V")
# A text field with the keyboard, and the keys the page saw, which it keeps
# from their default while window.keeping is true.
TEXT_FIELD = """
const field = document.createElement('textarea');
field.id = 'field';
field.value = 'hello world';
document.body.append(field);
field.focus();
window.keysSeen = [];
window.keeping = true;
field.addEventListener('keydown', event => {
    if (!event.ctrlKey || event.key == 'Shift') return;
    keysSeen.push('ctrl+' + (event.shiftKey ? 'shift+' : '') + event.key.toLowerCase());
    if (keeping) event.preventDefault();
});
"""
FIELD_STATE = "const field = document.getElementById('field'); return [field.value, field.selectionStart, field.selectionEnd];"
# What the field holds after each key the page leaves to the web view.
EDITING = (
    ("ctrl+a", ["hello world", 0, 11]),
    ("ctrl+x", ["", 0, 0]),
    ("ctrl+v", ["hello world", 11, 11]),
    ("ctrl+z", ["", 0, 0]),
    ("ctrl+shift+z", ["hello world", 11, 11]),
)


@scenario
def the_page_gets_its_editing_keys_first_and_the_menu_still_edits():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        window = halvorn.main_window()
        session.run_script(TEXT_FIELD)

        # A page that handles the keys itself is not overruled.
        window.send_keys(*EDITING_KEYS)
        wait_for(lambda: len(session.run_script("return keysSeen")) == len(EDITING_KEYS),
                 what="the page to see the editing keys")
        assert session.run_script("return keysSeen") == list(EDITING_KEYS)
        assert session.run_script(FIELD_STATE)[0] == "hello world", "a key the page kept still edited the field"

        # Left to the web view, the keys edit as a text field's keys do.
        session.run_script("keeping = false;")
        for key, state in EDITING:
            window.send_keys(key)

            def edited():
                seen = session.run_script(FIELD_STATE)
                assert seen == state, f"after {key} the field holds {seen}, not {state}"

            eventually(edited)

        # The menu's items still show their keys, and edit the page when chosen.
        session.run_script("document.getElementById('field').setSelectionRange(0, 0);")
        select_all = halvorn.open_menu("Edit", "Select All")
        keys = halvorn.shown_keys(EDIT_ITEMS)
        assert keys == list(EDIT_ITEM_KEYS), f"the Edit menu shows the keys {keys}"
        select_all.do_action(0)
        wait_for(lambda: session.run_script(FIELD_STATE) == ["hello world", 0, 11], what="Select All from the menu")


# Three fields: one whose text is copied first, one whose text is selected
# while a window of the shell's own has the keyboard, one to paste into.
THREE_FIELDS = """
for (const [id, text] of [['copied', 'copied first'], ['selected', 'the page’s selection'], ['pasted', '']]) {
    const field = document.createElement('textarea');
    field.id = id;
    field.value = text;
    document.body.append(field);
}
const copied = document.getElementById('copied');
copied.focus();
copied.select();
"""
SELECT_THE_SECOND = "const field = document.getElementById('selected'); field.focus(); field.select();"
PASTED = "return document.getElementById('pasted').value;"


def pasted_in_page(session, window):
    """What the clipboard holds, pasted into the page's empty field."""
    session.run_script("const field = document.getElementById('pasted'); field.value = ''; field.focus();")
    window.send_keys("ctrl+v")
    return wait_for(lambda: session.run_script(PASTED), what="the paste")


@scenario
def the_shells_own_windows_take_their_editing_keys_and_the_page_is_left_alone():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        window = halvorn.main_window()
        session.run_script(THREE_FIELDS)
        window.send_keys("ctrl+c")
        assert pasted_in_page(session, window) == "copied first"

        # An alert has the keyboard on its button: select all and copy do
        # nothing there, and nothing to the page behind it.
        session.run_script(SELECT_THE_SECOND)
        command = session.send_script("alert('Hello'); return 'went on';")
        alert = halvorn.wait_dialog("Hello")
        halvorn.wait_other_window().send_keys("ctrl+a", "ctrl+c")
        alert.press(alert.buttons[0])
        assert session.result(command) == "went on"
        assert pasted_in_page(session, window) == "copied first", "the alert's keys copied from the page"

        # The about window's name has the keyboard: copy takes it.
        session.run_script(SELECT_THE_SECOND)
        halvorn.choose_from_menu("Halvorn", "About Halvorn")
        halvorn.wait_window("About Halvorn")
        about = halvorn.wait_other_window()
        about.send_keys("ctrl+c")
        about.close()
        assert pasted_in_page(session, window) == "Halvorn", "copy in the about window did not copy its name"
