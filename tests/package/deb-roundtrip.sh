#!/bin/bash
# Makes the Debian package from a built tree, installs it with dpkg, checks
# what it put on the system and that the installed Halvorn starts its server
# from the installed resources, then removes it and checks that it took
# everything with it.
#
#   deb-roundtrip.sh BUILD_DIR
#
# It changes the system it runs on, so it skips (status 77) unless it runs as
# root with dpkg, and when a halvorn package is installed already.
set -euo pipefail

readonly skipped=77
readonly package=halvorn
readonly app_id=org.halvorn.Halvorn
readonly team_mime_type=application/x-halvorn-team
readonly desktop_data=(
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/mime/packages/$app_id.xml"
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "/usr/share/metainfo/$app_id.metainfo.xml"
)
readonly installed_hub=/usr/share/halvorn/hub

fail() {
    printf 'FAIL: %s\n' "$@" >&2
    exit 1
}

# Asks a process to end, and makes it end if it has not after ten seconds.
stop() {
    local pid=$1 tries
    kill "$pid" 2>/dev/null || return 0
    for ((tries = 0; tries < 100; tries++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

package_status() {
    dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null || true
}

is_known_to_dpkg() {
    local status
    status=$(package_status)
    [[ -n $status && $status != not-installed ]]
}

if [[ $EUID -ne 0 ]] || ! command -v dpkg >/dev/null; then
    echo "skipped: installing a package needs root and dpkg"
    exit "$skipped"
fi
if is_known_to_dpkg; then
    echo "skipped: a $package package is installed already, and this test does not replace it"
    exit "$skipped"
fi

build=$(cd -- "$1" && pwd)
work=$(mktemp -d)
installed_by_us=false
halvorn_pid=''
server_pid=''
cleanup() {
    local pid
    for pid in "$halvorn_pid" "$server_pid"; do
        if [[ -n $pid ]]; then stop "$pid"; fi
    done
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

installed_by_us=true
if ! dpkg --install "$deb" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log" >&2
    fail "dpkg could not install the package (missing dependencies are listed above)"
fi
mapfile -t package_files < <(dpkg-query --listfiles "$package")

for file in "${desktop_data[@]}"; do
    [[ -f $file ]] || fail "$file is not installed"
    [[ $(dpkg-query --search "$file") == "$package: $file" ]] || fail "$file does not belong to $package"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "the installed desktop entry is not valid"
fi
# Debian's shared-mime-info trigger builds the system's MIME database.
if command -v update-mime-database >/dev/null; then
    grep -q "$team_mime_type" /usr/share/mime/globs2 || fail "the system's MIME database does not know $team_mime_type"
fi

if [[ -x /usr/bin/halvorn ]]; then
    [[ $depends == *libc6* ]] || fail "no shared-library dependencies were found for /usr/bin/halvorn: $depends"
    command -v xvfb-run >/dev/null || fail "starting the installed Halvorn needs xvfb-run"
    # A new user: no remembered hub and none in Documents, so Halvorn uses the
    # hub in its installed resources.
    mkdir "$work/home"
    # shellcheck disable=SC2016 # expanded by the inner bash
    HOME="$work/home" xvfb-run --auto-servernum -- \
        bash -c 'echo "$$" >"$1.new" && mv "$1.new" "$1" && exec /usr/bin/halvorn' _ "$work/halvorn.pid" \
        >"$work/halvorn.log" 2>&1 &
    xvfb_run_pid=$!
    for ((tries = 0; tries < 600; tries++)); do
        if [[ -z $halvorn_pid && -f $work/halvorn.pid ]]; then halvorn_pid=$(<"$work/halvorn.pid"); fi
        if [[ -n $halvorn_pid ]]; then
            server_pid=$(pgrep --parent "$halvorn_pid" --full 'app/server\.py' || true)
            if [[ -n $server_pid ]]; then break; fi
            kill -0 "$halvorn_pid" 2>/dev/null || break
        fi
        sleep 0.1
    done
    if [[ -z $server_pid ]]; then
        cat "$work/halvorn.log" >&2
        fail "the installed Halvorn did not start its server"
    fi
    [[ $(readlink "/proc/$server_pid/cwd") == "$installed_hub" ]] ||
        fail "the server runs in $(readlink "/proc/$server_pid/cwd"), not in $installed_hub"
    stop "$halvorn_pid"
    stop "$server_pid"
    wait "$xvfb_run_pid" || true
else
    echo "note: the package has no /usr/bin/halvorn yet, so nothing was started"
fi

if ! dpkg --remove "$package" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log" >&2
    fail "dpkg could not remove the package"
fi
installed_by_us=false
if is_known_to_dpkg; then fail "dpkg still lists $package as $(package_status)"; fi
for file in "${package_files[@]}"; do
    if [[ ! -d $file && (-e $file || -L $file) ]]; then fail "$file is still there after removal"; fi
done
[[ ! -e /usr/share/halvorn ]] || fail "/usr/share/halvorn is still there after removal"
if command -v update-mime-database >/dev/null; then
    if grep -q "$team_mime_type" /usr/share/mime/globs2; then fail "the system's MIME database still knows $team_mime_type"; fi
fi
echo "the $package package installs, runs and removes cleanly"
