#!/usr/bin/env python3
"""fsprobe recover from images that end inside a file's last sector or
inside the file itself, as copies of a failing disk and truncated downloads
do. A FAT16 volume (mkfs.vfat, mtools) holds a small text and a 300 KB file;
copies of its image are cut:

- 512 x n + 185 bytes, the file's last byte in that partial last sector:
  every file recovered whole, none counted not whole; the volume's cut
  (its free space past the image's end) is told, exit 1;
- inside the file: the file is written as far as the image goes, reported
  as not whole (exit 1, the end text counting one file), the small text
  whole; with every read-error choice, since no read failed.

Usage: image_end_check.py --fsprobe FSPROBE. Exit 77 without the tools."""
import argparse, os, random, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512


def recover(fsprobe, image, out, *extra):
    os.mkdir(out)
    r = subprocess.run([fsprobe, "recover", image, "--out", out] + list(extra), capture_output=True, text=True,
                       timeout=120)
    return r, fixture_checks.files_below(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    a = ap.parse_args()
    if not shutil.which("mkfs.vfat") or not shutil.which("mcopy"):
        print("mkfs.vfat or mtools missing", file=sys.stderr)
        return 77
    errors = []
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "whole.img")
        # 300 KB and 100 bytes: the last sector holds 100 bytes of it.
        data = random.Random(24).randbytes(600 * SECTOR + 100)
        small = b"small and whole\n" * 50
        start = fixture_checks.fat16_volume(a.fsprobe, work, image, 16 << 20, "ENDS",
                                             {"small.txt": small, "movie.bin": data})["movie.bin"]
        end = start * SECTOR + len(data)  # the file's end in the image
        with open(image, "rb") as f:
            f.seek(start * SECTOR)
            if f.read(len(data)) != data:
                print("movie.bin is not contiguous at its start LBA")
                return 1

        tail = os.path.join(work, "tail.img")
        shutil.copyfile(image, tail)
        os.truncate(tail, end + 85)  # 512 x n + 185
        assert os.path.getsize(tail) % SECTOR == 185
        r, got = recover(a.fsprobe, tail, os.path.join(work, "tail"))
        if r.returncode != 1 or "failed" in r.stdout or "the image ends after" not in r.stderr:
            errors.append(f"tail image: exit {r.returncode}: {r.stdout}{r.stderr}")
        if got.get("movie.bin") != data:
            errors.append(f"tail image: movie.bin {len(got.get('movie.bin', b''))} bytes, not the file")
        if got.get("small.txt") != small:
            errors.append("tail image: small.txt not whole")

        cut = os.path.join(work, "cut.img")
        shutil.copyfile(image, cut)
        cut_at = start * SECTOR + 150000  # inside the file, not on a sector boundary
        os.truncate(cut, cut_at)
        for choice in (0, 1, 2):
            tag = f"cut image, read-error choice {choice}"
            r, got = recover(a.fsprobe, cut, os.path.join(work, f"cut{choice}"), "--on-read-error", str(choice))
            end_text = "\n".join(l for l in r.stdout.splitlines() if l.startswith("end\t"))
            if r.returncode != 1 or "failed\t1 file not written whole" not in r.stdout:
                errors.append(f"{tag}: exit {r.returncode}: {r.stdout}{r.stderr}")
            if "1 file could not be recovered whole" not in end_text:
                errors.append(f"{tag}: the end text does not count the file: {end_text!r}")
            if "RecoverEncountErr" in r.stdout:
                errors.append(f"{tag}: the image's end reported as read errors")
            if got.get("movie.bin") != data[:150000]:
                errors.append(f"{tag}: movie.bin {len(got.get('movie.bin', b''))} bytes, "
                              "expected the 150000 the image holds")
            if got.get("small.txt") != small:
                errors.append(f"{tag}: small.txt not whole")
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
