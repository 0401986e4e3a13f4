#!/usr/bin/env bash
# Builds the benchmark's NTFS image: FILES small files in folders of 1000,
# some of them deleted again, and forty folders of 10 to 30 files, on a
# 4 KiB-cluster volume at LBA 2048.
# Needs root and FUSE (an ntfs-3g mount of the image file).
# Usage: make-image.sh IMAGE [FILES]
set -euo pipefail
image=$1
files=${2:-200000}
mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT

rm -f "$image" "$image.part"
truncate -s 4G "$image.part"
mkntfs -F -q -f -H 255 -S 63 -p 2048 -c 4096 -L Bench "$image.part" >/dev/null
ntfs-3g -o big_writes "$image.part" "$mnt"
python3 - "$mnt" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
payload = bytes(range(256)) * 8
for d in range((total + 999) // 1000):
    folder = os.path.join(root, "d%04d" % d)
    os.mkdir(folder)
    for i in range(min(1000, total - d * 1000)):
        with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
            f.write(payload[: (i * 37) % 2048])
# Forty small folders of 10 to 30 files beside the big ones, as photo
# albums and download folders are: each folder's index is one INDX block.
for a in range(40):
    folder = os.path.join(root, "album%02d" % a)
    os.mkdir(folder)
    for i in range(10 + a % 21):
        with open(os.path.join(folder, "img%03d.jpg" % i), "wb") as f:
            f.write(payload * (1 + (a + i) % 7))
# Delete every tenth file so the walk meets deleted records too.
for d in range(0, (total + 999) // 1000):
    folder = os.path.join(root, "d%04d" % d)
    for i in range(0, min(1000, total - d * 1000), 10):
        os.unlink(os.path.join(folder, "f%05d.bin" % i))
PY
umount "$mnt"
# The volume at LBA 2048 of the image, as on a partitioned disk.
dd if="$image.part" of="$image" bs=1M seek=1 conv=sparse status=none
rm -f "$image.part"
