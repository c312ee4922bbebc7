#!/bin/sh
# run-validator.sh <pluginval|vst3-sdk> <validator> <Vantrel.vst3> <work folder> [<master image> <voice image>]
# Validates the built plug-in as a host would load it:
# - pluginval: Tracktion's validator at strictness 10, its editor tests included, on a virtual
#   display of its own (needs xvfb-run);
# - vst3-sdk: the VST3 SDK's own conformance test in its extensive mode.
# The plug-in sees a home and a temporary folder of its own under the work folder, so the run
# neither reads the user's remembered firmware folder nor leaves per-instance folders behind.
# Given two firmware images, they are put in a firmware folder that the plug-in remembers, so
# that every instance boots them and runs them in its blocks. Exit 77 (skipped) without the
# validator (or, for pluginval, without xvfb-run).

kind="$1"
validator="$2"
plugin="$3"
work="$4"
master="$5"
voice="$6"

if [ -z "$validator" ] || [ ! -x "$validator" ]; then
    echo "the $kind validator is not available (set VANTREL_PLUGINVAL or VANTREL_VST3_VALIDATOR): skipped"
    exit 77
fi

if [ "$kind" = pluginval ] && ! command -v xvfb-run > /dev/null 2>&1; then
    echo "xvfb-run is not available (the editor tests need a display): skipped"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" "$work/logs" || exit 1

if [ -n "$master" ]; then
    mkdir -p "$work/firmware" "$work/home/.config/Vantrel" || exit 1
    cp "$master" "$work/firmware/w2sys.bin" && cp "$voice" "$work/firmware/wdv.sys" || exit 1
    printf '%s' "$work/firmware" > "$work/home/.config/Vantrel/firmware-folder.txt"
fi

if [ "$kind" = pluginval ]; then
    HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" \
        xvfb-run -a -s "-screen 0 2600x1400x24" \
        "$validator" --strictness-level 10 --validate-in-process \
        --output-dir "$work/logs" "$plugin"
else
    HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" \
        "$validator" -e "$plugin"
fi
status=$?

# Every instance takes its folder along when it goes.
left=$(find "$work/tmp" -mindepth 2 -maxdepth 2 2>/dev/null | wc -l)
if [ "$status" -eq 0 ] && [ "$left" -ne 0 ]; then
    echo "per-instance folders were left behind:"
    find "$work/tmp"
    exit 1
fi
exit $status
