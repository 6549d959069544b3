#!/usr/bin/env bash
# Builds Halvorn and runs every test: the normal build with the unit,
# integration and end-to-end tests, a bounded fuzzing run of the page-message
# router, then the native tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs the Debian packages it needs first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)

scripts/install-packages.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/fuzz.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVORN_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# Under the sanitizers only the tests of our native code run: the scripts'
# and packages' tests do not change with the build, and the end-to-end tests
# run the real desktop stack, whose own leaks are not ours to report.
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" -L native
