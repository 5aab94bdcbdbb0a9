#!/usr/bin/env bash
# The bash completion of zentavo-cli, run in bash as the shell runs it: the words offered after
# a partial command line.
# usage: Completion.sh COMPLETION_FILE
set -uo pipefail
# shellcheck disable=SC1090
source "$1"
failed=0

# Completes LINE (the cursor at its end) and compares the words offered with the expected ones.
expect() {
    local line=$1
    shift
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _zentavo_cli zentavo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offered [$got], expected [$want]" >&2
        failed=1
    fi
}

expect "zentavo-cli " account addons backup game help saves version --help --version
expect "zentavo-cli a" account addons
expect "zentavo-cli addons " install list remove update
expect "zentavo-cli addons u" update
expect "zentavo-cli addons --edition " exp formal
expect "zentavo-cli addons --edition exp " install list remove update
expect "zentavo-cli addons list --" --edition --help --json
expect "zentavo-cli account " login logout status
expect "zentavo-cli backup " delete list restore scan undo upload
expect "zentavo-cli saves " list restore scan undo upload
expect "zentavo-cli game " set-path show start
expect "zentavo-cli game set-path " exp formal
expect "zentavo-cli game --edition exp " set-path show start
expect "zentavo-cli help " account addons backup game saves version
# The folder of set-path: the folders of the current one, names with spaces kept whole.
here=$(mktemp -d)
mkdir "$here/Game Folder" "$here/other"
touch "$here/a file"
cd "$here" || exit 1
expect "zentavo-cli game set-path formal " "Game Folder" other
expect "zentavo-cli game set-path exp o" other
cd / && rm -rf "$here"
expect "zentavo-cli frobnicate "
exit $failed
