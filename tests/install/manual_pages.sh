#!/usr/bin/env bash
# Checks a manual page against its program's --help: every long option that
# --help lists (an indented line starting with --name) has an entry under
# OPTIONS (".TP" followed by a line naming \-\-name), and every entry is an
# option --help lists. The page has an EXIT STATUS section and formats
# without warnings. When an option is added, add its entry to the page.
#   manual_pages.sh PROGRAM PAGE
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
program="$1"
page="$2"

read_page() { case "$page" in *.gz) gzip -dc "$page" ;; *) cat "$page" ;; esac; }

"$program" --help | { grep -E '^[[:space:]]+--[a-z]' || true; } | awk '{sub(/[=[,].*/, "", $1); print $1}' |
    sort -u >"$scratch/help"
read_page | awk 'previous == ".TP" {print} {previous = $0}' | { grep -oE '\\-\\-([a-z0-9]|\\-)+' || true; } |
    sed 's/\\-/-/g' | sort -u >"$scratch/page"
[ -s "$scratch/help" ] || fail "$program --help lists no options"

missing="$(comm -23 "$scratch/help" "$scratch/page" | tr '\n' ' ')"
extra="$(comm -13 "$scratch/help" "$scratch/page" | tr '\n' ' ')"
[ -z "$missing" ] || fail "$page has no entry for: $missing(listed by $program --help)"
[ -z "$extra" ] || fail "$page describes options that $program --help does not list: $extra"
read_page | grep -q '^\.SH "\{0,1\}EXIT STATUS' || fail "$page has no EXIT STATUS section"

if command -v man >/dev/null; then
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$page formats with warnings: $warnings"
fi
echo "$page: $(tr '\n' ' ' <"$scratch/help")"
