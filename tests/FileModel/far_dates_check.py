#!/usr/bin/python3
"""Files dated on both sides of 2038 and of 2043, as `fsprobe list` shows
their times and `fsprobe recover` gives them back.

    far_dates_check.py FSPROBE WORKDIR

A FAT32 volume made by mkfs.vfat, the files stamped with touch -d and
copied in by mtools keeping their times (FAT dates reach 2107), and an
NTFS volume made by mkntfs and written through ntfs-3g (its dates reach
far beyond). A date that came back as another one (a year past 2043
wrapped round to 1980) is a difference. Without root, /dev/fuse or
ntfs-3g the NTFS volume is left out; without mtools: exit 77 (skipped).
"""

import calendar
import contextlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import fixturelib as fl  # noqa: E402

SKIP = 77
# Even seconds: FAT keeps two-second times.
FAT_DATES = ["2037-12-31 23:59:58", "2038-01-19 03:14:08", "2043-12-31 23:59:58", "2044-01-01 00:00:02",
             "2080-02-29 12:00:00", "2107-12-31 23:59:58"]
NTFS_DATES = FAT_DATES + ["2200-07-04 10:30:00"]


def name_of(date):
    return "D" + date[:4] + date[5:7] + date[8:10] + ".TXT"


def epoch(date):
    return calendar.timegm(time.strptime(date, "%Y-%m-%d %H:%M:%S"))


def stamp(path, date):
    with open(path, "wb") as f:
        f.write(date.encode() * 40)
    fl.run(["touch", "-d", date, path])


def fat_volume(workdir):
    image = os.path.join(workdir, "dates-fat32.img")
    fl.make_image(image, 40 << 20)
    fl.run(["mkfs.vfat", "-F", "32", image])
    stage = os.path.join(workdir, "fat-files")
    os.makedirs(stage, exist_ok=True)
    for date in FAT_DATES:
        path = os.path.join(stage, name_of(date))
        stamp(path, date)
        fl.run(["mcopy", "-m", "-i", image, path, "::/" + name_of(date)])
    return image


def ntfs_volume(workdir):
    image = os.path.join(workdir, "dates-ntfs.img")
    fl.make_image(image, 24 << 20)
    with contextlib.ExitStack() as stack:
        dev = stack.enter_context(fl.loop_device(image))
        fl.run(["mkntfs", "-F", "-Q", "-q", dev])
        mnt = stack.enter_context(fl.fuse_mount("NTFS", dev, os.path.join(workdir, "mnt")))
        for date in NTFS_DATES:
            stamp(os.path.join(mnt, name_of(date)), date)
        os.sync()
    return image


def check(fsprobe, image, dates, workdir, errors):
    listing = subprocess.run([fsprobe, "list", image, "--start", "0"], capture_output=True, text=True,
                             env=fl.base_env())
    shown = {}
    for line in listing.stdout.splitlines()[1:]:
        cols = line.split("\t")
        shown[os.path.basename(cols[7])] = cols[6]
    out = os.path.join(workdir, "out-" + os.path.basename(image))
    shutil.rmtree(out, ignore_errors=True)
    p = subprocess.run([fsprobe, "recover", image, "--start", "0", "--out", out], capture_output=True, text=True,
                       env=fl.base_env())
    if p.returncode != 0:
        errors.append(f"recover exits {p.returncode}: {p.stderr.strip()}")
    written = {}
    for root, _, files in os.walk(out):
        for f in files:
            written[f] = int(os.stat(os.path.join(root, f)).st_mtime)
    for date in dates:
        name = name_of(date)
        if shown.get(name) != date:
            errors.append(f"{name}: listed with {shown.get(name)!r}, not {date}")
        if written.get(name) != epoch(date):
            got = written.get(name)
            got_text = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(got)) if got is not None else None
            errors.append(f"{name}: recovered with {got_text!r}, not {date}")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    fsprobe, workdir = sys.argv[1], sys.argv[2]
    if not shutil.which("mcopy") or not shutil.which("mkfs.vfat"):
        print("needs mtools and mkfs.vfat", file=sys.stderr)
        return SKIP
    os.makedirs(workdir, exist_ok=True)
    errors = []
    found = []
    check(fsprobe, fat_volume(workdir), FAT_DATES, workdir, found)
    errors += [f"FAT32: {e}" for e in found]
    if os.geteuid() == 0 and os.path.exists("/dev/fuse") and shutil.which("ntfs-3g"):
        found = []
        check(fsprobe, ntfs_volume(workdir), NTFS_DATES, workdir, found)
        errors += [f"NTFS: {e}" for e in found]
    else:
        print("NTFS left out: needs root, /dev/fuse and ntfs-3g", file=sys.stderr)
    for e in errors:
        print(e, file=sys.stderr)
    print(f"{len(errors)} differences", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
