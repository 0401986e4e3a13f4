#!/usr/bin/env bash
# Makes the preview benchmark's pictures in DIR: eight JPEGs of 4000 x 3000
# as cameras save them (smooth gradients with noise, quality 92, EXIF-free)
# and two DNGs of 4000 x 3000 16-bit raw data, one with a 1024 x 768 RGB
# preview and one of raw data only. The benchmark repeats them to 200
# JPEGs and 20 DNGs. Skips what is there already.
# Usage: make-files.sh DIR
set -euo pipefail
dir=$1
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
  /usr/bin/python3 - "$f.tmp" "$kind" <<'PY'
import sys, numpy, tifffile
path, with_preview = sys.argv[1], sys.argv[2] == "preview"
h, w = 3000, 4000
rng = numpy.random.default_rng(7)
y, x = numpy.mgrid[0:h, 0:w]
planes = [(x * 4095 // w), (y * 4095 // h), (4095 - x * 4095 // w)]
raw = numpy.zeros((h, w), numpy.uint16)
raw[0::2, 0::2] = planes[0][0::2, 0::2]
raw[0::2, 1::2] = planes[1][0::2, 1::2]
raw[1::2, 0::2] = planes[1][1::2, 0::2]
raw[1::2, 1::2] = planes[2][1::2, 1::2]
raw = (raw + rng.integers(0, 64, raw.shape)).astype(numpy.uint16)
preview = numpy.zeros((768, 1024, 3), numpy.uint8)
preview[..., 0] = numpy.linspace(0, 255, 1024, dtype=numpy.uint8)[None, :]
preview[..., 1] = numpy.linspace(0, 255, 768, dtype=numpy.uint8)[:, None]
preview[..., 2] = 255 - preview[..., 0]
main = [(50706, 'B', 4, (1, 4, 0, 0), True), (50708, 's', 0, 'Bench Camera', True),
        (271, 's', 0, 'Bench', True), (272, 's', 0, 'Camera', True),
        (50721, '2i', 9, (1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1), True),
        (50728, '2I', 3, (1, 1, 1, 1, 1, 1), True)]
cfa = [(33421, 'H', 2, (2, 2), True), (33422, 'B', 4, (0, 1, 1, 2), True),
       (50710, 'B', 3, (0, 1, 2), True), (50717, 'I', 1, (4095,), True), (50714, 'H', 1, (0,), True)]
with tifffile.TiffWriter(path) as t:
    if with_preview:
        t.write(preview, photometric='rgb', subfiletype=1, subifds=1, extratags=main)
        t.write(raw, photometric=32803, subfiletype=0, extratags=cfa)
    else:
        t.write(raw, photometric=32803, subfiletype=0, extratags=main + cfa)
PY
  mv "$f.tmp" "$f"
done
