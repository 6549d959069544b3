#!/usr/bin/env bash
# Builds Halvorn and runs it on a scratch copy of the demo hub, in a scratch
# home that remembers that hub, with a session bus of its own. With a display
# it opens the window there and returns when Halvorn ends. Without one it runs
# Halvorn under Xvfb, waits for the page, saves a screenshot beside the bundle
# (build/halvorn-demo.png) and prints its path.
#
# HALVORN_BINARY names a built halvorn to run instead of building one.
#
# It returns with every process it started gone and its scratch folder
# removed, also when it is interrupted (Ctrl+C) or asked to end (SIGTERM).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=desktop-session.sh
source "$root/scripts/desktop-session.sh"

if [[ -n ${HALVORN_BINARY:-} ]]; then
    halvorn=$(realpath -- "$HALVORN_BINARY")
else
    cd "$root"
    scripts/install-packages.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$(nproc)"
    halvorn="$root/build/Halvorn/bin/halvorn"
fi
bundle=$(dirname -- "$(dirname -- "$halvorn")")
headless=true
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then headless=false; fi

scratch=''
app='' session_bus='' xvfb=''
cleanup() {
    # A second Ctrl+C must not cut the clean-up short.
    trap '' INT TERM
    stop_tree "$app"
    stop_tree "$session_bus"
    stop_tree "$xvfb"
    if [[ -n $scratch ]]; then rm -rf -- "$scratch"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvorn-demo.XXXXXX")
# The scratch home remembers a copy of the demo hub, so the demo never
# touches the user's own Halvorn folders and the sample stays as shipped.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_CACHE_HOME="$scratch/home/.cache"
support="$HOME/Library/Application Support/Halvorn"
mkdir -p "$support"
cp -R -- "$bundle/share/halvorn/demo-hub" "$scratch/hub"
printf '%s' "$scratch/hub" >"$support/hub-path"

if [[ $headless == true ]]; then
    export XDG_RUNTIME_DIR="$scratch/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    start_xvfb "$scratch"
fi
start_session_bus "$scratch"

# Started in the background, so that this shell's traps run while it waits.
"$halvorn" "$@" >"$scratch/halvorn.log" 2>&1 &
app=$!

if [[ $headless == false ]]; then
    status=0
    wait "$app" || status=$?
    app=''
    exit "$status"
fi

if ! wait_for_page "$HOME" "$app"; then
    cat "$scratch/halvorn.log" >&2
    echo "Halvorn did not show its page" >&2
    exit 1
fi
# The page is painted a moment after it has loaded.
sleep 1.5
shot="$(dirname -- "$bundle")/halvorn-demo.png"
import -window root "$shot"
echo "Screenshot: $shot"
