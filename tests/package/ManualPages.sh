#!/usr/bin/env bash
# The manual pages against the program: every command of zentavo-cli's usage texts and every
# exit code is in zentavo-cli(1), every ZENTAVO_* variable the sources read is in one of the
# pages, and groff formats both pages without a warning.
# usage: ManualPages.sh ZENTAVO_CLI MAN_FOLDER SOURCE_FOLDER
set -euo pipefail
cli=$1
man=$2
sources=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The page as a reader sees it, in plain text with runs of blanks made one space; without
# groff, the roff source with its escapes undone.
if command -v groff >/dev/null; then
    for page in "$man/zentavo.1" "$man/zentavo-cli.1"; do
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on $page"
        [[ -z $warnings ]] || fail "groff warns about $page: $warnings"
    done
    lines=$(groff -man -Tascii -P-c -P-b -P-u "$man/zentavo-cli.1" 2>/dev/null)
else
    echo "groff is not installed: the pages' formatting is not checked" >&2
    lines=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/^\.[A-Z]* //' -e 's/^\([0-9]\)/ \1/' \
        "$man/zentavo-cli.1")
fi
text=" $(tr -s ' \n\t' '   ' <<<"$lines") "

# The commands: the top usage's list, then each area's "zentavo-cli AREA VERB" lines.
top=$("$cli" --help)
areas=$(sed -n 's/^  \([a-z]\+\) .*/\1/p' <<<"$top")
[[ -n $areas ]] || fail "no commands found in the usage: $top"
for area in $areas; do
    usage=$("$cli" "$area" --help) || fail "zentavo-cli $area --help failed"
    verbs=$(sed -n "s/^.*zentavo-cli $area \([a-z][a-z-]*\).*/\1/p" <<<"$usage" | sort -u)
    if [[ -z $verbs ]]; then
        [[ $text == *" $area "* ]] || fail "command '$area' is not in zentavo-cli(1)"
        continue
    fi
    for verb in $verbs; do
        [[ $text == *" $area $verb"* ]] || fail "command '$area $verb' is not in zentavo-cli(1)"
    done
done
# The options of the usage texts.
for option in $( (echo "$top"; for a in $areas; do "$cli" "$a" --help; done) |
    grep -o -- '--[a-z][a-z-]*' | sort -u); do
    [[ $text == *"$option"* ]] || fail "option '$option' is not in zentavo-cli(1)"
done
# The exit codes and the environment.
[[ $text == *"EXIT STATUS"* ]] || fail "zentavo-cli(1) has no EXIT STATUS"
for code in 0 1 2 '128\+N'; do
    grep -qE "^ +$code( |$)" <<<"$lines" || fail "exit code $code is not in zentavo-cli(1)"
done
for variable in ZENTAVO_PASSWORD WINEPREFIX ZENTAVO_WINE ZENTAVO_KEYRING XDG_DOCUMENTS_DIR \
    XDG_CONFIG_HOME XDG_DATA_HOME ZENTAVO_SERVERLIST_URL ZENTAVO_CA_FILE ZENTAVO_CODEPAGE; do
    [[ $text == *"$variable"* ]] || fail "$variable is not in zentavo-cli(1)"
done
# Every variable named in the sources, in either page (the roff escapes undone).
pages=$(sed -e 's/\\//g' "$man/zentavo.1" "$man/zentavo-cli.1")
variables=$(grep -rhoE '"ZENTAVO_[A-Z_]+"' "$sources" | tr -d '"' | sort -u)
[[ -n $variables ]] || fail "no ZENTAVO_ variables found below $sources"
for variable in $variables; do
    grep -q "\b$variable\b" <<<"$pages" || fail "$variable is in neither manual page"
done
exit $failed
