#!/usr/bin/env bash
# Makes the benchmark's exFAT volume: 2,000 folders of 50 files each
# (100,000 files, one cluster of data each, names of 20 to 40 characters),
# 4 KiB clusters, through mkfs.exfat and the exfat-fuse driver.
# Needs root, loop devices and /dev/fuse. Usage: make-image.sh IMAGE
set -euo pipefail
img=${1:?usage: make-image.sh IMAGE}
[ -f "$img" ] && exit 0
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
    echo "make-image.sh: needs root, loop devices and /dev/fuse" >&2
    exit 77
fi
work=$(mktemp -d)
loop=""
cleanup() {
    mountpoint -q "$work/mnt" && umount "$work/mnt" || true
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/mnt"
truncate -s 1G "$work/bench.img"
mkfs.exfat -c 4K "$work/bench.img" >/dev/null
loop=$(losetup -f --show "$work/bench.img")
mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1
python3 - "$work/mnt" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(2000):
    folder = os.path.join(root, "folder %04d of the benchmark" % d)
    os.mkdir(folder)
    for f in range(50):
        with open(os.path.join(folder, "file %02d in folder %04d.jpg" % (f, d)), "wb") as out:
            out.write(b"%d/%d" % (d, f))
PY
sync
umount "$work/mnt"
losetup -d "$loop"
loop=""
mv "$work/bench.img" "$img"
