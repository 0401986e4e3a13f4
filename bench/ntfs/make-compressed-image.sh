#!/usr/bin/env bash
# Builds the decompression benchmark's NTFS image: the same 256 MiB of text
# twice, once in a folder ntfs-3g compresses (LZNT1, 16-cluster units) and
# once stored plainly, on a 4 KiB-cluster volume made by mkntfs with its
# defaults. Needs root and FUSE (an ntfs-3g mount of the image file).
# Usage: make-compressed-image.sh IMAGE
set -euo pipefail
image=$1
mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT

rm -f "$image" "$image.part"
truncate -s 1G "$image.part"
mkntfs -F -Q -q -L Packed "$image.part" >/dev/null
ntfs-3g -o big_writes,compression "$image.part" "$mnt"
python3 - "$mnt" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
packed = os.path.join(root, "packed")
os.mkdir(packed)
name = "system.ntfs_attrib_be"
old = int.from_bytes(os.getxattr(packed, name), "big")
os.setxattr(packed, name, (old | 0x800).to_bytes(4, "big"))
block = bytearray()
n = 0
while len(block) < 1 << 20:
    block += b"%08d %s\n" % (n, hashlib.sha256(b"%d" % (n % 4096)).hexdigest().encode())
    n += 1
block = bytes(block[:1 << 20])
for path in (os.path.join(packed, "text.txt"), os.path.join(root, "text.txt")):
    with open(path, "wb") as f:
        for i in range(256):
            f.write(block)
PY
umount "$mnt"
mv "$image.part" "$image"
