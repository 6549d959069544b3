"""Runs one end-to-end scenario by its name, or lists them all with --list.

Exit status: 0 passed, 1 failed, 77 skipped (the machine cannot run it).
"""

import importlib
import os
import pkgutil
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

SKIPPED = 77


def load_scenarios():
    for module in pkgutil.iter_modules([os.path.join(HERE, "scenarios")]):
        importlib.import_module(f"scenarios.{module.name}")
    return harness.SCENARIOS


def main(arguments):
    scenarios = load_scenarios()
    if arguments == ["--list"]:
        print("\n".join(sorted(scenarios)))
        return 0
    if len(arguments) != 1 or arguments[0] not in scenarios:
        print(f"usage: run.py --list | run.py <scenario>\nscenarios: {', '.join(sorted(scenarios))}", file=sys.stderr)
        return 2
    try:
        scenarios[arguments[0]]()
    except harness.Skip as reason:
        print(f"skipped: {reason}")
        return SKIPPED
    except Exception:
        traceback.print_exc()
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
