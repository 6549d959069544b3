"""Which hub opens: the user's own in ~/Documents/Halvorn when nothing is
remembered, and a hub that a relocated bundle carries before it. (With no hub
anywhere Halvorn asks: see failures.)"""

import os

from harness import TEST_HUB, Session, scenario


def server_folders(session):
    return [os.path.realpath(report["cwd"]) for report in session.reports(source="server", event="started")]


@scenario
def a_hub_in_documents_opens_without_a_question():
    with Session(hub=None) as session:
        hub = session.documents_hub()
        halvorn = session.launch()

        session.wait_report(kind="load")
        assert server_folders(session) == [os.path.realpath(hub)], f"the server ran in {server_folders(session)}"
        assert not halvorn.dialogs(), f"Halvorn asked {[dialog.texts for dialog in halvorn.dialogs()]}"
        assert not os.path.exists(os.path.join(session.support_dir, "hub-path")), \
            "a hub that was found, not chosen, was remembered"


@scenario
def a_relocated_bundle_opens_the_hub_it_carries_before_the_users():
    with Session(hub=None) as session:
        session.documents_hub()
        binary = session.bundle_copy(hub=TEST_HUB)
        session.launch(binary=binary)

        session.wait_report(kind="load")
        carried = os.path.join(os.path.dirname(os.path.dirname(binary)), "share", "halvorn", "hub")
        assert server_folders(session) == [os.path.realpath(carried)], f"the server ran in {server_folders(session)}"
