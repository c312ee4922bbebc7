#!/bin/sh
# Runs the host render under valgrind's memcheck: every error memcheck reports fails the run.
#
# Usage: run-memcheck.sh <memcheck_host_render program> [its arguments...]
# Exits 0 when the render ran clean, 1 when memcheck reported errors or the render failed, and 77
# (skipped) where valgrind is missing. valgrind is looked for in the absolute folders of PATH only,
# never in the current folder.
set -u

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: run-memcheck.sh <memcheck_host_render> [arguments...]" >&2
    exit 2
fi
program=$1
shift

valgrind=""
old_ifs=$IFS
IFS=:
for folder in $PATH; do
    case "$folder" in
        /*) if [ -x "$folder/valgrind" ] && [ ! -d "$folder/valgrind" ]; then valgrind="$folder/valgrind"; break; fi ;;
    esac
done
IFS=$old_ifs
if [ -z "$valgrind" ]; then
    echo "valgrind is not installed: the memcheck render is skipped"
    exit 77
fi

# 99 is memcheck's verdict (errors found); any other failure is the render's own.
"$valgrind" --tool=memcheck --error-exitcode=99 --leak-check=no --num-callers=40 "$program" "$@"
status=$?
if [ "$status" -eq 99 ]; then
    echo "memcheck reported errors in the render ($*)" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "the render failed under memcheck with status $status ($*)" >&2
    exit 1
fi
exit 0
