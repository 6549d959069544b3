"""The menu bar's commands from the keyboard and the mouse: the Go keys and
settings move the page's router, back returns, reload brings the page back
with its native marker, the zoom keys scale the page, and Help opens the
hub's user guide."""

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
