"""The main window: how it first looks in light and dark, following the
desktop's colour scheme live with the shell's own text, its dialogs and the
page's colour scheme, its minimum frame, closing it, and its remembered frame, also when
something that is no file stands in the frames file's place; and a launch
that only asks for help, which opens none."""

import functools
import os

from harness import (DARK_PAPER, LIGHT_PAPER, SCREEN_SIZE, STATUS_TEXT, Session, eventually, register, scenario,
                     wait_for)

# The test hub then keeps its address to itself: the window stays as it opens.
ADDRESS_WITHHELD = {"E2E_DELAY_ADDRESS": "600"}
# Room around the status label's box that its text may reach into.
LABEL_MARGIN = 4
# The height of a line of 15 px text in the desktop's sans-serif fonts (their
# line spacing is 1.1 to 1.3 of the size); 15 pt, 20 px, would take 22 or more.
LABEL_LINE_HEIGHTS = range(15, 21)


def grown(box, by):
    return (box[0] - by, box[1] - by, box[2] + 2 * by, box[3] + 2 * by)


def centre(box):
    return (box[0] + box[2] / 2, box[1] + box[3] / 2)


def title_bar(layout):
    """The title bar: as far below its buttons as it reaches above them (the
    menu bar, with its titles, follows)."""
    frame, controls = layout["frame"], layout["controls"]
    height = 2 * (controls[1] - frame[1]) + controls[3]
    return (frame[0], frame[1], frame[2], height)


def assert_paper_around_label(session, layout, paper):
    """The window shows only the paper colour, except the label and the title bar's buttons."""
    image = session.screenshot()
    unlike = image.pixels_unlike(paper, layout["content"], grown(layout["status"], LABEL_MARGIN))
    assert unlike == 0, f"{unlike} pixels of the content area around the label are not the paper {paper}"
    unlike = image.pixels_unlike(paper, title_bar(layout), layout["controls"])
    assert unlike == 0, f"{unlike} pixels of the title bar beside its buttons are not the paper {paper}"
    return image


