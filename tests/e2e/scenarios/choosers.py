"""Where the file choosers stand: the page's and the File menu's are sheets,
dialogs of the main window; the folder question's belongs to the whole
application, as the question does, and stands alone. Escape cancels each."""

from harness import Session, scenario, wait_for

NOT_INSTALLED = "Halvorn isn’t installed yet."
# A file input over the whole page, so that a click anywhere opens its chooser.
FILE_INPUT = ("const input = document.createElement('input'); input.type = 'file';"
              " input.style = 'position: fixed; inset: 0; width: 100%; height: 100%; opacity: 0.01';"
              " document.body.append(input);"
              " input.addEventListener('cancel', () => { window.chooserCancelled = true; });")


def gone(halvorn, window):
    return window.id not in [other.id for other in halvorn.windows()]


@scenario
def the_pages_and_the_menus_choosers_are_sheets_of_the_main_window():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        main = halvorn.main_window()

        session.run_script(FILE_INPUT)
        halvorn.click_in_page(200, 200)
        chooser = halvorn.wait_other_window()
        assert chooser.transient_for() == main.id, "the page's file chooser is not a dialog of the main window"
        chooser.send_keys("Escape")
        wait_for(lambda: gone(halvorn, chooser), what="the page's chooser to close")
        wait_for(lambda: session.run_script("return window.chooserCancelled === true"), what="the page to be told")

        halvorn.choose_from_menu("File", "Add a Team from a File…")
        chooser = halvorn.wait_other_window()
        assert chooser.transient_for() == main.id, "the team file chooser is not a dialog of the main window"
        chooser.send_keys("Escape")
        wait_for(lambda: gone(halvorn, chooser), what="the team file chooser to close")


@scenario
def the_folder_questions_chooser_stands_alone():
    # No hub-path and no Documents/Halvorn, so Halvorn asks for its folder.
    with Session(hub=None) as session:
        halvorn = session.launch()
        chooser = halvorn.wait_folder_chooser()
        assert chooser.transient_for() is None, "the folder question's chooser is a dialog of the main window"
        chooser.send_keys("Escape")
        halvorn.wait_dialog(NOT_INSTALLED).press("OK")
        halvorn.wait_exit()
