#!/bin/bash
# Sets Halvorn up for the user who runs it: puts the starter hub in
# Documents/Halvorn unless something is there already, and registers Halvorn
# with the desktop (menu entry, icon, the team-file type and Halvorn as its
# default application). Everything it adds is recorded, so the uninstaller can
# take away exactly that and never the hub.
set -euo pipefail

resources=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../common.sh.in
source "$resources/common.sh"
bundle=$(dirname -- "$(dirname -- "$resources")")

staged_hub=''
finish() {
    local status=$?
    if [[ -n $staged_hub ]]; then rm -rf -- "$staged_hub"; fi
    explain_unexpected_stop "$status" \
        "The Halvorn installer stopped before it finished." \
        "Whatever it had set up so far, the Halvorn Uninstaller can take away again."
}
trap finish EXIT

# The Halvorn that came with this installer, else one installed on the system.
find_halvorn() {
    local beside
    beside="$(dirname -- "$bundle")/Halvorn/bin/halvorn"
    if [[ -x $beside ]]; then
        printf '%s\n' "$beside"
    else
        type -P halvorn
    fi
}

# Creates a folder and any missing parents, recording each one it creates.
make_recorded_dir() {
    local dir=$1
    local -a missing=()
    while [[ ! -d $dir ]]; do
        missing=("$dir" "${missing[@]}")
        dir=$(dirname -- "$dir")
    done
    # All are made before any is recorded: the record may live in one of them.
    for dir in "${missing[@]}"; do mkdir -- "$dir"; done
    for dir in "${missing[@]}"; do record dir "$dir"; done
}

# The Exec value that starts one program with the files it is given. The path
# is quoted as one argument, with a backslash before " ` $ and \ inside the
# quotes; then the desktop file's own string escaping doubles every backslash.
exec_value() {
    local quoted=$1 bs=\\
    quoted=${quoted//"$bs"/"$bs$bs"}
    quoted=${quoted//'"'/"$bs\""}
    quoted=${quoted//'`'/"$bs\`"}
    quoted=${quoted//'$'/"$bs\$"}
    quoted="\"$quoted\""
    printf '%s %%F\n' "${quoted//"$bs"/"$bs$bs"}"
}

# The bundled desktop entry, with its Exec line naming the Halvorn found.
write_desktop_entry() {
    local source=$1 destination=$2 program=$3 line
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $line == Exec=* ]]; then line="Exec=$(exec_value "$program")"; fi
        printf '%s\n' "$line"
    done <"$source" >"$destination"
}

# Copied beside its final place and renamed there, so a copy that fails half
# way never looks like a hub to Halvorn or to the next install.
copy_hub() {
    mkdir -p -- "$(dirname -- "$hub_dir")"
    staged_hub="$(dirname -- "$hub_dir")/.Halvorn-installing-$$"
    rm -rf -- "$staged_hub"
    cp -R -- "$resources/hub" "$staged_hub"
    # The hub is the user's own to change, even when the installer's copy is read-only.
    chmod -R u+w -- "$staged_hub"
    mv -T -- "$staged_hub" "$hub_dir"
    staged_hub=''
}

install_desktop_data() {
    local program=$1 file relative destination
    while IFS= read -r -d '' file; do
        relative=${file#"$resources/share/"}
        destination="$data_home/$relative"
        make_recorded_dir "$(dirname -- "$destination")"
        record file "$destination"
        if [[ $relative == "applications/$desktop_id" ]]; then
            write_desktop_entry "$file" "$destination" "$program"
        else
            cp -- "$file" "$destination"
        fi
    done < <(find "$resources/share" -type f -print0)
}

# Returns false when the system has no tool to build the MIME database.
update_mime_database() {
    local mime_dir="$data_home/mime"
    local media_dir="$mime_dir/${team_mime_type%%/*}"
    command -v update-mime-database >/dev/null || return 1
    if [[ -f $mime_dir/mime.cache ]]; then record mime-db "$mime_dir" kept; else record mime-db "$mime_dir" created; fi
    # A database that was there may know no type of the team type's media yet:
    # the folder for them is then made for Halvorn's type, and goes with it.
    local media_dir_was_there=''
    if [[ -d $media_dir ]]; then media_dir_was_there=yes; fi
    update-mime-database -- "$mime_dir"
    if [[ -z $media_dir_was_there && -d $media_dir ]]; then record dir "$media_dir"; fi
}

make_default_for_team_files() {
    local previous
    previous=$(default_application "$mimeapps_list" "$team_mime_type")
    if [[ $previous == "$desktop_id;" ]]; then return 0; fi
    make_recorded_dir "$config_home"
    if [[ ! -e $mimeapps_list ]]; then record settings "$mimeapps_list"; fi
    record default "$mimeapps_list" "$previous"
    set_default_application "$mimeapps_list" "$team_mime_type" "$desktop_id;"
}

if [[ ! -f $resources/hub/app/server.py ]]; then
    stop_with "This Halvorn installer is incomplete: it has no Halvorn folder to copy." \
        "Nothing was changed."
fi
if ! program=$(find_halvorn); then
    stop_with "The installer can’t find Halvorn itself." \
        "Keep the Halvorn folder next to the Halvorn Installer, or install the Halvorn package, then open the installer again." \
        "Nothing was changed."
fi
# GLib looks for the program before it expands %% to %, so desktops built on
# it ignore an entry whose program path has a % sign.
if [[ $program == *%* ]]; then
    stop_with "Halvorn can’t be set up from $program: most desktops ignore programs whose path has a % sign." \
        "Rename the folder so its name has no %, then open the installer again." \
        "Nothing was changed."
fi

if [[ -e $hub_dir || -L $hub_dir ]]; then
    hub_note="Your Halvorn folder, $hub_dir, was already there; the installer left it as it was."
else
    copy_hub
    hub_note="Your Halvorn folder is now $hub_dir."
fi

make_recorded_dir "$(dirname -- "$manifest")"
install_desktop_data "$program"
if update_mime_database; then
    types_note="Team files (.halv) now open in Halvorn."
else
    types_note="This system can’t register file types (update-mime-database is missing), so team files won’t open in Halvorn by double-click."
fi
make_default_for_team_files
refresh_desktop_caches

tell_user info "Halvorn is set up for you." \
    "$hub_note" \
    "Halvorn is in your applications, and it runs $program." \
    "$types_note" \
    "To take Halvorn off again, open the Halvorn Uninstaller; it leaves your Halvorn folder alone."
