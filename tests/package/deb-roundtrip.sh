#!/bin/bash
# Makes the Debian package from a built tree and installs it with apt-get, as
# a user would; checks what it put on the system; runs the installed Halvorn
# under Xvfb for a user whose hub is in ~/Documents/Halvorn and checks that
# the page shows, served from that hub, with the installed web-process
# extension loaded; then removes the package and checks that it took
# everything of its own with it and left everything of the user's as it was.
#
#   deb-roundtrip.sh BUILD_DIR
#
# It changes the system it runs on, so it skips (status 77) unless it runs as
# root with apt-get, and when a halvorn package is installed already.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/desktop-session.sh
source "$here/../../scripts/desktop-session.sh"

readonly skipped=77
readonly package=halvorn
readonly app_id=org.halvorn.Halvorn
readonly team_mime_type=application/x-halvorn-team
readonly package_files_expected=(
    /usr/bin/halvorn
    /usr/lib/halvorn/desktop/libhalvorn-desktop.so
    /usr/lib/halvorn/web-process-extensions/libhalvorn-frame-guard.so
    /usr/share/halvorn/demo-hub/app/server.py
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/mime/packages/$app_id.xml"
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/man/man1/halvorn.1.gz
    /usr/share/doc/halvorn/copyright
    /usr/share/doc/halvorn/changelog.Debian.gz
)
readonly extension=/usr/lib/halvorn/web-process-extensions/libhalvorn-frame-guard.so
readonly interpreter_link=/usr/share/halvorn/python/x86_64/bin/python3

fail() {
    printf 'FAIL: %s\n' "$@" >&2
    exit 1
}

package_status() {
    dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null || true
}

is_known_to_dpkg() {
    local status
    status=$(package_status)
    [[ -n $status && $status != not-installed ]]
}

# Every item under a folder with its kind, mode, size, time and content hash,
# to tell whether anything in it changed.
snapshot() {
    (cd -- "$1" && find . -printf '%p %y %m %s %T@ %l\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0 --no-run-if-empty sha256sum)
}

if [[ $EUID -ne 0 ]] || ! command -v apt-get >/dev/null; then
    echo "skipped: installing a package needs root and apt-get"
    exit "$skipped"
fi
if is_known_to_dpkg; then
    echo "skipped: a $package package is installed already, and this test does not replace it"
    exit "$skipped"
fi

build=$(cd -- "$1" && pwd)
work=$(mktemp -d)
installed_by_us=false
halvorn_pid='' session_bus='' xvfb=''
cleanup() {
    trap '' INT TERM
    stop_tree "$halvorn_pid"
    stop_tree "$session_bus"
    stop_tree "$xvfb"
    if [[ $installed_by_us == true ]] && is_known_to_dpkg; then dpkg --purge "$package" >/dev/null || true; fi
    rm -rf -- "$work"
}
trap cleanup EXIT

if ! cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not make the package"
fi
debs=("$work/package/${package}_"*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no ${package}_*.deb"
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *python3* ]] || fail "the package does not depend on python3: $depends"
[[ $depends == *libc6* ]] || fail "no shared-library dependencies were found for /usr/bin/halvorn: $depends"

installed_by_us=true
# Its dependencies are the build's, installed already: nothing is fetched.
if ! DEBIAN_FRONTEND=noninteractive apt-get install --yes --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log" >&2
    fail "apt-get could not install the package"
fi
mapfile -t package_files < <(dpkg-query --listfiles "$package")

for file in "${package_files_expected[@]}"; do
    [[ -f $file ]] || fail "$file is not installed"
    [[ $(dpkg-query --search "$file") == "$package: $file" ]] || fail "$file does not belong to $package"
done
[[ ! -e /usr/share/halvorn/hub ]] || fail "the package ships a hub where Halvorn looks for the user's"
[[ $(readlink "$interpreter_link") != /* ]] || fail "$interpreter_link is an absolute link"
[[ $(readlink -f "$interpreter_link") == "$(readlink -f /usr/bin/python3)" ]] ||
    fail "$interpreter_link does not lead to the system's Python"
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "the installed desktop entry is not valid"
# Debian's shared-mime-info trigger builds the system's MIME database.
grep -q "$team_mime_type" /usr/share/mime/globs2 || fail "the system's MIME database does not know $team_mime_type"

# A user who has set up the demo hub in Documents, as the installer does, and
# has not run Halvorn before.
home="$work/home"
hub="$home/Documents/Halvorn"
mkdir -p "$home/Documents"
cp -R /usr/share/halvorn/demo-hub "$hub"
hub_before=$(snapshot "$hub")

start_xvfb "$work"
start_session_bus "$work"
mkdir -m 700 "$work/run"
HOME=$home XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_RUNTIME_DIR="$work/run" /usr/bin/halvorn >"$work/halvorn.log" 2>&1 &
halvorn_pid=$!
if ! wait_for_page "$home" "$halvorn_pid"; then
    cat "$work/halvorn.log" >&2
    fail "the installed Halvorn did not show its page"
fi
server_pid=$(pgrep --parent "$halvorn_pid" --full 'app/server\.py' || true)
[[ -n $server_pid ]] || fail "the installed Halvorn runs no server"
[[ $(readlink "/proc/$server_pid/cwd") == "$(realpath "$hub")" ]] ||
    fail "the server runs in $(readlink "/proc/$server_pid/cwd"), not in $hub"
loaded=false
for process in $(descendants_of "$halvorn_pid"); do
    if grep -qF "$extension" "/proc/$process/maps" 2>/dev/null; then loaded=true; fi
done
[[ $loaded == true ]] || fail "no web process of the installed Halvorn loaded $extension"
# What the user sees: the page, not only the window's paper colour.
import -window root "$work/page.png"
colours=$(convert "$work/page.png" -format '%k' info:)
((colours > 16)) || fail "the window shows $colours colours: no page is drawn"
stop_tree "$halvorn_pid"
halvorn_pid=''
# What Halvorn itself keeps, the support folder and the window's frame, is
# the user's from now on.
user_after_run=$(snapshot "$home")

if ! DEBIAN_FRONTEND=noninteractive apt-get remove --yes "$package" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log" >&2
    fail "apt-get could not remove the package"
fi
installed_by_us=false
status=$(package_status)
[[ $status == config-files || $status == not-installed || -z $status ]] || fail "dpkg still lists $package as $status"
for file in "${package_files[@]}"; do
    if [[ ! -d $file && (-e $file || -L $file) ]]; then fail "$file is still there after removal"; fi
done
[[ ! -e /usr/share/halvorn && ! -e /usr/lib/halvorn ]] || fail "Halvorn's folders are still there after removal"
if grep -q "$team_mime_type" /usr/share/mime/globs2; then fail "the system's MIME database still knows $team_mime_type"; fi
[[ $(snapshot "$home") == "$user_after_run" ]] || fail "removing the package changed the user's files"
[[ $(snapshot "$hub") == "$hub_before" ]] || fail "the user's hub changed"
if is_known_to_dpkg; then dpkg --purge "$package" >/dev/null; fi
echo "the $package package installs with apt-get, shows the user's hub, and removes cleanly"
