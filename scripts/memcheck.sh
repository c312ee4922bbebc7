#!/usr/bin/env bash
# Builds the host render (tests/memcheck) and runs it under valgrind's memcheck on every path this
# processor can play: its best paths, AVX2 lanes with filters without fused arithmetic, the SSE2
# paths of a processor without AVX2 (filters with and without fused arithmetic), and voice by voice
# with the portable resampler. Any error memcheck reports fails the run.
#
# Usage: bash scripts/memcheck.sh [scale]   (how long the notes are held against the ctest runs of
# the render, label `memcheck`; 3 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-3}
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target memcheck_host_render

program=build/tests/memcheck/memcheck_host_render
failed=()
for paths in "" "lanes=avx2 filters=plain" "lanes=sse2 resampler=sse2" "lanes=sse2 filters=plain resampler=sse2" \
             "lanes=one-by-one filters=plain resampler=portable"; do
    echo "== memcheck, ${paths:-the best paths}"
    status=0
    # shellcheck disable=SC2086 # the paths are separate arguments
    sh tests/memcheck/run-memcheck.sh "$program" $paths "seconds=$scale" || status=$?
    if [ "$status" -eq 77 ]; then
        exit 77
    fi
    if [ "$status" -ne 0 ]; then
        failed+=("${paths:-the best paths}")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    printf 'memcheck failed on: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "memcheck: no errors on any path"
