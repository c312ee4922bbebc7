#!/bin/sh
# run-session.sh <test program> [arguments...]
# Runs the standalone session tests on a virtual display of their own. Exit 77 (skipped) when
# xvfb-run or xdotool is missing.

for tool in xvfb-run xdotool; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "$tool is not available: skipped"
        exit 77
    fi
done

exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
