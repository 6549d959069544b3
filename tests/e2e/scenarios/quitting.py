"""Quit always works: Ctrl+Q, the menu's Quit and the window manager's close
end Halvorn whatever dialog is open (the folder question and its chooser, a
report, a page's alert that comes back at once, the about window), Ctrl+Q
whatever menu is open, and a server that runs is stopped as at any quit.
(Keys typed into GTK's own file chooser go to the chooser alone.)"""

import functools

from harness import Session, register, scenario


def the_folder_question(session):
    # No hub-path and no Documents/Halvorn, so Halvorn asks for its folder.
    return session.launch(), "Where is your Halvorn folder?"


def the_folder_chooser(session):
    halvorn, _ = the_folder_question(session)
    # It stands alone where it was put, over the menu bar: a user moves it aside.
    halvorn.wait_folder_chooser().move(0, 650)
    return halvorn, None


def an_endless_alert(session):
    halvorn = session.launch()
    session.wait_report(kind="load")
    session.send_script("for (;;) alert('Again');")
    return halvorn, "Again"


def a_report(session):
    return session.launch(), "Halvorn stopped unexpectedly."


def the_about_window(session):
    halvorn = session.launch()
    session.wait_report(kind="load")
    halvorn.choose_from_menu("Halvorn", "About Halvorn")
    halvorn.wait_window("About Halvorn")
    return halvorn, None


DIALOGS = {
    # name: (how to open it, the session's options)
    "the_folder_question": (the_folder_question, {"hub": None}),
    "the_folder_chooser": (the_folder_chooser, {"hub": None}),
    "an_endless_alert": (an_endless_alert, {}),
    "a_report": (a_report, {"env": {"E2E_EXIT_AT_ONCE": "e2e hub: refusing to start, as the test asked"}}),
    "the_about_window": (the_about_window, {}),
}


WAYS_TO_QUIT = {
    "ctrl_q_in_the_dialog": lambda halvorn: halvorn.wait_other_window().send_keys("ctrl+q"),
    "ctrl_q_in_the_main_window": lambda halvorn: halvorn.main_window().send_keys("ctrl+q"),
    "the_quit_menu_item": lambda halvorn: halvorn.choose_from_menu("Halvorn", "Quit Halvorn"),
    "closing_the_main_window": lambda halvorn: halvorn.main_window().close(),
}


def quit_with_a_dialog_open(dialog, way):
    open_dialog, options = DIALOGS[dialog]
    with Session(**options) as session:
        halvorn, message = open_dialog(session)
        if message:
            halvorn.wait_dialog(message)
        WAYS_TO_QUIT[way](halvorn)
        halvorn.wait_exit()
        if open_dialog is an_endless_alert:
            assert session.reports(source="server", event="sigterm"), "the server was not stopped"


CASES = (
    ("the_folder_question", WAYS_TO_QUIT),
    ("the_folder_chooser", ["ctrl_q_in_the_main_window", "the_quit_menu_item", "closing_the_main_window"]),
    ("an_endless_alert", WAYS_TO_QUIT),
    ("a_report", ["ctrl_q_in_the_dialog"]),
    ("the_about_window", ["ctrl_q_in_the_dialog", "ctrl_q_in_the_main_window", "closing_the_main_window"]),
)
for dialog, ways in CASES:
    for way in ways:
        register(__name__, f"{way}_ends_halvorn_with_{dialog}_open", functools.partial(quit_with_a_dialog_open, dialog, way))


def open_menu_of_the_bar(menu, item):
    return lambda halvorn: halvorn.open_menu(menu, item)


# An open menu takes the keyboard. Each menu of the menu bar, by an item it
# shows once it is open, and the page's context menu (WebKit's own).
OPEN_MENUS = {
    "Halvorn": open_menu_of_the_bar("Halvorn", "About Halvorn"),
    "File": open_menu_of_the_bar("File", "Close Window"),
    "Edit": open_menu_of_the_bar("Edit", "Undo"),
    "Go": open_menu_of_the_bar("Go", "Reload"),
    "View": open_menu_of_the_bar("View", "Actual Size"),
    "Window": open_menu_of_the_bar("Window", "Minimize"),
    "Help": open_menu_of_the_bar("Help", "Halvorn User Guide"),
    "the page's context menu": lambda halvorn: halvorn.open_page_menu(),
}


@scenario
def ctrl_q_quits_while_a_menu_is_open():
    for menu, open_it in OPEN_MENUS.items():
        with Session() as session:
            halvorn = session.launch()
            session.wait_report(kind="load")
            open_it(halvorn)
            halvorn.press_keys("ctrl+q")
            halvorn.wait_exit()
            assert session.reports(source="server", event="sigterm"), f"with {menu} open, the server was not stopped"
