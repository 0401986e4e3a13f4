#!/usr/bin/python3
"""Builds the photo-card benchmark's image: a nearly full FAT32 camera card
as a camera leaves it.

  card.img    about 440 MiB, MBR with one FAT32 partition (mkfs.vfat,
              4 KiB clusters) at LBA 8192, sized so that the 300 ImageMagick
              photos of 0.8-2 MB (IMG_0001 to IMG_0300) written through
              mtools into DCIM/100CAMRA/ leave 1 MiB free;
              every third was deleted (IMG_0003, IMG_0006, ...), then 50 new
              ones (IMG_0301 to IMG_0350) were written, which fit only into
              the holes the deleted ones left, so they are fragmented
  photos.tsv  name, size, sha256, state (live or deleted) of every photo
              ever written to the card

Deterministic (fixed seeds). Needs ImageMagick, mtools, mkfs.vfat and
sfdisk; takes a few minutes (the photos are kept in WORK/photos and made
only once). Usage: make-card.py WORK"""

import hashlib
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MiB = 1024 * 1024
PART_LBA = 8192
CLUSTER = 4096
SLACK = 1 * MiB  # free after the first 300 photos
PHOTOS, NEW = 300, 50


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def make_photos(folder):
    os.makedirs(folder, exist_ok=True)
    bases = []
    for seed in range(1, 7):
        base = os.path.join(folder, f"base{seed}.png")
        if not os.path.exists(base):
            run(["convert", "-size", "2592x1944", "-seed", str(seed), "plasma:fractal", base + ".tmp.png"])
            os.rename(base + ".tmp.png", base)
        bases.append(base)

    def one(k):
        out = os.path.join(folder, f"IMG_{k:04d}.JPG")
        if os.path.exists(out):
            return
        quality = 89 + (k * 7) % 8
        roll = f"+{(k * 211) % 2592}+{(k * 97) % 1944}"
        run(["convert", bases[k % len(bases)], "-roll", roll, "-sampling-factor", "2x2", "-quality", str(quality),
             "-set", "comment", f"photo {k}", out + ".tmp.jpg"])
        os.rename(out + ".tmp.jpg", out)

    with ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(one, range(1, PHOTOS + NEW + 1)))


def main():
    work = sys.argv[1]
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "card.img")
    table = os.path.join(work, "photos.tsv")
    if os.path.exists(image) and os.path.exists(table):
        return 0
    photos = os.path.join(work, "photos")
    make_photos(photos)
    tmp = image + ".tmp"
    names = [f"IMG_{k:04d}.JPG" for k in range(1, PHOTOS + NEW + 1)]
    # The data area the first photos fill, their folders' clusters, the FATs
    # (4 bytes a cluster, two copies) and the reserved sectors.
    data = sum(-(-os.path.getsize(os.path.join(photos, n)) // CLUSTER) * CLUSTER for n in names[:PHOTOS])
    data += 8 * CLUSTER + SLACK
    part_bytes = data + 2 * (data // CLUSTER * 4 + CLUSTER) + 32 * 512
    part_bytes = -(-part_bytes // MiB) * MiB
    card_bytes = PART_LBA * 512 + part_bytes
    with open(tmp, "wb") as f:
        f.truncate(card_bytes)
    run(["sfdisk", "-q", tmp], input=f"{PART_LBA},,c\n".encode())
    run(["mkfs.vfat", "-F", "32", "-s", "8", "-n", "CAMERA", "--offset", str(PART_LBA), tmp,
         str(part_bytes // 1024)], stdout=subprocess.DEVNULL)
    spec = f"{tmp}@@{PART_LBA * 512}"
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC", SOURCE_DATE_EPOCH="1709388900")
    run(["mmd", "-i", spec, "::/DCIM", "::/DCIM/100CAMRA"], env=env)
    # One mcopy per photo, as a camera writes one file at a time.
    for name in names[:PHOTOS]:
        run(["mcopy", "-i", spec, os.path.join(photos, name), "::/DCIM/100CAMRA/"], env=env)
    deleted = names[2:PHOTOS:3]
    for name in deleted:
        run(["mdel", "-i", spec, "::/DCIM/100CAMRA/" + name], env=env)
    for name in names[PHOTOS:]:
        run(["mcopy", "-i", spec, os.path.join(photos, name), "::/DCIM/100CAMRA/"], env=env)
    with open(table + ".tmp", "w") as f:
        f.write("name\tsize\tsha256\tstate\n")
        for name in names:
            blob = open(os.path.join(photos, name), "rb").read()
            state = "deleted" if name in deleted else "live"
            f.write(f"{name}\t{len(blob)}\t{hashlib.sha256(blob).hexdigest()}\t{state}\n")
    os.rename(tmp, image)
    os.rename(table + ".tmp", table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
