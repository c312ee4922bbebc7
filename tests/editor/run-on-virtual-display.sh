#!/bin/sh
# run-on-virtual-display.sh <program> [arguments...]
# Runs a test program on a virtual X display of its own. Exit 77 (skipped) without xvfb-run.

if ! command -v xvfb-run > /dev/null 2>&1; then
    echo "xvfb-run is not available: skipped"
    exit 77
fi

exec xvfb-run -a -s "-screen 0 2600x1400x24" "$@"
