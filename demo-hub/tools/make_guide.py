#!/usr/bin/env python3
"""Writes "User Guide/Halvorn User Guide.pdf" from the text below.

    python3 tools/make_guide.py [OUTPUT]

A small PDF writer of its own (standard library only): A4 pages, the PDF base
fonts Helvetica and Courier, so nothing needs embedding, and no dates, so the
same text always gives the same file.
"""
import os
import sys

GUIDE = [
    ("title", "Halvorn User Guide"),
    ("lead", "Teams, rosters and session briefs for coaches, in one window on your desktop."),
    ("h", "Welcome"),
    ("p", "Halvorn keeps what a coach needs between sessions: the teams you look after, who is "
          "in them, and the briefs you write before training or a match. Everything stays on your "
          "computer, in your Halvorn folder (the hub). Nothing is sent anywhere."),
    ("p", "The window has a list of sections on the left. Home gives you the day at a glance. "
          "Teams holds your teams and their rosters. Briefs holds your plans and notes. Library has "
          "this guide, sample teams and further reading. You is your profile, and Settings is "
          "how Halvorn looks and listens."),
    ("h", "Moving around"),
    ("p", "Use the sections on the left, or the Go menu and its keys:"),
    ("li", "Ctrl+1 Home, Ctrl+2 Teams, Ctrl+3 Briefs, Ctrl+4 Library, Ctrl+5 You."),
    ("li", "Ctrl+, opens Settings; Ctrl+[ goes back; Ctrl+R reloads the page."),
    ("li", "Ctrl++ and Ctrl+- make text bigger and smaller; Ctrl+0 returns to the actual size."),
    ("li", "Ctrl+O adds a team from a file; Ctrl+Q quits Halvorn."),
    ("h", "Teams"),
    ("p", "A team comes to Halvorn as a team file, a file whose name ends in .halv. Your club or a "
          "colleague can send you one, and you can write one yourself (see Team files below). "
          "There are three ways to add a team:"),
    ("li", "Open the team file from your file manager: double-click it, or drop it on Halvorn."),
    ("li", "Choose File \u203a Add a Team from a File\u2026 and pick the file."),
    ("li", "On the Teams page, choose Add a team file\u2026"),
    ("p", "Halvorn shows the new team straight away. If a file can\u2019t be added, Halvorn says why: "
          "for example when it isn\u2019t a team file, when it is damaged, or when a member has no "
          "name. Adding the file of a team you already have updates that team."),
    ("p", "To look around before you have your own teams, add one of the sample teams from the "
          "Teams page or from the Library. Open a team to see its roster and the briefs written "
          "for it; Remove team takes it out of your hub."),
    ("h", "Briefs"),
    ("p", "A brief is what you want your players to know before a session or a match: the plan, "
          "the drills, who plays where. Choose New brief, give it a title, the team and the day, "
          "and write your notes. Briefs for days ahead are listed under Coming up, the rest under "
          "Earlier."),
    ("p", "In the desktop app you can dictate your notes. Put the cursor where the words should "
          "go and choose Dictate. Speak; what Halvorn hears appears as you talk, and a pause "
          "finishes the dictation. Choose Stop to finish at once. The language you speak is set "
          "in Settings. The first time, your system asks whether Halvorn may use the microphone "
          "and speech recognition; if you said no, Halvorn tells you where to turn them on."),
    ("h", "You"),
    ("p", "Your name greets you on Home. Your place (town, region, "
          "postcode, country and time zone) helps when you plan sessions with other clubs. In the "
          "desktop app, Use my location fills these fields in for you: check them, then choose "
          "Save."),
    ("h", "Settings"),
    ("li", "Appearance: follow the system\u2019s light or dark mode, or keep Halvorn light or dark."),
    ("li", "Dictation language: the language you speak when you dictate."),
    ("li", "Desktop app: open Halvorn in your web browser as well, or quit Halvorn."),
    ("h", "Where your things are kept"),
    ("p", "Everything lives in your Halvorn folder, the hub, so backing up that folder backs up "
          "Halvorn:"),
    ("li", "teams/ has one team file for each of your teams. You can copy them to share a team."),
    ("li", "data/ has your briefs, your profile and your settings."),
    ("li", "User Guide/ has this guide; samples/ has the sample teams."),
    ("p", "When the hub is in a folder that can\u2019t be written to, Halvorn still works, but says "
          "that your changes last only until it quits."),
    ("h", "Team files"),
    ("p", "A team file is plain text in the JSON format, written in UTF-8. It holds the format "
          "version (1), the team\u2019s name and its members. Each member has a name and may have a "
          "role and a shirt number from 0 to 999. A sport, a season, a colour (such as #c0392b) "
          "and notes are optional. A team file can be up to 256 KB and list up to 500 members."),
    ("code", '{\n  "halvorn": 1,\n  "team": "Reds",\n  "sport": "Football",\n  "colour": "#c0392b",\n'
             '  "members": [\n    {"name": "Maya Okafor", "role": "Captain", "number": 8},\n'
             '    {"name": "Jonas Lind", "role": "Goalkeeper", "number": 1}\n  ]\n}'),
    ("h", "When something goes wrong"),
    ("p", "If Halvorn can\u2019t start, or stops unexpectedly, it tells you so and closes; open it "
          "again to restart it. The details of the last start are in the file server.log in the "
          "folder Library/Application Support/Halvorn in your home folder. If a team file won\u2019t "
          "open, the message on the Teams page says what is wrong with it."),
]

