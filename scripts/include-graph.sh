#!/usr/bin/env bash
# Prints the include graph between the game's folders, one "folder -> folder" edge a line, from
# the sources as they stand. engine/sdl and engine/nobackend count apart from the engine's core.
# Usage: scripts/include-graph.sh [FOLDER...]   (default: every folder that builds the game)
set -euo pipefail
cd "$(dirname "$0")/.."

folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(common engine game store account app house table screens live program tools)

folderOf() {
    case "$1" in
        engine/sdl/*) echo engine/sdl ;;
        engine/nobackend/*) echo engine/nobackend ;;
        *) echo "${1%%/*}" ;;
    esac
}

find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' |
    sort | while read -r file; do
    from=$(folderOf "$file")
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
        while read -r included; do
            # Includes are written from the top of the tree; a bare name is the file's own folder.
            case "$included" in */*) ;; *) continue ;; esac
            [ -e "$included" ] || continue
            to=$(folderOf "$included")
            [ "$from" = "$to" ] || echo "$from -> $to"
        done
done | sort -u
