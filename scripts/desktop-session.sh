# shellcheck shell=bash
# Sourced by scripts/run-demo.sh and tests/package/deb-roundtrip.sh: a desktop
# session of their own for one run of Halvorn (a private session bus and, on a
# machine without a display, an Xvfb), waiting for its page, and stopping a
# process together with everything it started.

# Whether a process runs: an ended one that waits to be reaped does not.
is_running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}

# The ids of a process's descendants.
descendants_of() {
    local child
    for child in $(pgrep -P "$1"); do
        printf '%s\n' "$child"
        descendants_of "$child"
    done
}

any_running() {
    local pid
    for pid in "$@"; do
        if is_running "$pid"; then return 0; fi
    done
    return 1
}

# Waits up to a number of tenths of a second for the processes to end; says
# whether they all have.
wait_gone() {
    local tenths=$1
    shift
    while any_running "$@"; do
        ((tenths-- > 0)) || return 1
        sleep 0.1
    done
}

# Asks a process to end, as a session's end does (SIGTERM), and makes it end
# (SIGKILL) if it has not after ten seconds. Whatever it had started and left
# running is then asked and made to end the same way, after five seconds: once
# a process has gone, its children no longer lead back to it. A child of this
# shell is reaped.
stop_tree() {
    local pid=$1 member
    local -a family=() left=()
    if [[ -z $pid ]]; then return 0; fi
    if is_running "$pid"; then
        mapfile -t family < <(descendants_of "$pid")
        kill -TERM "$pid" 2>/dev/null || true
        wait_gone 100 "$pid" || kill -KILL "$pid" 2>/dev/null || true
        for member in "${family[@]}"; do
            if is_running "$member"; then left+=("$member"); fi
        done
        if ((${#left[@]} > 0)); then
            kill -TERM "${left[@]}" 2>/dev/null || true
            wait_gone 50 "${left[@]}" || kill -KILL "${left[@]}" 2>/dev/null || true
            wait_gone 50 "${left[@]}" || true
        fi
    fi
    wait "$pid" 2>/dev/null || true
}

# Starts a session bus of its own, listening in a folder; sets session_bus
# (its id) and exports its address.
start_session_bus() {
    local folder=$1 tries
    dbus-daemon --session --nofork --address="unix:path=$folder/bus" >/dev/null 2>&1 &
    session_bus=$!
    for ((tries = 0; tries < 100; tries++)); do
        if [[ -S $folder/bus ]]; then
            export DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/bus"
            return 0
        fi
        is_running "$session_bus" || break
        sleep 0.1
    done
    echo "the session bus did not start" >&2
    return 1
}

# Starts an Xvfb on a free display; sets xvfb (its id) and exports DISPLAY.
start_xvfb() {
    local folder=$1 tries number=''
    : >"$folder/display"
    Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
    xvfb=$!
    # Xvfb writes its display's number once it takes clients.
    for ((tries = 0; tries < 100; tries++)); do
        read -r number <"$folder/display" || true
        if [[ -n $number ]]; then
            export DISPLAY=":$number"
            return 0
        fi
        is_running "$xvfb" || break
        sleep 0.1
    done
    echo "Xvfb did not start" >&2
    return 1
}

# Waits up to a minute for Halvorn's page to load, the line "page ready: " in
# the app.log of the home folder given; fails when Halvorn ends first.
wait_for_page() {
    local home=$1 halvorn_pid=$2 tries
    local log="$home/Library/Application Support/Halvorn/app.log"
    for ((tries = 0; tries < 600; tries++)); do
        if grep -q 'page ready: ' "$log" 2>/dev/null; then return 0; fi
        is_running "$halvorn_pid" || return 1
        sleep 0.1
    done
    return 1
}
