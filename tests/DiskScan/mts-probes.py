#!/usr/bin/python3
"""fsprobe video --mts on an 80 GiB sparse image, big enough for the
scan's 1 GiB probe chunks: recordings of the camera-stream image laid
across probe marks come back whole, although each mark's chunk is read
long before the chunks around it. One crosses its mark with most of it
before, one with only 100 KiB before (shorter than a window: taken up at
the data's end), one with only 100 KiB after (taken up at the probe
chunk's start).

usage: mts-probes.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 77 when the camera-stream image is missing."""

import csv
import hashlib
import os
import shutil
import subprocess
import sys

fsprobe, fixtures, work = sys.argv[1:4]
image = os.path.join(fixtures, "mts.img")
manifest = os.path.join(fixtures, "mts.manifest.tsv")
if not os.path.exists(image) or not os.path.exists(manifest):
    print("mts-probes: no mts.img (build the fixture images)", file=sys.stderr)
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
GiB = 1 << 30
rows = {r["path"]: r for r in csv.DictReader(open(manifest), delimiter="\t")}


def original(row):
    runs = [tuple(int(v) for v in p.split(":")) for p in row["fragments"].split(",")] if row["fragments"] \
        else [(int(row["first_lba"]), -(-int(row["size"]) // 512))]
    data = b""
    with open(image, "rb") as f:
        for lba, n in runs:
            f.seek(lba * 512)
            data += f.read(n * 512)
    return data[:int(row["size"])]


# (recording, byte offset on the image: sector-aligned)
places = [
    ("whole.m2ts", 3 * GiB - 1536 * 1024),
    ("long.m2ts", 17 * GiB - 100 * 1024),
    ("three.m2ts", 41 * GiB - len(original(rows["three.m2ts"])) // 512 * 512 + 100 * 1024),
]
big = os.path.join(work, "big.img")
with open(big, "wb") as f:
    f.truncate(80 * GiB)
    for name, at in places:
        f.seek(at)
        f.write(original(rows[name]))
out = os.path.join(work, "out")
p = subprocess.run([fsprobe, "video", big, "--mts", "--out", out], capture_output=True, text=True)
failures = []
if p.returncode != 0:
    failures.append(f"fsprobe video --mts failed ({p.returncode}): {p.stderr}")
else:
    names = [line.split("\t")[6] for line in p.stdout.splitlines()[1:]]
    want = {f"0x{at // 512:X}.mts": rows[name]["sha256"] for name, at in places}
    if sorted(names) != sorted(want):
        failures.append(f"files {names}, not {sorted(want)}")
    for name, digest in want.items():
        path = os.path.join(out, name)
        if os.path.exists(path) and hashlib.sha256(open(path, "rb").read()).hexdigest() != digest:
            failures.append(f"{name} differs")
os.remove(big)
for f in failures:
    print(f, file=sys.stderr)
print(p.stdout)
sys.exit(1 if failures else 0)
