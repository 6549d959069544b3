#!/bin/sh
# Runs the built Halvorn as a peer of the peer benchmark harness, on the
# harness's hub.
#
# usage: halvorn-peer.sh --server PATH/TO/hub/app/server.py [--halvorn PATH]
#   --server   the hub's server.py (the harness passes {server})
#   --halvorn  the executable; default: the bundle in the build folder
#              next to this script's folder
#
# Halvorn's home folder lives in the run's state folder, $BENCH_STATE_DIR,
# as every peer's state does: kept across the runs of one harness invocation
# (after the warm-up a launch finds its support folder, the server's
# byte-code cache and GStreamer's registry as a user's later launch does),
# and fresh for every run with --cold, as at a user's first launch.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
halvorn="$here/../build/Halvorn/bin/halvorn"
server=
while [ $# -gt 0 ]; do
    case $1 in
        --server) server=$2; shift 2 ;;
        --halvorn) halvorn=$2; shift 2 ;;
        *) echo "halvorn-peer.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$server" ] || { echo "halvorn-peer.sh: --server is required" >&2; exit 2; }
hub=$(cd "$(dirname "$server")/.." && pwd)
home="${BENCH_STATE_DIR:-$HOME}/halvorn-home"
support="$home/Library/Application Support/Halvorn"
mkdir -p "$support"
printf '%s\n' "$hub" > "$support/hub-path"
HOME=$home exec "$halvorn"
