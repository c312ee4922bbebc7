#!/bin/sh
# run-session.sh [--screen WIDTHxHEIGHT] <test program> [arguments...]
# Runs the standalone session tests on a virtual display of their own (2600 x 1400 unless given,
# room for the panel at its own size). Exit 77 (skipped) when xvfb-run or xdotool is missing.

screen=2600x1400
if [ "$1" = "--screen" ]; then
    screen=$2
    shift 2
fi

for tool in xvfb-run xdotool; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "$tool is not available: skipped"
        exit 77
    fi
done

exec xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
