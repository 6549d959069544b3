"""The hub's diagnostics: one line each on standard error, which the desktop app keeps in server.log."""
import sys


def log(message):
    sys.stderr.write("halvorn-hub: %s\n" % message)
    sys.stderr.flush()
