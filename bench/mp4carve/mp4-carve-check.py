#!/usr/bin/python3
"""Carving MP4s out of a large image of random filler: 100 files made by
ffmpeg (its default MP4 settings; every fifth with the moov first), each at
a sector-aligned offset in 4 GiB of seeded random bytes, as video clips lie
on a camera card whose file system is gone. fsprobe carve must list and
write every one byte-exact.

Not run in CI (the image is 4 GiB and the carve takes minutes); the image
and the videos are made in WORK (default: a temporary folder) and kept when
WORK is given, so a second run reuses them.

Usage: mp4-carve-check.py FSPROBE [WORK] [--size GIB] [--videos N]
Exit 0 when every MP4 comes back whole, 1 otherwise."""

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

SECTOR = 512


def make_videos(folder, count):
    """count MP4s of 1 to 4 seconds, pictures and sound of their own."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(100)
    names = []
    for i in range(count):
        name = os.path.join(folder, f"clip{i:03d}.mp4")
        names.append(name)
        if os.path.exists(name):
            continue
        seconds = rng.randint(1, 4)
        size = rng.choice(["320x240", "480x270", "640x360"])
        flags = ["-movflags", "+faststart"] if i % 5 == 4 else []
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}",
                        "-f", "lavfi", "-i", f"sine=frequency={200 + 10 * i}:duration={seconds}",
                        "-vf", f"noise=alls={rng.randint(5, 40)}:allf=t", "-pix_fmt", "yuv420p",
                        "-bitexact"] + flags + [name], check=True)
    return names


def make_image(path, videos, gib):
    """The videos at random sector offsets (in order, apart) in seeded
    random filler. Returns [(lba, path)]."""
    total = gib << 30
    sizes = [os.path.getsize(v) for v in videos]
    rng = random.Random(4096)
    room = total // SECTOR - sum(-(-s // SECTOR) for s in sizes) - 2048
    cuts = sorted(rng.randrange(room) for _ in videos)
    placed, lba, used = [], 2048, 0
    for cut, video, size in zip(cuts, videos, sizes):
        lba = 2048 + cut + used
        placed.append((lba, video))
        used += -(-size // SECTOR)
    listing = path + ".json"
    if os.path.exists(path) and os.path.exists(listing):
        with open(listing) as f:
            if json.load(f) == [[l, os.path.basename(v)] for l, v in placed]:
                return placed
    filler = random.Random(2024)
    with open(path, "wb") as f:
        pos = 0
        for lba, video in placed + [(total // SECTOR, None)]:
            gap = lba * SECTOR - pos
            while gap > 0:
                n = min(gap, 64 << 20)
                f.write(filler.randbytes(n))
                gap -= n
            pos = lba * SECTOR
            if video:
                with open(video, "rb") as v:
                    blob = v.read()
                f.write(blob)
                pos += len(blob)
        f.truncate(total)
    with open(listing, "w") as f:
        json.dump([[l, os.path.basename(v)] for l, v in placed], f)
    return placed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fsprobe")
    ap.add_argument("work", nargs="?")
    ap.add_argument("--size", type=int, default=4, help="image size in GiB")
    ap.add_argument("--videos", type=int, default=100)
    a = ap.parse_args()
    tmp = None if a.work else tempfile.TemporaryDirectory()
    work = a.work or tmp.name
    os.makedirs(work, exist_ok=True)
    videos = make_videos(os.path.join(work, "videos"), a.videos)
    image = os.path.join(work, f"mp4-{a.size}g.img")
    placed = make_image(image, videos, a.size)
    out = os.path.join(work, "out")
    subprocess.run(["rm", "-rf", out], check=True)
    p = subprocess.run([a.fsprobe, "carve", image, "--out", out], capture_output=True, text=True)
    carved = {}
    for line in p.stdout.splitlines():
        f = line.split("\t")
        if len(f) == 6 and f[0].isdigit():
            carved[int(f[3])] = (int(f[1]), int(f[4]), f[5])
    bad = 0
    for lba, video in placed:
        blob = open(video, "rb").read()
        got = carved.get(lba)
        why = None
        if not got:
            why = "not listed"
        elif got[1] != len(blob):
            why = f"listed with {got[1]} bytes of {len(blob)}"
        else:
            path = os.path.join(out, got[2])
            data = open(path, "rb").read() if os.path.exists(path) else b""
            if hashlib.sha256(data).digest() != hashlib.sha256(blob).digest():
                why = "written bytes differ"
        if why:
            bad += 1
            print(f"{os.path.basename(video)} at LBA {lba}: {why}")
    print(f"{len(placed) - bad} of {len(placed)} MP4s carved byte-exact (fsprobe exit {p.returncode})")
    if p.returncode != 0:
        print(p.stderr[-2000:], file=sys.stderr)
    return 0 if bad == 0 and p.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
