#!/usr/bin/env python3
"""The application's two stages as built: the executable names no toolkit
library, and the shell and the seam exist once, in the executable, which the
desktop module takes them from.

Usage: two_stages.py EXECUTABLE MODULE LIBRARY...

where the libraries are the shell's and the seam's static archives.
"""
import re
import subprocess
import sys

# The libraries of the desktop, which the executable must reach main without.
TOOLKIT = re.compile(r"lib(gtk|gdk|webkit|javascriptcore|gst|pocketsphinx|sphinxbase|geoclue|soup|json-glib|X11)")


def needed(binary):
    dynamic = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)


def symbols(binary, *options):
    """Halvorn's symbols in the binary by kind: the functions it defines,
    local ones too (T), what it references (U) and all it defines (defined),
    by name."""
    listing = subprocess.run(["nm", "-C", *options, binary], check=True, capture_output=True, text=True).stdout
    found = {"T": set(), "U": set(), "defined": set()}
    for line in listing.splitlines():
        match = re.match(r"^(?:[0-9a-f]+)?\s+([A-Za-z])\s+(halvorn::.+)$", line)
        if not match:
            continue
        kind, name = match.groups()
        if kind in "TtU":
            found[kind.upper()].add(name)
        if kind != "U":
            found["defined"].add(name)
    return found


def main(executable, module, *shared_code):
    failures = []
    toolkit = [library for library in needed(executable) if TOOLKIT.match(library)]
    if toolkit:
        failures.append(f"the executable names the toolkit's libraries: {toolkit}")

    in_executable = symbols(executable)["T"]
    exported = symbols(executable, "-D", "--defined-only")["defined"]
    in_module = symbols(module)
    twice = sorted(in_executable & in_module["T"])
    if twice:
        failures.append(f"{len(twice)} functions are defined in both stages, such as {twice[:3]}")
    of_shell_and_seam = set().union(*(symbols(library)["T"] for library in shared_code))
    carried = sorted(in_module["T"] & of_shell_and_seam)
    if carried:
        failures.append(f"the module carries code of the shell or the seam, such as {carried[:3]}")
    if not of_shell_and_seam:
        failures.append("the shell's and the seam's libraries define nothing: the check proves nothing")
    unexported = sorted(in_module["U"] - exported)
    if unexported:
        failures.append(f"the module needs functions the executable does not export, such as {unexported[:3]}")
    if not in_module["U"]:
        failures.append("the module takes nothing from the executable")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
