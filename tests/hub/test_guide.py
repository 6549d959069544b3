"""The user guide the Help menu opens: a valid PDF, and the one its script writes."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from hubserver import HUB_SOURCE

GUIDE = os.path.join(HUB_SOURCE, "User Guide", "Halvorn User Guide.pdf")
SCRIPT = os.path.join(HUB_SOURCE, "tools", "make_guide.py")


class UserGuide(unittest.TestCase):
    def test_the_committed_guide_is_what_its_script_writes(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        written = os.path.join(scratch, "guide.pdf")
        subprocess.run([sys.executable, SCRIPT, written], check=True)
        with open(written, "rb") as fresh, open(GUIDE, "rb") as committed:
            self.assertEqual(fresh.read(), committed.read(),
                             "run tools/make_guide.py after changing the guide's text")

    def test_every_cross_reference_points_at_its_object(self):
        with open(GUIDE, "rb") as guide:
            pdf = guide.read()
        self.assertTrue(pdf.startswith(b"%PDF-1.4\n"))
        start = int(re.search(rb"startxref\n(\d+)\n%%EOF\n$", pdf).group(1))
        table = re.match(rb"xref\n0 (\d+)\n((?:\d{10} \d{5} [nf] \n)+)trailer\n", pdf[start:])
        self.assertIsNotNone(table)
        entries = re.findall(rb"(\d{10}) \d{5} ([nf]) \n", table.group(2))
        self.assertEqual(len(entries), int(table.group(1)))
        for number, (offset, kind) in enumerate(entries[1:], 1):
            with self.subTest(object=number):
                self.assertEqual(kind, b"n")
                self.assertTrue(pdf.startswith(b"%d 0 obj\n" % number, int(offset)))
        self.assertGreaterEqual(pdf.count(b"/Type /Page "), 2)


if __name__ == "__main__":
    unittest.main()
