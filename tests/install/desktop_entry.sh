#!/usr/bin/env bash
# Checks the installed desktop entry: desktop-file-validate accepts it, it
# is in the Development and Electronics menus, its program is installed and
# started with --reconnect, and its icon is there as SVG and as PNGs of the
# sizes their folders name.
#   desktop_entry.sh PREFIX
# shellcheck source=tests/install/lib.sh
source "$(dirname "$0")/lib.sh"
prefix="$1"
entry="$prefix/share/applications/telk-console.desktop"

[ -f "$entry" ] || fail "no $entry"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (scripts/install-deps test)"
report="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"

value() { sed -n "s/^$1=//p" "$entry"; }
[[ ";$(value Categories)" == *";Development;"* ]] || fail "not in Development: $(value Categories)"
[[ ";$(value Categories)" == *";Electronics;"* ]] || fail "not in Electronics: $(value Categories)"
[ -x "$prefix/bin/$(value Exec | awk '{print $1}')" ] || fail "Exec $(value Exec) is not installed in bin"
# A launcher is where the daily user meets a port that comes and goes.
[[ " $(value Exec) " == *" --reconnect "* ]] || fail "Exec $(value Exec) does not reconnect"

icon="$(value Icon)"
icons="$prefix/share/icons/hicolor"
[ -f "$icons/scalable/apps/$icon.svg" ] || fail "no scalable $icon.svg"
pngs=("$icons"/*x*/apps/"$icon".png)
[ -f "${pngs[0]}" ] || fail "no PNG sizes of $icon"
for png in "${pngs[@]}"; do
    folder="$(basename "$(dirname "$(dirname "$png")")")"
    size="$(identify -format '%wx%h' "$png")"
    [ "$size" = "$folder" ] || fail "$png is $size"
done
echo "$entry valid; icon $icon as SVG and ${#pngs[@]} PNG sizes"
