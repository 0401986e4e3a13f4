#!/usr/bin/python3
"""The deep scan's exFAT-directory counter against the images' bytes: the
scan counts one hit per run of consecutive exFAT directory sectors, so
`fsprobe carve --stats` must report as many as this script finds reading
the images itself. A directory sector here is one whose first entry is an
exFAT entry type and that holds the start of an entry set (a file entry
followed by its stream extension and name) or the root's label, bitmap and up-case
entries; a sector whose last entry is the end entry closes its run.
Checked on the intact cards and the lost-volume cards (boot regions and FAT
wiped; on the clips card a run goes on past the scan's first chunk), the
far copy through --range. Skips (77) without
the images."""

import argparse
import os
import subprocess
import sys

SECTOR = 512
FAR_LBA = (1 << 32) + 2048
FIRST_TYPES = {0x85, 0x05, 0xC0, 0x40, 0xC1, 0x41, 0x83, 0x03}
FILE_TYPES = {0x85, 0x05}
STREAM_TYPES = {0xC0, 0x40}
NAME_TYPES = {0xC1, 0x41}
LABEL_TYPES = {0x83, 0x03}


def is_dir_sector(sector):
    if sector[0] not in FIRST_TYPES:
        return False
    types = sector[0::32]
    if types[0] in LABEL_TYPES and types[1] == 0x81 and types[2] == 0x82:
        return True
    return any(starts_set(sector, types, i) for i in range(len(types) - 1))


def starts_set(sector, types, i):
    """A file entry at slot I whose stream extension (and first name entry,
    when it lies in this sector) follow with the same in-use bit, and whose
    secondary count has room for them: file data rarely looks like that."""
    if types[i] not in FILE_TYPES or not 2 <= sector[i * 32 + 1] <= 18:
        return False
    in_use = types[i] & 0x80
    if types[i + 1] not in STREAM_TYPES or types[i + 1] & 0x80 != in_use or sector[(i + 1) * 32 + 3] == 0:
        return False
    return i + 2 >= len(types) or (types[i + 2] in NAME_TYPES and types[i + 2] & 0x80 == in_use)


def count_runs(image, start, count):
    """Runs of consecutive directory sectors among COUNT sectors from START;
    a sector whose last entry slot is the end entry closes its directory,
    so a directory sector right after it begins a run of its own."""
    runs, previous, ended = 0, False, False
    chunk = 2048
    with open(image, "rb") as f:
        f.seek(start * SECTOR)
        left = count
        while left > 0:
            data = f.read(min(left, chunk) * SECTOR)
            if not data:
                break
            for off in range(0, len(data) - SECTOR + 1, SECTOR):
                here = is_dir_sector(data[off:off + SECTOR])
                if here and (not previous or ended):
                    runs += 1
                previous = here
                ended = here and data[off + SECTOR - 32] == 0
            left -= len(data) // SECTOR
    return runs


def scan_count(fsprobe, image, extra):
    out = subprocess.run([fsprobe, "carve", image, "--stats"] + extra,
                         capture_output=True, text=True, timeout=900, check=True).stdout
    for line in out.splitlines():
        cols = line.split("\t")
        if len(cols) == 3 and cols[0] == "stat" and cols[1] == "exfatDirSectors":
            return int(cols[2])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True, help="the exFAT fixture folder (exfat-lost/ below it)")
    args = ap.parse_args()
    lost = os.path.join(args.fixtures, "exfat-lost")
    far_sectors = 48 * 2048
    cases = [(os.path.join(args.fixtures, n + ".img"), None) for n in ("exfat-4k", "exfat-128k", "exfat-frag")]
    cases += [(os.path.join(lost, n + ".img"), None)
              for n in ("exfat-lost-4k", "exfat-lost-128k", "exfat-lost-two", "exfat-lost-twin",
                        "exfat-lost-reuse", "exfat-lost-clips")]
    cases.append((os.path.join(lost, "exfat-lost-far.img"), (FAR_LBA, far_sectors)))
    failures, checked = [], 0
    for image, region in cases:
        if not os.path.exists(image):
            continue
        checked += 1
        if region is None:
            want = count_runs(image, 0, os.path.getsize(image) // SECTOR)
            got = scan_count(args.fsprobe, image, [])
        else:
            want = count_runs(image, *region)
            got = scan_count(args.fsprobe, image, ["--range", f"{region[0]}:{region[1]}"])
        name = os.path.basename(image)
        print(f"{name}: {want} directory runs in the image, the scan counted {got}")
        if want == 0:
            failures.append(f"{name}: no directory run in the image")
        if got != want:
            failures.append(f"{name}: the scan counted {got} exFAT directory runs, the image holds {want}")
    if checked == 0:
        print("no exFAT fixture images", file=sys.stderr)
        return 77
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
