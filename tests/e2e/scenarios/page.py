"""The server's page in the window: its address with the token, the native
marker and the bridge in the main frame only, the status label gone; the
server started before the web engine."""

import re

from harness import LIGHT_PAPER, TEST_HUB, Session, eventually, scenario

ANNOUNCED = re.compile(r"http://127\.0\.0\.1:(\d+)/\?t=([0-9A-F]{40})")
SHELL_UNSEEN = {"HV_NATIVE": "undefined", "nativeClass": False, "HV_SPEECH": "undefined", "HV_LOCATE": "undefined"}


@scenario
def the_server_page_shows_with_its_token_and_marker():
    with Session() as session:
        halvorn = session.launch()
        load = session.wait_report(kind="load")
        started = session.reports(source="server", event="started")[0]

        href = load["main"]["href"]
        address = ANNOUNCED.fullmatch(href)
        assert address, f"the page was loaded from {href!r}, not the announced address with a 40-character token"
        assert started["argv"] == ["--no-browser", "--token", address.group(2), "--parent-pid", str(halvorn.pid)], \
            f"the server was started with {started['argv']}"
        assert started["cwd"] == TEST_HUB, f"the server runs in {started['cwd']!r}, not the hub"
        # The server is started before the toolkit and the web engine, whose
        # first process comes with the window: process ids are handed out in
        # order.
        engine = session.processes("WebKitNetworkProcess")
        assert engine and started["pid"] < min(engine), \
            f"the server (pid {started['pid']}) was started after the web engine (pids {engine})"

        assert load["main"] == {"href": href, "HV_NATIVE": "true", "nativeClass": True,
                                "HV_SPEECH": "object", "HV_LOCATE": "function"}, \
            f"the page's first script saw {load['main']}"
        origin = f"http://127.0.0.1:{address.group(1)}/"
        for frame, frame_href in (("same-origin", origin + "frame"), ("srcdoc", "about:srcdoc")):
            assert load["frames"].get(frame) == {"href": frame_href, **SHELL_UNSEEN}, \
                f"the {frame} frame saw {load['frames'].get(frame)}"

        # The page paints nothing of its own: with the label gone, only paper shows.
        def label_gone():
            layout = halvorn.layout()
            assert layout, "the main window is not in the accessibility tree"
            assert layout["status"] is None, "the status label is still in the window"
            unlike = session.screenshot().pixels_unlike(LIGHT_PAPER, layout["content"])
            assert unlike == 0, f"{unlike} pixels of the content area are not the paper colour"

        eventually(label_gone)
        session.screenshot("page-shown")
