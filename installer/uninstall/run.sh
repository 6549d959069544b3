#!/bin/bash
# Takes away what the Halvorn installer added for this user, as its record
# lists it, and leaves the hub in Documents/Halvorn with the user's teams.
set -euo pipefail

resources=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common.sh.in
source "$resources/common.sh"

finish() {
    explain_unexpected_stop "$?" \
        "The Halvorn uninstaller stopped before it finished." \
        "Open it again to take away the rest."
}
trap finish EXIT

# The hub is never the installer's to take back, whatever a record says.
is_in_hub() {
    [[ $1 == "$hub_dir" || $1 == "$hub_dir"/* ]]
}

# A default the user has changed since is theirs and stays.
restore_default() {
    local list=$1 previous=$2
    if [[ $(default_application "$list" "$team_mime_type") == "$desktop_id;" ]]; then
        set_default_application "$list" "$team_mime_type" "$previous"
    fi
}

# A database the installer created goes with its last package; one that was
# there before, or still has packages, is brought up to date.
settle_mime_database() {
    local mime_dir=$1 origin=$2
    if [[ $origin == created ]] && ! compgen -G "$mime_dir/packages/*.xml" >/dev/null; then
        find "$mime_dir" -mindepth 1 -maxdepth 1 ! -name packages -exec rm -rf -- {} +
    elif [[ -d $mime_dir/packages ]] && command -v update-mime-database >/dev/null; then
        update-mime-database -- "$mime_dir"
    fi
}

if [[ ! -f $manifest ]]; then
    tell_user info "Halvorn wasn’t set up for you, so there was nothing to take away."
    exit 0
fi

mapfile -t entries <"$manifest"

# Files and settings first, then the databases made from them, then folders
# that are left empty, the newest first.
for entry in "${entries[@]}"; do
    IFS=$'\t' read -r kind path value <<<"$entry"
    if is_in_hub "$path"; then continue; fi
    case $kind in
        file) rm -f -- "$path" ;;
        default) restore_default "$path" "$value" ;;
    esac
done
for entry in "${entries[@]}"; do
    IFS=$'\t' read -r kind path value <<<"$entry"
    if is_in_hub "$path"; then continue; fi
    case $kind in
        settings) if [[ -f $path && -z $(tr -d '[:space:]' <"$path") ]]; then rm -f -- "$path"; fi ;;
        mime-db) settle_mime_database "$path" "$value" ;;
    esac
done
refresh_desktop_caches
rm -f -- "$manifest"
for ((i = ${#entries[@]} - 1; i >= 0; i--)); do
    IFS=$'\t' read -r kind path value <<<"${entries[i]}"
    if [[ $kind == dir ]] && ! is_in_hub "$path" && [[ -d $path && -z $(ls -A -- "$path") ]]; then
        rmdir -- "$path"
    fi
done

messages=("Halvorn is no longer set up for you: its menu entry, its icon and its team-file type are gone.")
if [[ -e $hub_dir ]]; then
    messages+=("Your Halvorn folder, $hub_dir, is still there with your teams; delete it yourself if you no longer want them.")
fi
tell_user info "${messages[@]}"
