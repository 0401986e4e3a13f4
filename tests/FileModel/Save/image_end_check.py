#!/usr/bin/env python3
"""fsprobe recover from images that end inside a file's last sector or
inside the file itself, as copies of a failing disk and truncated downloads
do. A FAT16 volume (mkfs.vfat, mtools) holds a small text and a 300 KB file;
copies of its image are cut:

- 512 x n + 185 bytes, the file's last byte in that partial last sector:
  every file recovered whole, none counted not whole; the volume's cut
  (its free space past the image's end) is told, exit 1;
- inside the file: the file is reported as not whole (exit 1, the end text
  counting one file, no read error told), the small text whole. What the
  image lacks is lost as an unreadable sector's bytes are, and the
  read-error choice decides what is written: 0 an empty file, 1 the bytes
  the image holds, 2 those and zeros up to the file's size.

The same three choices on an exFAT volume (mkfs.exfat, exfat-fuse) cut
inside a 163,845-byte file, 307 bytes into a sector: as a copy of the
volume, and as the partition of an MBR disk (sfdisk) cut at the same place.

Usage: image_end_check.py --fsprobe FSPROBE. Exit 77 without the tools,
root or loop devices."""
import argparse, os, random, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
SMALL = b"small and whole\n" * 50
EXFAT_MOVIE = random.Random(69).randbytes(163845)
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


def recover(fsprobe, image, out, *extra):
    os.mkdir(out)
    r = subprocess.run([fsprobe, "recover", image, "--out", out] + list(extra), capture_output=True, text=True,
                       timeout=120)
    return r, fixture_checks.files_below(out)


def end_text_counts_it(what, r):
    """The end text counts the file not recovered whole, and the image's end is no read error."""
    end_text = "\n".join(l for l in r.stdout.splitlines() if l.startswith("end\t"))
    check("1 file could not be recovered whole" in end_text,
          f"{what}: the end text does not count the file: {end_text!r}")
    check("RecoverEncountErr" not in r.stdout, f"{what}: the image's end reported as read errors")


def choice_cases(fsprobe, work, tag, cut, name, data, there, *options):
    """recover of `cut` with each read-error choice: `name` (of `data`, of which the image holds `there`
    bytes) not whole, written as the choice says, the end text counting it; the small text whole."""
    fixture_checks.read_error_choices(fsprobe, cut, work, tag, name, data, there, {"small.txt": SMALL}, check,
                                      options, end_text_counts_it)


def fat16_cases(fsprobe, work):
    image = os.path.join(work, "whole.img")
    # 300 KB and 100 bytes: the last sector holds 100 bytes of it.
    data = random.Random(24).randbytes(600 * SECTOR + 100)
    start = fixture_checks.fat16_volume(fsprobe, work, image, 16 << 20, "ENDS",
                                         {"small.txt": SMALL, "movie.bin": data})["movie.bin"]
    end = start * SECTOR + len(data)  # the file's end in the image
    with open(image, "rb") as f:
        f.seek(start * SECTOR)
        if not check(f.read(len(data)) == data, "movie.bin is not contiguous at its start LBA"):
            return

    tail = os.path.join(work, "tail.img")
    shutil.copyfile(image, tail)
    os.truncate(tail, end + 85)  # 512 x n + 185
    assert os.path.getsize(tail) % SECTOR == 185
    r, got = recover(fsprobe, tail, os.path.join(work, "tail"))
    check(r.returncode == 1 and "failed" not in r.stdout and "the image ends after" in r.stderr,
          f"tail image: exit {r.returncode}: {r.stdout}{r.stderr}")
    check(got.get("movie.bin") == data, f"tail image: movie.bin {len(got.get('movie.bin', b''))} bytes, not the file")
    check(got.get("small.txt") == SMALL, "tail image: small.txt not whole")

    cut = os.path.join(work, "cut.img")
    shutil.copyfile(image, cut)
    os.truncate(cut, start * SECTOR + 150000)  # inside the file, not on a sector boundary
    choice_cases(fsprobe, work, "FAT16 cut image", cut, "movie.bin", data, 150000)


def make_exfat(work):
    """The exFAT volume of the small text and EXFAT_MOVIE. RuntimeError when a tool fails."""
    volume = os.path.join(work, "exfat.img")
    fixture_checks.exfat_volume(work, volume, 8 << 20, [("small.txt", SMALL), ("movie.bin", EXFAT_MOVIE)])
    return volume


def exfat_cases(fsprobe, work, volume):
    data = EXFAT_MOVIE
    listed = fixture_checks.listing(fsprobe, volume, 0)
    start = int(listed["/movie.bin"][0]["start_lba"])
    with open(volume, "rb") as f:
        f.seek(start * SECTOR)
        if not check(f.read(len(data)) == data, "exFAT: movie.bin is not contiguous at its start LBA"):
            return
    there = 100 * SECTOR + 307  # 51,507 bytes
    disk = os.path.join(work, "exfat-disk.img")
    base = fixture_checks.partitioned_disk(disk, "dos", [8 << 20], ["7"])[0]
    fixture_checks.put_volume(disk, base, volume)
    for tag, image, at in (("exFAT cut image", volume, 0), ("MBR disk cut in its exFAT volume", disk, base)):
        cut = os.path.join(work, tag.replace(" ", "-") + ".img")
        shutil.copyfile(image, cut)
        os.truncate(cut, (at + start) * SECTOR + there)
        choice_cases(fsprobe, work, tag, cut, "movie.bin", data, there, "--start", str(at))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.vfat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "losetup", "sfdisk"),
                                        fuse=True)
    if skip:
        print(skip, file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as work:
        # The exFAT volume first: a tool that cannot make it skips the run before any case has
        # failed, never after (a skip would hide those failures).
        try:
            exfat = make_exfat(work)
        except RuntimeError as e:
            print(e, file=sys.stderr)
            return 77
        fixture_checks.run_steps([lambda: fat16_cases(a.fsprobe, work),
                                  lambda: exfat_cases(a.fsprobe, work, exfat)], check)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
