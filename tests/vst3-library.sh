# Sourced by the checks that read the symbols of the built VST3 plug-in (check-*.sh), once they
# have set `bundle` to the VST3 bundle: without nm the check is skipped (exit 77); otherwise
# `library` is the plug-in's library inside the bundle, and a bundle without one fails the check.

if ! command -v nm > /dev/null 2>&1; then
    echo "nm is not available: skipped"
    exit 77
fi

library=$(find "$bundle" -name '*.so' | head -n 1)
if [ -z "$library" ]; then
    echo "no library in $bundle"
    exit 1
fi
