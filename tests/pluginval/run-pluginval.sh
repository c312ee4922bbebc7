#!/bin/sh
# run-pluginval.sh <pluginval> <Vantrel.vst3> <work folder>
# Validates the plug-in at strictness 10 without the editor tests. The plug-in sees a home and a
# temporary folder of its own under the work folder, so the run neither reads the user's remembered
# firmware folder nor leaves per-instance folders behind. Exit 77 (skipped) without the validator.

validator="$1"
plugin="$2"
work="$3"

if [ -z "$validator" ] || [ ! -x "$validator" ]; then
    echo "pluginval is not available (set VANTREL_PLUGINVAL): skipped"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/logs" || exit 1

HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" \
    "$validator" --strictness-level 10 --skip-gui-tests --validate-in-process \
    --output-dir "$work/logs" "$plugin"
status=$?

# Every instance takes its folder along when it goes.
left=$(find "$work/tmp" -mindepth 2 -maxdepth 2 2>/dev/null | wc -l)
if [ "$status" -eq 0 ] && [ "$left" -ne 0 ]; then
    echo "per-instance folders were left behind:"
    find "$work/tmp"
    exit 1
fi
exit $status
