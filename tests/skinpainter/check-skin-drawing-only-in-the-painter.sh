#!/bin/sh
# check-skin-drawing-only-in-the-painter.sh <VST3 bundle> <standalone program> <painter> <painter's file name>
# Panel skins are parsed for drawing and drawn only by the skin painter: the VST3 plug-in's
# library and the standalone program hold none of the painter's drawing code, while the painter
# holds it (so that an empty search means something), and a copy of the painter lies beside each
# of their binaries. Exit 77 (skipped) without nm.

bundle="$1"
program="$2"
painter="$3"
name="$4"

. "$(dirname "$0")/../vst3-library.sh"

pattern='wave::skin::(prepareSkin|rewriteForRenderer|buildSkin|drawSkin)'
if [ "$(nm -C "$painter" | grep -E -c "$pattern")" -lt 4 ]; then
    echo "the painter shows none of its drawing: the check cannot see symbols"
    exit 1
fi
for binary in "$library" "$program"; do
    if nm -C "$binary" | grep -E "$pattern"; then
        echo "$binary holds the painter's drawing code (above)"
        exit 1
    fi
    beside="$(dirname "$binary")/$name"
    if ! cmp -s "$beside" "$painter"; then
        echo "no current painter beside $binary (looked for $beside)"
        exit 1
    fi
done
echo "the painter's drawing is in the painter alone, and the painter lies beside both deliverables"
