#!/bin/sh
# run-standalone.sh <program> <work folder>
# Starts the standalone program under Xvfb with a home (whose settings folder holds the
# one-program-per-user lock), a temporary and a runtime folder of its own, lets it run for five
# seconds and checks that it is still running and has made its processor. Exit 77 (skipped)
# without xvfb-run.

program="$1"
work="$2"

if ! command -v xvfb-run > /dev/null 2>&1; then
    echo "xvfb-run is not available: skipped"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/run" || exit 1

HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" \
    timeout 5 xvfb-run -a "$program"
status=$?
if [ "$status" -ne 124 ]; then
    echo "the program ended early with status $status"
    exit 1
fi

if ! find "$work/tmp/Vantrel Host State" -name "Blank Disk.img" | grep -q .; then
    echo "no processor was made: no blank disk in a per-instance folder"
    exit 1
fi
echo "the program ran and made its processor"