def relative_luminance(colour):
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4

    red, green, blue = (linear(channel) for channel in colour)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(one, other):
    """The contrast ratio of two colours, from 1 (the same) to 21 (black on white)."""
    lighter, darker = sorted((relative_luminance(one), relative_luminance(other)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def assert_readable(image, box, background, what):
    """The text in box stands out from the background as body text must
    (a contrast of 4.5 or more); its strongest pixel is taken as its colour,
    as the middle of a stroke has the text's full colour."""
    strongest = max(contrast(pixel, background) for pixel in image.pixels(box))
    assert strongest >= 4.5, f"{what}'s text has a contrast of {strongest:.1f} with {background}, under 4.5"


def menu_bar(layout):
    """From under the title bar to the page."""
    bar, content = title_bar(layout), layout["content"]
    top = bar[1] + bar[3]
    return (bar[0], top, bar[2], content[1] - top)


def assert_label_drawn(image, box, paper, darker):
    """Text is drawn in the label's box, darker than the paper in light mode and lighter in dark."""
    strongest = max(image.pixels(box), key=lambda pixel: sum(abs(a - b) for a, b in zip(pixel, paper)))
    assert strongest != paper, f"nothing is drawn where the status label is: {box}"
    assert (sum(strongest) < sum(paper)) == darker, \
        f"the label's text {strongest} is not {'darker' if darker else 'lighter'} than the paper {paper}"


def first_launch(paper, **session_options):
    with Session(env=ADDRESS_WITHHELD, **session_options) as session:
        halvorn = session.launch()
        window = halvorn.main_window()
        layout = wait_for(halvorn.layout, what="the main window in the accessibility tree")

        assert layout["content"][2:] == (1180, 820), f"the content area is {layout['content'][2:]}, not 1180 × 820"

        def centred_on_screen():
            placed = window.geometry()
            assert all(abs(at - size / 2) <= 1 for at, size in zip(centre(placed), SCREEN_SIZE)), \
                f"the window {placed} is not centred on the {SCREEN_SIZE} screen"

        eventually(centred_on_screen)
        assert layout["status"] is not None, f"no label {STATUS_TEXT!r} in the window"
        label, content = centre(layout["status"]), centre(layout["content"])
        assert abs(label[0] - content[0]) <= 1 and abs(label[1] - content[1]) <= 1, \
            f"the status label's centre {label} is not the content's centre {content}"
        assert layout["status"][3] in LABEL_LINE_HEIGHTS, \
            f"the status label is {layout['status'][3]} px high: its text is not 15 px"

        image = eventually(lambda: assert_paper_around_label(session, layout, paper))
        assert_label_drawn(image, layout["status"], paper, darker=paper == LIGHT_PAPER)
        assert_readable(image, grown(layout["status"], LABEL_MARGIN), paper, "the status label")
        assert_readable(image, menu_bar(layout), paper, "the menu bar")
        session.screenshot("first-launch")

        # Closing the window ends Halvorn, and the server, which never
        # announced its address, is stopped all the same.
        session.wait_report(source="server", event="started")
        window.close()
        halvorn.wait_exit()
        assert session.reports(source="server", event="sigterm"), "the server was not sent SIGTERM"


for look, paper, options in (("light", LIGHT_PAPER, {}),
                             ("dark", DARK_PAPER, {"dark_setting": True}),
                             ("dark_theme", DARK_PAPER, {"gtk_theme": "Adwaita-dark"})):
    register(__name__, f"first_launch_{look}", functools.partial(first_launch, paper, **options))


@scenario
def paper_follows_the_desktop_colour_scheme():
    # The portal's answer at start says dark; its signals then switch live.
    with Session(env=ADDRESS_WITHHELD, portal_color_scheme=1) as session:
        halvorn = session.launch()
        layout = wait_for(halvorn.layout, what="the main window in the accessibility tree")
        for scheme, paper in ((None, DARK_PAPER), (0, LIGHT_PAPER), (1, DARK_PAPER), (2, LIGHT_PAPER)):
            if scheme is not None:
                session.set_color_scheme(scheme)
            image = eventually(lambda: assert_paper_around_label(session, layout, paper))
            assert_label_drawn(image, layout["status"], paper, darker=paper == LIGHT_PAPER)


@scenario
def closing_the_window_ends_halvorn_after_its_server():
    with Session() as session:
        halvorn = session.launch()
        session.wait_report(kind="load")
        server = session.wait_report(source="server", event="started")["pid"]
        halvorn.main_window().close()
        halvorn.wait_exit()
        assert session.reports(source="server", event="sigterm"), "the server was not sent SIGTERM"
        assert not os.path.exists(f"/proc/{server}"), "Halvorn ended before its server had exited"


@scenario
def a_second_launch_restores_the_frame():
    moved = (120, 90, 900, 640)
    with Session() as session:
        first = session.launch()
        window = first.main_window()
        # Once the page shows, the window has long had its first layout and place.
        session.wait_report(kind="load")
        before = first.layout()["frame"]
        window.resize(*moved[2:])
        window.move(*moved[:2])
        # GTK takes in a new size at its next layout; a user's click on the
        # close button always comes later than that.
        wait_for(lambda: first.layout()["frame"][2:] != before[2:], what="Halvorn to lay out its new size")
        window.close()
        first.wait_exit()

        second = session.launch()

        def restored():
            assert second.main_window().geometry() == moved, \
                f"the second launch shows {second.main_window().geometry()}, not the frame {moved} it was left in"

        eventually(restored)


@scenario
def the_frame_cannot_be_made_smaller_than_700_by_520():
    # The frame the user sees, not the X window, which also holds GTK's
    # margins for its shadow and resize borders.
    with Session(env=ADDRESS_WITHHELD, window_manager=True) as session:
        halvorn = session.launch()
        before = wait_for(halvorn.layout, what="the main window in the accessibility tree")["frame"]
        halvorn.main_window().resize(300, 200)

        def resized():
            frame = halvorn.layout()["frame"]
            return frame if frame != before else None

        frame = wait_for(resized, what="Halvorn to lay out its new size")
        assert frame[2:] == (700, 520), f"the frame is {frame[2:]} after a resize to 300 × 200, not 700 × 520"

def frames_file_that_is_no_file(make):
    with Session() as session:
        frames = os.path.join(session.environment["XDG_CONFIG_HOME"], "halvorn", "window-frames.ini")
        os.makedirs(os.path.dirname(frames))
        make(frames)
        halvorn = session.launch()
        session.wait_report(kind="load")
        window = halvorn.main_window()
        before = halvorn.layout()["frame"]
        window.resize(900, 640)
        wait_for(lambda: halvorn.layout()["frame"][2:] != before[2:], what="Halvorn to lay out its new size")
        window.close()
        halvorn.wait_exit()
        assert os.path.isfile(frames) and not os.path.islink(frames), "the frame was not remembered in a file of its own"
        with open(frames, encoding="utf-8") as file:
            assert "[HalvornMain]" in file.read(), "the frames file has no frame of the main window"


for thing, make in (("a_fifo", os.mkfifo), ("a_link_to_dev_zero", lambda path: os.symlink("/dev/zero", path))):
    register(__name__, f"with_{thing}_for_its_frames_file_halvorn_opens_and_remembers_its_frame",
             functools.partial(frames_file_that_is_no_file, make))


@scenario
def a_launch_that_asks_for_help_answers_and_starts_nothing():
    with Session() as session:
        halvorn = session.launch("--help")
        halvorn.wait_exit()
        with open(halvorn.child.stdout_path, encoding="utf-8") as out:
            assert "--help-gapplication" in out.read(), "the options were not listed"
        # A server or a web process started all the same is still in its
        # session the moment it ends, if only as an end not yet reaped.
        assert not halvorn.left_behind(), f"asking for help started {halvorn.left_behind()}"
        assert not session.reports(source="server"), "asking for help started the server"


def assert_one_appearance(session, layout, paper, name):
    """The paper, and the shell's own text on it readable: the status label,
    the menu bar's titles and the title bar's buttons."""
    image = eventually(lambda: assert_paper_around_label(session, layout, paper))
    session.screenshot(name)
    assert_readable(image, grown(layout["status"], LABEL_MARGIN), paper, "the status label")
    assert_readable(image, menu_bar(layout), paper, "the menu bar")
    assert_readable(image, layout["controls"], paper, "the title bar's buttons")


def most_common(pixels):
    counts = {}
    for pixel in pixels:
        counts[pixel] = counts.get(pixel, 0) + 1
    return max(counts, key=counts.get)


# The portal's colour scheme decides when it states one (1 dark, 2 light);
# with no preference (0) GTK's prefer-dark setting does. Each session starts
# from its first scheme, then the portal switches live.
APPEARANCE_SESSIONS = (
    # (GTK's prefer-dark setting, [(the portal's scheme, the paper), ...])
    (False, [(1, DARK_PAPER), (2, LIGHT_PAPER), (0, LIGHT_PAPER), (1, DARK_PAPER)]),
    (True, [(0, DARK_PAPER), (2, LIGHT_PAPER), (1, DARK_PAPER), (0, DARK_PAPER)]),
)


@scenario
def the_shell_and_its_dialogs_take_the_papers_appearance():
    for gtk_dark, steps in APPEARANCE_SESSIONS:
        first_scheme = steps[0][0]
        with Session(env=ADDRESS_WITHHELD, dark_setting=gtk_dark, portal_color_scheme=first_scheme) as session:
            halvorn = session.launch()
            layout = wait_for(halvorn.layout, what="the main window in the accessibility tree")
            for step, (scheme, paper) in enumerate(steps):
                if step > 0:
                    session.set_color_scheme(scheme)
                assert_one_appearance(session, layout, paper, f"gtk-dark-{gtk_dark}-step-{step}-scheme-{scheme}")

            # A window of the shell's own takes the same appearance as the paper.
            halvorn.choose_from_menu("Halvorn", "About Halvorn")
            halvorn.wait_window("About Halvorn")
            about = halvorn.wait_other_window()
            x, y, width, height = about.geometry()

            def about_drawn():
                image = session.screenshot()
                background = most_common(image.pixels((x, y, width, height)))
                assert (relative_luminance(background) < 0.2) == (steps[-1][1] == DARK_PAPER), \
                    f"the about window's background {background} is not of the paper's appearance"
                return image, background

            image, background = eventually(about_drawn)
            session.screenshot(f"gtk-dark-{gtk_dark}-about")
            assert_readable(image, (x, y, width, height), background, "the about window")


PAGE_PREFERS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


@scenario
def the_pages_colour_scheme_is_the_papers():
    # GTK's setting says dark, so only a stated light scheme makes it light.
    with Session(dark_setting=True, portal_color_scheme=2) as session:
        session.launch()
        session.wait_report(kind="load")
        for step, (scheme, dark) in enumerate(((2, False), (1, True), (0, True), (2, False))):
            if step > 0:
                session.set_color_scheme(scheme)
            wait_for(lambda: session.run_script(PAGE_PREFERS_DARK) == dark,
                     what=f"the page to prefer {'dark' if dark else 'light'} colours with the scheme {scheme}")
