#!/usr/bin/env bash
# The library's export table is exactly the entry points its contract header
# declares: none missing, and nothing of the codec leaking out beside them.
#   export_table.sh LIBRARY HEADER
set -euo pipefail
library="$1"
header="$2"

declared="$(sed -n 's/^TELK_EXPORT [A-Za-z0-9_]* *\** *\([A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)"
exported="$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWw]$/ { print $3 }' | sort)"
[ -n "$declared" ] || { echo "FAIL: no TELK_EXPORT declarations read from $header" >&2; exit 1; }
if [ "$declared" != "$exported" ]; then
    echo "FAIL: $library exports other functions than $header declares" >&2
    diff <(echo "$declared") <(echo "$exported") | sed 's/^</  declared only:/; s/^>/  exported only:/' | grep '^ ' >&2
    exit 1
fi
echo "$(echo "$exported" | wc -l) entry points, as declared:" $exported
