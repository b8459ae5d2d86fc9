#!/usr/bin/env bash
# Draws the application icon (a phone beside a monitor on a teal tile) and
# writes the icon set under config/icons. Run by hand when the design changes;
# the results are committed. Needs ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")/../config/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The design at 1024 × 1024; every size is scaled down from it.
convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#1fa39a-#0d5d73' \
     \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 32,32 992,992 200,200' \) \
     -compose DstIn -composite \) -compose Over -composite \
  -fill '#f4fbfa' -draw 'roundrectangle 170,250 720,640 40,40' \
  -fill '#0d5d73' -draw 'rectangle 210,290 680,600' \
  -fill '#f4fbfa' -draw 'rectangle 405,640 485,730' \
  -fill '#f4fbfa' -draw 'roundrectangle 300,720 590,770 20,20' \
  -fill '#ffc94a' -draw 'roundrectangle 600,380 860,840 40,40' \
  -fill '#0d5d73' -draw 'rectangle 630,430 830,760' \
  -fill '#0d5d73' -draw 'circle 730,800 730,815' \
  -fill '#ffc94a' -draw 'polygon 380,400 500,400 500,360 580,445 500,530 500,490 380,490' \
  "$work/master.png"

for size in 16 24 32 48 64 128 256; do
  convert "$work/master.png" -filter Lanczos -resize ${size}x${size} -strip "PNG32:$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" icon.ico
convert "$work/master.png" -resize 512x512 -strip "PNG32:$work/512.png"

# ImageMagick writes no Apple icon set; its format is a header and PNG blocks.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
blocks = b""
for kind, size in ((b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
    png = open(f"{work}/{size}.png", "rb").read()
    blocks += kind + struct.pack(">I", 8 + len(png)) + png
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(blocks)) + blocks)
PY
echo "icons written to $(pwd)"
