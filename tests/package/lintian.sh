#!/bin/bash
# Makes the Debian package from a built tree and checks it with lintian, which
# fails on an error or on a warning that no override in the package explains.
#
#   lintian.sh BUILD_DIR
#
# Skips (status 77) when lintian is not installed.
set -euo pipefail

if ! command -v lintian >/dev/null; then
    echo "skipped: lintian is not installed"
    exit 77
fi
build=$(cd -- "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

if ! cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
fi
debs=("$work"/halvorn_*.deb)
# Informational tags are shown too. (Overrides are not: shown, lintian counts
# them as failures.)
lintian --fail-on error,warning --info --display-info "${debs[0]}"