PAGE_WIDTH, PAGE_HEIGHT = 595, 842          # A4, in points
MARGIN_X, MARGIN_TOP, MARGIN_BOTTOM = 68, 72, 76
TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN_X
ACCENT = "0.176 0.416 0.31"
INK = "0.11 0.125 0.11"
SOFT = "0.33 0.36 0.33"

# Widths in thousandths of the font size for the characters the guide uses
# (the fonts' own metrics; characters not listed count as 556).
ASCII_WIDTHS = {
    "Helvetica": [278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
                  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
                  1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
                  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
                  333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
                  556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584],
    "Helvetica-Bold": [278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
                       556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
                       975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
                       667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
                       333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
                       611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584],
}
EXTRA_WIDTHS = {"\u2019": 222, "\u2018": 222, "\u201c": 333, "\u201d": 333, "\u2013": 556,
                "\u2014": 1000, "\u2022": 350, "\u2026": 1000, "\u203a": 333, "\u00b7": 278}
# Windows-1252 positions of the typographic characters (the fonts' WinAnsi encoding).
WIN_ANSI = {"\u2018": 0x91, "\u2019": 0x92, "\u201c": 0x93, "\u201d": 0x94, "\u2022": 0x95,
            "\u2013": 0x96, "\u2014": 0x97, "\u2026": 0x85, "\u203a": 0x9B}
FONT_NAMES = {"regular": ("F1", "Helvetica"), "bold": ("F2", "Helvetica-Bold"), "mono": ("F3", "Courier")}

# How each kind of block is set: font, size, leading, space before, indent.
STYLES = {
    "title": ("bold", 26, 32, 0, 0),
    "lead": ("regular", 13, 19, 6, 0),
    "h": ("bold", 14, 19, 20, 0),
    "p": ("regular", 10.5, 15.5, 7, 0),
    "li": ("regular", 10.5, 15.5, 4, 14),
    "code": ("mono", 9, 12.5, 8, 10),
}


def char_width(font, char):
    if font == "Courier":
        return 600
    if " " <= char <= "~":
        return ASCII_WIDTHS[font][ord(char) - 32]
    return EXTRA_WIDTHS.get(char, 556)


def text_width(font, size, text):
    return sum(char_width(font, c) for c in text) * size / 1000


def wrap(font, size, text, width):
    lines, line = [], ""
    for word in text.split():
        candidate = word if not line else line + " " + word
        if line and text_width(font, size, candidate) > width:
            lines.append(line)
            line = word
        else:
            line = candidate
    return lines + [line] if line else lines


