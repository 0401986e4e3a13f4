#!/usr/bin/env bash
# Makes the preview benchmark's pictures in DIR: eight JPEGs of 4000 x 3000
# as cameras save them (smooth gradients with noise, quality 92, EXIF-free)
# and two DNGs of 4000 x 3000 16-bit raw data, one with a 1024 x 768 RGB
# preview and one of raw data only. The benchmark repeats them to 200
# JPEGs and 20 DNGs. Skips what is there already.
# Usage: make-files.sh DIR
set -euo pipefail
dir=$1
fixtures=$(cd "$(dirname "$0")/../../tests/fixtures" && pwd)
mkdir -p "$dir"
colours=(navy-gold red-blue teal-orange green-yellow white-purple gray90-black pink-navy orange-black)
for i in "${!colours[@]}"; do
  f=$dir/photo$i.jpg
  [ -s "$f" ] && continue
  convert -size 4000x3000 "gradient:${colours[$i]}" -seed "$i" -attenuate 0.4 +noise Gaussian \
    -quality 92 "$f.tmp.jpg"
  mv "$f.tmp.jpg" "$f"
done
for kind in preview raw; do
  f=$dir/camera-$kind.dng
  [ -s "$f" ] && continue
  if [ "$kind" = preview ]; then size=(1024 768); else size=(0 0); fi
  /usr/bin/python3 "$fixtures/dng.py" "$f.tmp" 4000 3000 "${size[@]}" 12 64
  mv "$f.tmp" "$f"
done
