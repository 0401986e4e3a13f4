#!/usr/bin/python3
"""fsprobe video on the video-fragment image (tests/fixtures/videos.py):
with every sample switch on, each video comes back byte for byte under its
date name, the one cut inside a frame differs only inside that frame and
decodes to as many frames, ffmpeg's default MP4 gives no wrong video, and
the photos come back whole.

usage: video-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 77 when the image is missing."""

import csv
import hashlib
import os
import shutil
import subprocess
import sys

fsprobe, fixtures, work = sys.argv[1:4]
image = os.path.join(fixtures, "videos.img")
manifest = os.path.join(fixtures, "videos.manifest.tsv")
if not os.path.exists(image) or not os.path.exists(manifest):
    print("video-fixture: no videos.img (build the fixture images)", file=sys.stderr)
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
out = os.path.join(work, "out")
env = dict(os.environ, TZ="UTC")
cmd = [fsprobe, "video", image, "--out", out]
for key in ("VideoSampleSize", "VideoSample01", "VideoSample02", "VideoSample20"):
    cmd += ["--cfg", f"{key}=1"]
cmd += ["--cfg", "LocalName=XMP4Recovery"]
p = subprocess.run(cmd, env=env, capture_output=True, text=True)
if p.returncode != 0:
    sys.exit(f"fsprobe video failed ({p.returncode}): {p.stderr}")
lines = p.stdout.splitlines()
assert lines[0].split("\t") == ["id", "type", "size", "ctime", "skip", "pieces", "name"], lines[0]
found = {}
for line in lines[1:]:
    cols = line.split("\t")
    found[cols[6]] = cols


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def original(row):
    """The file's bytes from the image through the manifest's pieces."""
    runs = [tuple(int(v) for v in r.split(":")) for r in row["fragments"].split(",")] if row["fragments"] \
        else [(int(row["first_lba"]), -(-int(row["size"]) // 512))]
    data = b""
    with open(image, "rb") as f:
        for lba, n in runs:
            f.seek(lba * 512)
            data += f.read(n * 512)
    return data[:int(row["size"])]


def frame_positions(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos",
                        "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    return [int(v) for v in r.stdout.split()]


def frames(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    return r.stdout.strip()


rows = list(csv.DictReader(open(manifest), delimiter="\t"))
failures = []
for row in rows:
    path, lba = row["path"], int(row["first_lba"])
    if path.startswith("photo."):
        # Named by LBA and the type the validator settled on.
        name = next((n for n in found if n.startswith(f"0x{lba:x}.")), f"0x{lba:x}.?")
    else:
        name = f"2024-03-02_1415_{lba & 0xFFFF:X}.mp4"
    got = os.path.join(out, name)
    if path.startswith("plain-"):
        # No source sees its samples: no video, never a wrong one.
        if name in found and digest(got) != row["sha256"]:
            failures.append(f"{path}: a wrong video {name}")
        continue
    if name not in found:
        failures.append(f"{path}: no {name}")
        continue
    if path == "avc-aud-cutmid.mp4":
        # Cut inside a frame: only bytes of that frame may differ, and the
        # video decodes to as many frames.
        a, b = open(got, "rb").read(), original(row)
        with open(os.path.join(work, "original.mp4"), "wb") as fh:
            fh.write(b)
        pos = frame_positions(os.path.join(work, "original.mp4"))
        lo, hi = pos[25], pos[26]
        diff = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
        if len(a) != len(b) or (diff and (diff[0] < lo or diff[-1] >= hi)):
            failures.append(f"{path}: bytes differ outside the cut frame {lo}-{hi}: "
                            f"{diff[:1]}..{diff[-1:]}, sizes {len(a)} {len(b)}")
        if frames(got) != frames(os.path.join(work, "original.mp4")):
            failures.append(f"{path}: {frames(got)} frames decoded, not {frames(os.path.join(work, 'original.mp4'))}")
        continue
    if digest(got) != row["sha256"]:
        failures.append(f"{path}: {name} differs (pieces {found[name][5]}, manifest {row['fragments']})")
    elif found[name][3] != "2024-03-02 14:15:00" and not path.startswith("photo."):
        failures.append(f"{path}: creation time {found[name][3]}")
for f in failures:
    print(f, file=sys.stderr)
print(p.stdout)
sys.exit(1 if failures else 0)