def pdf_string(text):
    encoded = bytearray()
    for char in text:
        if char in WIN_ANSI:
            encoded.append(WIN_ANSI[char])
        elif ord(char) < 0x80 or 0xA0 <= ord(char) <= 0xFF:
            encoded.append(ord(char))
        else:
            raise ValueError("no WinAnsi code for %r" % char)
    escaped = encoded.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
    return b"(" + bytes(escaped) + b")"


class Layout:
    """Sets blocks top to bottom, starting a new page when one is full."""

    def __init__(self):
        self.pages = []
        self.new_page()

    def new_page(self):
        self.pages.append([])
        self.y = PAGE_HEIGHT - MARGIN_TOP

    def text(self, font_key, size, x, y, text, colour):
        name = FONT_NAMES[font_key][0]
        self.pages[-1].append(b"BT /%s %g Tf %s rg %g %g Td %s Tj ET" % (
            name.encode(), size, colour.encode(), x, y, pdf_string(text)))

    def block(self, kind, content):
        font_key, size, leading, before, indent = STYLES[kind]
        font = FONT_NAMES[font_key][1]
        if kind == "code":
            lines = content.split("\n")
        else:
            lines = wrap(font, size, content, TEXT_WIDTH - indent)
        # A heading keeps at least three lines of what follows on its page.
        needed = before + leading * (len(lines) + (3 if kind == "h" else 0))
        if self.y - needed < MARGIN_BOTTOM and self.pages[-1]:
            self.new_page()
            before = 0
        self.y -= before
        colour = ACCENT if kind in ("title", "h") else SOFT if kind == "lead" else INK
        for number, line in enumerate(lines):
            self.y -= leading
            if kind == "li" and number == 0:
                self.text("regular", size, MARGIN_X + 2, self.y, "\u2022", ACCENT)
            self.text(font_key, size, MARGIN_X + indent, self.y, line, colour)
        if kind == "title":
            self.pages[-1].append(b"%s RG 1.2 w %d %g m %d %g l S" % (
                ACCENT.encode(), MARGIN_X, self.y - 10, MARGIN_X + 48, self.y - 10))
            self.y -= 8

    def footers(self):
        for number, page in enumerate(self.pages, 1):
            footer = "Halvorn User Guide \u00b7 page %d of %d" % (number, len(self.pages))
            x = PAGE_WIDTH - MARGIN_X - text_width("Helvetica", 8.5, footer)
            page.append(b"BT /F1 8.5 Tf %s rg %g %d Td %s Tj ET" % (
                SOFT.encode(), x, 40, pdf_string(footer)))


def build_pdf(blocks):
    layout = Layout()
    for kind, content in blocks:
        layout.block(kind, content)
    layout.footers()

    objects = []  # object n is objects[n - 1]

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages = add(None)
    fonts = b" ".join(b"/%s %d 0 R" % (name.encode(), add(
        b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base.encode()))
        for name, base in FONT_NAMES.values())
    info = add(b"<< /Title %s /Author (Halvorn) /Subject %s >>" % (
        pdf_string("Halvorn User Guide"), pdf_string("How to use Halvorn")))
    kids = []
    for content in layout.pages:
        stream = b"\n".join(content)
        contents = add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] "
                        b"/Resources << /Font << %s >> >> /Contents %d 0 R >>" % (
                            pages, PAGE_WIDTH, PAGE_HEIGHT, fonts, contents)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R /Lang (en) >>" % pages
    objects[pages - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % kid for kid in kids), len(kids))

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, info, xref)
    return bytes(out)


def main(argv):
    hub = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = argv[0] if argv else os.path.join(hub, "User Guide", "Halvorn User Guide.pdf")
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "wb") as pdf:
        pdf.write(build_pdf(GUIDE))


if __name__ == "__main__":
    main(sys.argv[1:])
