#!/usr/bin/env bash
# Builds the model benchmark's NTFS image: FILES files in folders of 1000,
# with the extensions of photos, documents, videos, music and others, their
# creation and modification times spread over twenty years, every tenth one
# deleted again; a 4 KiB-cluster volume at LBA 2048. Needs root and FUSE
# (an ntfs-3g mount of the image file).
# LAYOUT "views" (bench/views) puts the first half of the files in one folder
# "big" and the rest five to a folder in tree/bNNN/lNN, a hundred leaves to a
# branch (20,000 folders for 200,000 files).
# Usage: make-image.sh IMAGE [FILES] [LAYOUT]
set -euo pipefail
image=$1
files=${2:-200000}
layout=${3:-folders}
mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT

rm -f "$image" "$image.part"
truncate -s 4G "$image.part"
mkntfs -F -q -f -H 255 -S 63 -p 2048 -c 4096 -L Bench "$image.part" >/dev/null 2>&1
ntfs-3g -o big_writes "$image.part" "$mnt"
python3 - "$mnt" "$files" "$layout" <<'PY'
import os, struct, sys
root, total, layout = sys.argv[1], int(sys.argv[2]), sys.argv[3]
payload = bytes(range(256)) * 8
kinds = ["IMG_%05d.jpg", "DSC_%05d.JPG", "report %05d.docx", "clip%05d.mp4", "notes%05d.txt",
         "song%05d.mp3", "data%05d.bin", "scan%05d.pdf"]
rng = 0x9E3779B97F4A7C15
def rand():
    global rng
    rng ^= (rng << 13) & 0xFFFFFFFFFFFFFFFF
    rng ^= rng >> 7
    rng ^= (rng << 17) & 0xFFFFFFFFFFFFFFFF
    return rng >> 11
start, span = 1104537600, 20 * 365 * 86400   # 2005-01-01, twenty years
def folder_of(k):
    if layout != "views":
        return os.path.join(root, "d%04d" % (k // 1000))
    half = total // 2
    if k < half:
        return os.path.join(root, "big")
    leaf = (k - half) // 5
    return os.path.join(root, "tree", "b%03d" % (leaf // 100), "l%02d" % (leaf % 100))
paths = []
for k in range(total):
    folder = folder_of(k)
    if not paths or os.path.dirname(paths[-1]) != folder:
        os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, kinds[k % len(kinds)] % k)
    paths.append(path)
    with open(path, "wb") as f:
        f.write(payload[: ((k % 1000) * 37) % 2048])
    created = start + rand() % span
    modified = created if rand() % 4 else start + rand() % span
    os.utime(path, (modified, modified))
    try:  # ntfs-3g sets the creation time through this attribute
        os.setxattr(path, "system.ntfs_crtime", struct.pack("<Q", (created + 11644473600) * 10000000))
    except OSError:
        pass
for k in range(0, total, 10):
    os.unlink(paths[k])
PY
umount "$mnt"
# The volume at LBA 2048 of the image, as on a partitioned disk.
dd if="$image.part" of="$image" bs=1M seek=1 conv=sparse status=none
rm -f "$image.part"
