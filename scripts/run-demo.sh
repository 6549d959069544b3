#!/usr/bin/env bash
# Builds Halvorn and runs it on its bundled demo hub. With a display it
# opens the window there. Without one it runs Halvorn under Xvfb, waits for
# the page, saves a screenshot and prints its path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
halvorn=build/Halvorn/bin/halvorn

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$halvorn" "$@"
fi

scratch=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A scratch home: the demo never touches the user's own Halvorn folders.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- "$halvorn" "$@" >"$scratch/halvorn.log" 2>&1 &
app=$!

log="$HOME/Library/Application Support/Halvorn/app.log"
for _ in $(seq 300); do
  grep -q 'page ready: ' "$log" 2>/dev/null && break
  kill -0 "$app" 2>/dev/null || { cat "$scratch/halvorn.log"; exit 1; }
  sleep 0.1
done
sleep 1.5
shot="$root/build/halvorn-demo.png"
import -window root "$shot"
echo "Screenshot: $shot"
