#!/usr/bin/python3
"""fsprobe video past 4 GiB: videos of the video-fragment image
(tests/fixtures/videos.py) laid again, in the same pieces, on a sparse image
around byte 2^32 (LBA 0x800000), among seeded random filler: one whole file
across the boundary, one in 3 pieces on both sides of it, one in 2 pieces
past it and one whose moov lies apart past it. Each comes back byte for byte
under the name of its first LBA, with the pieces where they were laid.

usage: video-far-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 77 when the video image is missing."""

import csv
import hashlib
import os
import random
import shutil
import subprocess
import sys

SECTOR = 512
BOUNDARY = (1 << 32) // SECTOR
fsprobe, fixtures, work = sys.argv[1:4]
source = os.path.join(fixtures, "videos.img")
manifest = os.path.join(fixtures, "videos.manifest.tsv")
if not os.path.exists(source) or not os.path.exists(manifest):
    print("video-far-fixture: no videos.img (build the fixture images)", file=sys.stderr)
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
rows = {r["path"]: r for r in csv.DictReader(open(manifest), delimiter="\t")}


def pieces_of(row):
    """The file's bytes cut where the manifest's pieces end."""
    runs = [tuple(int(v) for v in r.split(":")) for r in row["fragments"].split(",")] if row["fragments"] \
        else [(int(row["first_lba"]), -(-int(row["size"]) // SECTOR))]
    left, out = int(row["size"]), []
    with open(source, "rb") as f:
        for lba, n in runs:
            f.seek(lba * SECTOR)
            out.append(f.read(min(left, n * SECTOR)))
            left -= len(out[-1])
    return out


# name -> the LBA of each piece, relative to the 4 GiB boundary.
LAYOUT = {
    "avc-aud-last.mp4": [-200],                 # whole, across the boundary
    "chain.mov": [-3000, 2500, 9000],            # before it, then past it
    "avc-aud-fast.mp4": [20011, 30007],          # both pieces past it
    "mp4v.mov": [40003, 60001],                  # data, then its moov apart
}
image = os.path.join(work, "far.img")
first, last = BOUNDARY - 8192, BOUNDARY + 70000
rng = random.Random(20240302)
expected = {}
with open(image, "wb") as f:
    f.truncate((BOUNDARY + 131072) * SECTOR)
    f.seek(first * SECTOR)
    f.write(rng.randbytes((last - first) * SECTOR))
    for path, starts in LAYOUT.items():
        row = rows[path]
        parts = pieces_of(row)
        assert len(parts) == len(starts), (path, len(parts))
        lbas = [BOUNDARY + s for s in starts]
        for lba, blob in zip(lbas, parts):
            f.seek(lba * SECTOR)
            f.write(blob)
        pieces = ",".join(f"{lba}:{-(-len(blob) // SECTOR)}" for lba, blob in zip(lbas, parts))
        expected[f"2024-03-02_1415_{lbas[0] & 0xFFFF:X}.mp4"] = (path, row["sha256"], pieces)

out = os.path.join(work, "out")
cmd = [fsprobe, "video", image, "--out", out]
for key in ("VideoSampleSize", "VideoSample01", "VideoSample02", "VideoSample20"):
    cmd += ["--cfg", f"{key}=1"]
cmd += ["--cfg", "LocalName=XMP4Recovery"]
try:
    p = subprocess.run(cmd, env=dict(os.environ, TZ="UTC"), capture_output=True, text=True)
finally:
    os.remove(image)  # sparse, but 4 GiB long
if p.returncode != 0:
    sys.exit(f"fsprobe video failed ({p.returncode}): {p.stderr}")
found = {cols[6]: cols for cols in (line.split("\t") for line in p.stdout.splitlines()[1:])}
failures = []
for name, (path, sha, pieces) in expected.items():
    if name not in found:
        failures.append(f"{path}: no {name}")
        continue
    got = hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest()
    if got != sha:
        failures.append(f"{path}: {name} differs (pieces {found[name][5]}, laid {pieces})")
    elif found[name][5] != pieces:
        failures.append(f"{path}: pieces {found[name][5]}, laid {pieces}")
for name in set(found) - set(expected):
    if not name.startswith("0x"):
        failures.append(f"an unexpected video {name}")
for line in failures:
    print(line, file=sys.stderr)
print(p.stdout)
sys.exit(1 if failures else 0)
