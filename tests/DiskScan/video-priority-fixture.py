#!/usr/bin/python3
"""fsprobe video with a priority range gives the files and bytes it gives
without one: the range changes the reading order only. A table of ranges on
the video-fragment image (MP4/MOV and photos, several across chunk edges)
and on the MTS image, whole chunks and single sectors at the edges of
chunks that videos cross.

usage: video-priority-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 77 when an image is missing."""

import hashlib
import os
import shutil
import subprocess
import sys

fsprobe, fixtures, work = sys.argv[1:4]
CHUNK = 16384
SAMPLES = []
for key in ("VideoSampleSize", "VideoSample01", "VideoSample02", "VideoSample20"):
    SAMPLES += ["--cfg", f"{key}=1"]
CASES = [
    # image, options, ranges (LBA:COUNT)
    ("videos.img", SAMPLES + ["--cfg", "LocalName=XMP4Recovery"],
     [f"{CHUNK}:{CHUNK}", f"{2 * CHUNK}:{CHUNK}", f"{3 * CHUNK}:{CHUNK}", f"{CHUNK}:{2 * CHUNK}",
      f"{2 * CHUNK}:1", f"{3 * CHUNK - 1}:2", "40000:20000", f"{9 * CHUNK}:{CHUNK}"]),
    ("mts.img", ["--mts"],
     [f"{CHUNK}:{CHUNK}", f"{3 * CHUNK}:{CHUNK}", f"{4 * CHUNK}:{CHUNK}", f"{6 * CHUNK}:1",
      f"{7 * CHUNK - 1}:1"]),
]
for image, _, _ in CASES:
    if not os.path.exists(os.path.join(fixtures, image)):
        print(f"video-priority-fixture: no {image} (build the fixture images)", file=sys.stderr)
        sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, TZ="UTC")


def scan(image, options, extra):
    """The files fsprobe video writes, name -> sha256."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    p = subprocess.run([fsprobe, "video", os.path.join(fixtures, image), "--out", out] + options + extra,
                       env=env, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"fsprobe video {image} {extra} failed ({p.returncode}): {p.stderr}")
    return {n: hashlib.sha256(open(os.path.join(out, n), "rb").read()).hexdigest() for n in os.listdir(out)}


failures = []
for image, options, ranges in CASES:
    want = scan(image, options, [])
    if len(want) < 5:
        failures.append(f"{image}: only {len(want)} files without a priority range")
    for r in ranges:
        got = scan(image, options, ["--priority", r])
        lost = sorted(set(want) - set(got))
        extra = sorted(set(got) - set(want))
        changed = sorted(n for n in set(want) & set(got) if want[n] != got[n])
        if lost or extra or changed:
            failures.append(f"{image} --priority {r}: lost {lost}, new {extra}, other bytes {changed}")
for f in failures:
    print(f, file=sys.stderr)
sys.exit(1 if failures else 0)
