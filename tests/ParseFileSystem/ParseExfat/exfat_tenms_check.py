#!/usr/bin/python3
"""exFAT times with their 10 ms increments, on a copy of exfat-4k (mkfs.exfat
and the FUSE driver, which write even seconds and increment 0 there) whose
file entries get increments as Windows writes them, by byte edits with the
set checksum made again: `fsprobe list` gives each time its whole seconds
(20:35:22 with 140 is 20:35:23, as 23.40 s reads in seconds; an increment
past 199 is damage and adds nothing), every other line stays as it was, and
`fsprobe recover` gives the recovered files those modification times.

Usage: exfat_tenms_check.py --fsprobe FSPROBE --fixtures DIR. Skips (77)
without the image. Run with TZ=UTC: the times are taken as local.
"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

ENTRY = 32
FILE_TYPES = {0x85, 0x05}
STREAM_TYPES = {0xC0, 0x40}
NAME_TYPES = {0xC1, 0x41}
CREATE_10MS, MODIFY_10MS = 20, 21

# path -> (creation increment, modification increment)
EDITS = {
    "/README.TXT": (140, 0),
    "/Long File Name With Spaces.txt": (0, 140),
    "/cluster-plus-one.bin": (99, 100),
    "/mixed.Case.Name.dat": (200, 255),
    "/DELETED.TXT": (199, 150),
    "/Projects": (0, 199),
    "/Projects/readme.md": (150, 150),
    "/TIMES/y2k-eve.txt": (0, 199),
}


def set_checksum(entries):
    """The entry-set checksum over every byte of the set but the checksum's own two."""
    total = 0
    for i, b in enumerate(entries):
        if i in (2, 3):
            continue
        total = (((total & 1) << 15) + (total >> 1) + b) & 0xFFFF
    return total


def entry_sets(image):
    """(offset, name) of every file entry set in the image whose stream and
    name entries follow it."""
    found = []
    for at in range(0, len(image) - 3 * ENTRY, ENTRY):
        if image[at] not in FILE_TYPES or image[at + ENTRY] not in STREAM_TYPES:
            continue
        count = image[at + 1]
        length = image[at + ENTRY + 3]
        if count < 2 or length == 0:
            continue
        chars = b""
        for k in range(2, count + 1):
            e = at + k * ENTRY
            if image[e] not in NAME_TYPES:
                break
            chars += image[e + 2:e + 32]
        found.append((at, chars.decode("utf-16-le", "replace")[:length]))
    return found


def listing(fsprobe, image):
    out = subprocess.run([fsprobe, "list", image], capture_output=True, text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        cells = line.split("\t")
        if len(cells) == 8 and cells[0].isdigit():
            rows[cells[7]] = cells
    return rows


def plus(text, seconds):
    t = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S") + datetime.timedelta(seconds=seconds)
    return t.strftime("%Y-%m-%d %H:%M:%S")


def whole_seconds(increment):
    return increment // 100 if increment <= 199 else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    source = os.path.join(args.fixtures, "exfat-4k.img")
    if not os.path.exists(source):
        print("no exfat-4k image in " + args.fixtures, file=sys.stderr)
        return 77
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "exfat-4k-10ms.img")
        shutil.copyfile(source, image)
        before = listing(args.fsprobe, image)
        with open(image, "r+b") as f:
            data = bytearray(f.read())
            edited = set()
            for at, name in entry_sets(data):
                for path in EDITS:
                    if path.rsplit("/", 1)[1] != name or path in edited:
                        continue
                    create, modify = EDITS[path]
                    data[at + CREATE_10MS] = create
                    data[at + MODIFY_10MS] = modify
                    count = data[at + 1]
                    checksum = set_checksum(data[at:at + (count + 1) * ENTRY])
                    data[at + 2:at + 4] = checksum.to_bytes(2, "little")
                    edited.add(path)
            check(edited == set(EDITS), f"entries not found: {sorted(set(EDITS) - edited)}")
            f.seek(0)
            f.write(data)
        after = listing(args.fsprobe, image)

        check(set(after) == set(before), "the edits changed which nodes are listed")
        for path, cells in before.items():
            got = after.get(path)
            if got is None:
                continue
            want = list(cells)
            if path in EDITS:
                create, modify = EDITS[path]
                want[5] = plus(cells[5], whole_seconds(create))
                want[6] = plus(cells[6], whole_seconds(modify))
            check(got == want, f"{path}: listed {got[5:7]} (and the rest), expected {want[5:7]}: {got}")

        out = os.path.join(tmp, "recovered")
        subprocess.run([args.fsprobe, "recover", image, "--out", out], capture_output=True, check=False)
        written = {}
        for root, _, files in os.walk(out):
            for name in files:
                written.setdefault(name, []).append(os.path.join(root, name))
        for path, (_, modify) in EDITS.items():
            if before[path][2] != "file":
                continue
            name = path.rsplit("/", 1)[1]
            places = written.get(name, [])
            check(len(places) == 1, f"{path}: recovered as {places}")
            if len(places) != 1:
                continue
            mtime = datetime.datetime.utcfromtimestamp(os.stat(places[0]).st_mtime).strftime("%Y-%m-%d %H:%M:%S")
            want = plus(before[path][6], whole_seconds(modify))
            check(mtime == want, f"{path}: recovered with modification time {mtime}, expected {want}")
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
