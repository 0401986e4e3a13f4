#!/usr/bin/env bash
# Builds the model benchmark's NTFS image: FILES files in folders of 1000,
# with the extensions of photos, documents, videos, music and others, their
# creation and modification times spread over twenty years, every tenth one
# deleted again; a 4 KiB-cluster volume at LBA 2048. Needs root and FUSE
# (an ntfs-3g mount of the image file).
# Usage: make-image.sh IMAGE [FILES]
set -euo pipefail
image=$1
files=${2:-200000}
mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT

rm -f "$image" "$image.part"
truncate -s 4G "$image.part"
mkntfs -F -q -f -H 255 -S 63 -p 2048 -c 4096 -L Bench "$image.part" >/dev/null 2>&1
ntfs-3g -o big_writes "$image.part" "$mnt"
python3 - "$mnt" "$files" <<'PY'
import os, struct, sys
root, total = sys.argv[1], int(sys.argv[2])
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
for d in range((total + 999) // 1000):
    folder = os.path.join(root, "d%04d" % d)
    os.mkdir(folder)
    for i in range(min(1000, total - d * 1000)):
        path = os.path.join(folder, kinds[i % len(kinds)] % (d * 1000 + i))
        with open(path, "wb") as f:
            f.write(payload[: (i * 37) % 2048])
        created = start + rand() % span
        modified = created if rand() % 4 else start + rand() % span
        os.utime(path, (modified, modified))
        try:  # ntfs-3g sets the creation time through this attribute
            os.setxattr(path, "system.ntfs_crtime", struct.pack("<Q", (created + 11644473600) * 10000000))
        except OSError:
            pass
for d in range(0, (total + 999) // 1000):
    folder = os.path.join(root, "d%04d" % d)
    for i in range(0, min(1000, total - d * 1000), 10):
        os.unlink(os.path.join(folder, kinds[i % len(kinds)] % (d * 1000 + i)))
PY
umount "$mnt"
# The volume at LBA 2048 of the image, as on a partitioned disk.
dd if="$image.part" of="$image" bs=1M seek=1 conv=sparse status=none
rm -f "$image.part"
