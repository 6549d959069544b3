#!/bin/bash
# Checks the desktop entry and the AppStream metainfo in a share folder with
# the desktop's own validators.
#
#   validate-desktop-data.sh SHARE_DIR
#
# Skips (status 77) when neither validator is installed.
set -euo pipefail

share=$1
validated=false

if command -v desktop-file-validate >/dev/null; then
    for entry in "$share"/applications/*.desktop; do
        # It is silent about a sound entry, and warnings leave its status at 0,
        # so anything it says is a fault.
        output=$(desktop-file-validate "$entry" 2>&1) || true
        if [[ -n $output ]]; then
            printf '%s\n' "$entry:" "$output"
            exit 1
        fi
    done
    validated=true
fi
if command -v appstreamcli >/dev/null; then
    for metainfo in "$share"/metainfo/*.metainfo.xml; do
        appstreamcli validate --no-net "$metainfo"
    done
    validated=true
fi
if [[ $validated == false ]]; then
    echo "skipped: neither desktop-file-validate nor appstreamcli is installed"
    exit 77
fi
