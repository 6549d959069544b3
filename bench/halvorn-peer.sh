#!/bin/sh
# Runs the built Halvorn as a peer of the peer benchmark harness, on the
# harness's hub.
#
# usage: halvorn-peer.sh --server PATH/TO/hub/app/server.py [--halvorn PATH]
#   --server   the hub's server.py (the harness passes {server})
#   --halvorn  the executable; default: the bundle in the build folder
#              next to this script's folder
#
# Halvorn's home folder is made fresh for each harness invocation, inside the
# harness's own scratch home, and kept across its runs: after the warm-up run
# a launch finds its support folder (and the server's byte-code cache in it)
# as a user's second launch does, just as the other peers find their caches.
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
home="$HOME/halvorn-peer-home"
support="$home/Library/Application Support/Halvorn"
mkdir -p "$support"
printf '%s\n' "$hub" > "$support/hub-path"
HOME=$home exec "$halvorn"
