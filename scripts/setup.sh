#!/usr/bin/env bash
# Installs every Debian package that building Vantrel and running its tests needs.
# Safe to run again: apt-get skips what is already there. Runs as root, or through sudo.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    # Applies the build's own patches to copies of the framework's modules (cmake/juce-patches).
    patch
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    binutils-m68k-linux-gnu
    dosfstools mtools
    # A virtual display for the tests that start the standalone program, and xdotool to find
    # and click its window there.
    xvfb xauth xdotool
    # valgrind's memcheck watches a host's render (tests/memcheck, scripts/memcheck.sh).
    valgrind
    # What JUCE's audio, GUI and plug-in modules compile and link against on Linux.
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libgl1-mesa-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
