#!/bin/sh
# check-vst3-has-no-application.sh <VST3 bundle> <standalone program>
# The application object belongs to the standalone program only: the VST3 plug-in's library must
# hold none of its symbols, while the program holds them (which shows that the symbols are there
# to be seen, so that an empty search means something). Exit 77 (skipped) without nm.

bundle="$1"
program="$2"

. "$(dirname "$0")/../vst3-library.sh"

pattern='juce_CreateApplication|WaveStandaloneApplication|StandaloneFilterWindow|StandalonePluginHolder|wave::standalone::'

found=$(nm -C "$program" | grep -E -c "$pattern")
for name in juce_CreateApplication WaveStandaloneApplication StandaloneFilterWindow; do
    if ! nm -C "$program" | grep -q "$name"; then
        echo "the standalone program shows no $name: the check cannot see symbols"
        exit 1
    fi
done

if nm -C "$library" | grep -E "$pattern"; then
    echo "the VST3 library $library holds the standalone application (above)"
    exit 1
fi
echo "the program holds $found application symbols; the VST3 library none"
