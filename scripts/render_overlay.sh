#!/bin/sh
# Renders an overlay written with debugPath into a PNG, to look at it without
# a browser: scripts/render_overlay.sh OVERLAY.svg OUT.png
#
# The headless renderer only loads images that lie beside the document, while
# an overlay points at the preview wherever it is; so a copy of the overlay and
# of its preview are staged side by side first. Nothing else is changed.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 OVERLAY.svg OUT.png" >&2
    exit 2
fi
svg=$1
png=$2
if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "rsvg-convert is missing (Debian: apt-get install librsvg2-bin)" >&2
    exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

href=$(sed -n 's/.*<image href="file:\/\/\([^"]*\)".*/\1/p' "$svg" | head -n 1)
preview=$(printf '%s' "$href" |
    sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e 's/&amp;/\&/g')
if [ -n "$preview" ] && [ -f "$preview" ]; then
    cp "$preview" "$stage/preview"
else
    echo "preview not found, rendering without it: $preview" >&2
fi
sed 's|<image href="[^"]*"|<image href="preview"|' "$svg" >"$stage/overlay.svg"
rsvg-convert -o "$png" "$stage/overlay.svg"
