#!/bin/sh
# Makes the program's Windows icon from its drawing, reproducibly: the SVG
# drawn to PNG at each size Windows asks for (rsvg-convert, Debian's
# librsvg2-bin), packed into one .ico (icotool, Debian's icoutils).
#
#   make_icon.sh SVG ICO
set -eu
svg=$1 ico=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" -o "$stage/$size.png" "$svg"
done
icotool -c -o "$ico" "$stage/16.png" "$stage/24.png" "$stage/32.png" \
  "$stage/48.png" "$stage/64.png" -r "$stage/256.png"
