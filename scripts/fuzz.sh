#!/usr/bin/env bash
# Builds the page-message fuzzer with clang and runs it for a bounded time
# (FUZZ_SECONDS, 60 by default) from the committed seed bodies.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORN_FUZZ=ON \
  -DHALVORN_TESTS=OFF >/dev/null
cmake --build build-fuzz --target page-message-fuzzer -j "$(nproc)"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/seeds/* "$corpus/"
build-fuzz/tests/fuzz/page-message-fuzzer -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$corpus" 2>&1 | tail -n 12
