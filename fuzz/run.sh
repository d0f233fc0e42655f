#!/bin/sh
# Runs each fuzz target of a TELK_FUZZ=ON build for a bounded time: first the
# kept regression inputs as plain inputs, then fuzzing over the seed corpus
# and the regressions. Builds nothing. New corpus entries and crash inputs go
# to a scratch folder, never into the repository.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/telk-fuzz.XXXXXX")
echo "scratch folder (new corpus entries, crash inputs): $scratch"

status=0
for name in decoder round_trip telnet_decoder pcapng_reader; do
    fuzzer="$build_dir/bin/${name}_fuzzer"
    if [ ! -x "$fuzzer" ]; then
        echo "missing $fuzzer (configure with CXX=clang++ -DTELK_FUZZ=ON and build it)" >&2
        exit 2
    fi
    regressions="$here/regressions/$name"
    corpus="$here/corpus/$name"
    mkdir -p "$scratch/$name/corpus" "$scratch/$name/crashes"

    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== $name: regression inputs"
        "$fuzzer" "$regressions"/* || status=1
    fi

    echo "== $name: fuzzing for $seconds s"
    set -- "$scratch/$name/corpus" "$corpus"
    if [ -d "$regressions" ]; then
        set -- "$@" "$regressions"
    fi
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name/crashes/" "$@" || status=1
done

if [ $status -ne 0 ]; then
    echo "a fuzzer failed: keep its input from $scratch/*/crashes in fuzz/regressions/<name>/" >&2
fi
exit $status
