#!/usr/bin/python3
"""fsprobe video on video-patterns.img (tests/fixtures/video-patterns.py):
the file whose samples start with the words 0x20/0x24/0x28 comes back byte
for byte, in its pieces, through "VideoSample20" alone; the padded sample
chain through "VideoSampleSize" in the editions 4 ("104") and 18, and not in
16; with every source off neither comes back.

usage: video-pattern-check.py FSPROBE FOLDER WORK_DIR
Exit 77 when the image is missing."""

import csv
import hashlib
import os
import shutil
import subprocess
import sys

fsprobe, folder, work = sys.argv[1:4]
image = os.path.join(folder, "video-patterns.img")
manifest = os.path.join(folder, "video-patterns.manifest.tsv")
if not os.path.exists(image) or not os.path.exists(manifest):
    print("video-pattern-check: no video-patterns.img", file=sys.stderr)
    sys.exit(77)
rows = {r["path"]: r for r in csv.DictReader(open(manifest), delimiter="\t")}


def name_of(row):
    first = int(row["fragments"].split(":")[0])
    return f"2024-03-02_1415_{first & 0xFFFF:X}.mp4"


# (settings, the files that must come back whole, the files that must not come back)
CASES = [
    (["VideoSample20=1"], ["pattern20.mp4"], []),
    ([], [], ["pattern20.mp4", "padded.mp4"]),
    (["VideoSampleSize=1", "Key=104"], ["padded.mp4"], []),
    (["VideoSampleSize=1", "Key=18"], ["padded.mp4"], []),
    (["VideoSampleSize=1", "Key=16"], [], ["padded.mp4"]),
]
failures = []
for settings, whole, absent in CASES:
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    cmd = [fsprobe, "video", image, "--out", out, "--cfg", "LocalName=XMP4Recovery"]
    for s in settings:
        cmd += ["--cfg", s]
    p = subprocess.run(cmd, env=dict(os.environ, TZ="UTC"), capture_output=True, text=True)
    where = " ".join(settings) or "all off"
    if p.returncode != 0:
        failures.append(f"{where}: fsprobe video exited {p.returncode}: {p.stderr[-300:]}")
        continue
    found = {cols[6]: cols for cols in (line.split("\t") for line in p.stdout.splitlines()[1:])}
    for path in whole:
        row, name = rows[path], name_of(rows[path])
        if name not in found:
            failures.append(f"{where}: {path} not found as {name}")
            continue
        got = hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest()
        if got != row["sha256"]:
            failures.append(f"{where}: {path} differs (pieces {found[name][5]}, laid {row['fragments']})")
        elif found[name][5] != row["fragments"]:
            failures.append(f"{where}: {path} pieces {found[name][5]}, laid {row['fragments']}")
    for path in absent:
        if name_of(rows[path]) in found:
            failures.append(f"{where}: {path} came back")
for line in failures:
    print(line, file=sys.stderr)
sys.exit(1 if failures else 0)
