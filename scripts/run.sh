#!/usr/bin/env bash
# Sets up the machine, builds the plug-in and the standalone program (Release) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target Vantrel_Standalone Vantrel_VST3
exec build/Vantrel_artefacts/Release/Standalone/Vantrel
