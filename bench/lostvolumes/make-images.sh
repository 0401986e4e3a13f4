#!/usr/bin/env bash
# Builds the lost-volume benchmark's images into DIR, each with its boot
# sectors (and for exFAT its FAT) wiped, as a card that lost them:
#   fat32-50k.img   FAT32 by mkfs.vfat (512 B clusters) and mtools: 250
#                   folders of 200 folders (50,000) holding a short video
#                   and one JPEG each (a COM segment gives each JPEG its
#                   length, ten at most of one length); boot sectors and backups
#                   wiped
#   exfat-50k.img   the same tree on exFAT (512 B clusters) through the
#                   exfat-fuse driver; boot regions and FAT wiped
#   fat64m.img      an 8 GiB FAT32 volume of 512 B clusters (a 64 MB FAT)
#                   whose two FATs python fills with fragmented chains over
#                   every cluster; boot sectors wiped
# Needs root, loop devices and /dev/fuse; takes minutes. Images already
# built are kept. Usage: make-images.sh DIR
set -euo pipefail
export TZ=UTC MTOOLS_SKIP_CHECK=1
out=${1:?usage: make-images.sh DIR}
mkdir -p "$out"
[ -f "$out/fat32-50k.img" ] && [ -f "$out/exfat-50k.img" ] && [ -f "$out/fat64m.img" ] && exit 0
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
    echo "make-images.sh: needs root, loop devices and /dev/fuse" >&2
    exit 77
fi
work=$(mktemp -d -p "$out")
loop=""
cleanup() {
    mountpoint -q "$work/mnt" && umount "$work/mnt" || true
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/mnt" "$work/tree"
convert -size 64x48 -seed 7 plasma:fractal -quality 80 "$work/photo.jpg"

# The tree: each folder a video of a few sectors and a JPEG of its own length.
python3 - "$work/tree" "$work/photo.jpg" <<'PY'
import os, sys
root, photo = sys.argv[1], open(sys.argv[2], "rb").read()
for a in range(250):
    for b in range(200):
        k = a * 200 + b
        folder = os.path.join(root, "Trip %03d" % a, "Clip %05d" % k)
        os.makedirs(folder)
        with open(os.path.join(folder, "MOV_%05d.MP4" % k), "wb") as f:
            f.write(b"\0\0\0\x18ftypmp42" + bytes(1000 + k % 1500))
        com = b"bench %d " % k + bytes(k % 5000)
        with open(os.path.join(folder, "IMG_%05d.JPG" % k), "wb") as f:
            f.write(photo[:2] + b"\xff\xfe" + (len(com) + 2).to_bytes(2, "big") + com + photo[2:])
PY

if [ ! -f "$out/fat32-50k.img" ]; then
    truncate -s 1G "$work/fat.img"
    mkfs.vfat -F 32 -s 1 "$work/fat.img" >/dev/null
    (cd "$work/tree" && mcopy -s -i "$work/fat.img" -- * ::/)
    python3 - "$work/fat.img" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    for lba in (0, 6):
        f.seek(lba * 512); f.write(bytes(3 * 512))
PY
    mv "$work/fat.img" "$out/fat32-50k.img"
fi

if [ ! -f "$out/exfat-50k.img" ]; then
    truncate -s 1G "$work/exfat.img"
    mkfs.exfat -c 512 "$work/exfat.img" >/dev/null
    loop=$(losetup -f --show "$work/exfat.img")
    mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1
    cp -r "$work/tree/." "$work/mnt/"
    sync
    umount "$work/mnt"
    losetup -d "$loop"
    loop=""
    python3 - "$work/exfat.img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    fat_offset, fat_length = struct.unpack_from("<II", f.read(512), 80)
    f.seek(0); f.write(bytes(24 * 512))
    f.seek(24 * 512); f.write(bytes(24 * 512))
    f.seek(fat_offset * 512); f.write(bytes(fat_length * 512))
PY
    mv "$work/exfat.img" "$out/exfat-50k.img"
fi

if [ ! -f "$out/fat64m.img" ]; then
    truncate -s 8G "$work/fat64m.img"
    mkfs.vfat -F 32 -s 1 "$work/fat64m.img" >/dev/null
    python3 - "$work/fat64m.img" <<'PY'
import random, struct, sys
f = open(sys.argv[1], "r+b")
boot = f.read(512)
reserved, fats = struct.unpack_from("<H", boot, 14)[0], boot[16]
fat_sectors = struct.unpack_from("<I", boot, 36)[0]
entries = fat_sectors * 128
clusters = min(entries, (8 << 30) // 512) - 2
# Chains of 1 to 64 clusters over a shuffled order of all clusters: each
# file jumps about the volume, as on a card written and deleted for years.
rng = random.Random(64)
order = list(range(3, clusters + 2))
rng.shuffle(order)
fat = bytearray(entries * 4)
struct.pack_into("<III", fat, 0, 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF)
i = 0
while i < len(order):
    n = min(rng.randint(1, 64), len(order) - i)
    for j in range(n - 1):
        struct.pack_into("<I", fat, order[i + j] * 4, order[i + j + 1])
    struct.pack_into("<I", fat, order[i + n - 1] * 4, 0x0FFFFFFF)
    i += n
for k in range(fats):
    f.seek((reserved + k * fat_sectors) * 512)
    f.write(fat)
for lba in (0, 6):
    f.seek(lba * 512); f.write(bytes(3 * 512))
PY
    mv "$work/fat64m.img" "$out/fat64m.img"
fi
