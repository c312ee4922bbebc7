#!/bin/sh
# run-vst3-validator.sh <validator> <Vantrel.vst3> <work folder> [<master image> <voice image>]
# Runs the VST3 SDK's own conformance test on the built bundle in its extensive mode. As with
# pluginval, the plug-in sees a home and a temporary folder of its own under the work folder;
# given two firmware images, every instance boots them. Exit 77 (skipped) without the validator.

validator="$1"
plugin="$2"
work="$3"
master="$4"
voice="$5"

if [ -z "$validator" ] || [ ! -x "$validator" ]; then
    echo "the VST3 SDK validator is not available (set VANTREL_VST3_VALIDATOR): skipped"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/tmp" || exit 1

if [ -n "$master" ]; then
    mkdir -p "$work/firmware" "$work/home/.config/Qarvik/Vantrel" || exit 1
    cp "$master" "$work/firmware/w2sys.bin" && cp "$voice" "$work/firmware/wdv.sys" || exit 1
    printf '%s' "$work/firmware" > "$work/home/.config/Qarvik/Vantrel/firmware-folder.txt"
fi

HOME="$work/home" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home/.config" \
    "$validator" -e "$plugin"
status=$?

left=$(find "$work/tmp" -mindepth 2 -maxdepth 2 2>/dev/null | wc -l)
if [ "$status" -eq 0 ] && [ "$left" -ne 0 ]; then
    echo "per-instance folders were left behind:"
    find "$work/tmp"
    exit 1
fi
exit $status
