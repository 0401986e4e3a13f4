#!/usr/bin/python3
"""fsprobe video on the camera cards (tests/fixtures/cards.py): the card's
volume scanned with every sample switch on gives back each deleted video,
whose clusters exFAT interleaved with another's, byte for byte under its
date name.

usage: video-card-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 77 when the images are missing."""

import csv
import hashlib
import os
import shutil
import subprocess
import sys

fsprobe, fixtures, work = sys.argv[1:4]
CARDS = ["card-exfat-32k", "card-exfat-128k"]
if not all(os.path.exists(os.path.join(fixtures, c + ".manifest.tsv")) for c in CARDS):
    print("video-card-fixture: no card images (build the fixture images)", file=sys.stderr)
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
failures = []
for card in CARDS:
    image = os.path.join(fixtures, card + ".img")
    out = os.path.join(work, card)
    cmd = [fsprobe, "video", image, "--start", "0", "--out", out, "--cfg", "LocalName=XMP4Recovery"]
    for key in ("VideoSampleSize", "VideoSample01", "VideoSample02", "VideoSample20"):
        cmd += ["--cfg", f"{key}=1"]
    p = subprocess.run(cmd, env=dict(os.environ, TZ="UTC"), capture_output=True, text=True)
    print(p.stdout)
    if p.returncode != 0:
        failures.append(f"{card}: fsprobe video failed ({p.returncode}): {p.stderr}")
        continue
    found = {line.split("\t")[6]: line.split("\t") for line in p.stdout.splitlines()[1:]}
    for row in csv.DictReader(open(os.path.join(fixtures, card + ".manifest.tsv")), delimiter="\t"):
        if row["path"].endswith("/"):
            continue
        name = f"2024-03-02_1415_{int(row['first_lba']) & 0xFFFF:X}.mp4"
        if name not in found:
            failures.append(f"{card}: {row['path']}: no {name}")
            continue
        got = hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest()
        if got != row["sha256"]:
            failures.append(f"{card}: {row['path']}: {name} differs (pieces {found[name][5]}, "
                            f"on the card {row['fragments']})")
for f in failures:
    print(f, file=sys.stderr)
sys.exit(1 if failures else 0)
