#!/usr/bin/env python3
"""fsprobe recover from a disk with bad sectors inside a file: the image is
served by faulty_image_fs, a FUSE file that fails reads of those sectors
with EIO. Read-error choice 0 leaves the file empty, 1 keeps every byte
before the first bad sector, 2 writes the whole size with zeros in the bad
sectors alone; the other files come whole, and every run counts the failed
reads, names the damaged file on stderr and exits 1. Two disks: a FAT16
volume with a 10 MiB file whose bad sector lies in its second 4 MB piece, and a 160 MiB FAT32 stick with a 3 MiB
photo whose middle 8 sectors are bad (inside its one piece). A recovery into
a full target states it and exits 1."""
import argparse, hashlib, os, random, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

PIECE = 8192 * 512
SECTOR = 512


def fail_skip(reason):
    print(reason, file=sys.stderr)
    return 77


def expected_bytes(data, bad_sectors, choice):
    """What read-error choice makes of data whose sectors bad_sectors (of the file) cannot be read."""
    if choice == 0:
        return b""
    if choice == 1:
        return data[:min(bad_sectors) * SECTOR]
    out = bytearray(data)
    for s in bad_sectors:
        out[s * SECTOR:(s + 1) * SECTOR] = bytes(len(out[s * SECTOR:(s + 1) * SECTOR]))
    return bytes(out)


def stick_case(a, work, errors):
    """A 160 MiB FAT32 stick: a 3 MiB photo with 8 bad sectors in its middle, small files beside it.
    Choices 1 (fsprobe's default, as the save dialog's) and 2."""
    image = os.path.join(work, "stick.img")
    photo = random.Random(11).randbytes(3 << 20)
    small = {"NOTE.TXT": b"a short note\n" * 30, "LIST.CSV": random.Random(3).randbytes(5000), "ONE.BIN": b"x"}
    files = dict(small)
    files["PHOTO.JPG"] = photo
    start = fixture_checks.fat32_volume(a.fsprobe, work, image, 160 << 20, "STICK", files)["PHOTO.JPG"]
    bad = list(range(3072, 3080))  # sectors of the photo, 1.5 MiB in
    try:
        with fixture_checks.FaultyImage(a.faultyfs, image, work, [start + s for s in bad]) as served:
            for choice, options in ((1, []), (2, ["--on-read-error", "2"])):
                tag = "stick, choice %d" % choice
                out = os.path.join(work, "stick%d" % choice)
                os.mkdir(out)
                r = subprocess.run([a.fsprobe, "recover", served, "--out", out] + options, capture_output=True,
                                   text=True, timeout=300)
                got = fixture_checks.files_below(out)
                if r.returncode != 1:
                    errors.append(f"{tag}: exit {r.returncode}: {r.stdout}{r.stderr}")
                for name, content in small.items():
                    if got.get(name) != content:
                        errors.append(f"{tag}: {name} not byte-exact")
                want = expected_bytes(photo, bad, choice)
                b = got.get("PHOTO.JPG")
                if b is None:
                    errors.append(f"{tag}: PHOTO.JPG missing")
                elif b != want:
                    errors.append(f"{tag}: PHOTO.JPG has {len(b)} bytes, expected {len(want)}"
                                  + ("" if len(b) != len(want) else " (other bytes)"))
    except RuntimeError as e:
        return fail_skip(str(e))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--faultyfs", required=True)
    a = ap.parse_args()
    if not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("fusermount3"):
        return fail_skip("no usable /dev/fuse or fusermount3: FUSE cannot mount here")
    if not shutil.which("mkfs.vfat") or not shutil.which("mcopy"):
        return fail_skip("mkfs.vfat or mtools missing")
    errors = []
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "bad.img")
        data = random.Random(7).randbytes(10 << 20)
        small = b"small and whole\n" * 100
        start = fixture_checks.fat16_volume(a.fsprobe, work, image, 32 << 20, "BAD",
                                             {"big.bin": data, "small.txt": small})["big.bin"]
        # A full target: a 1 MiB tmpfs takes small.txt but not big.bin.
        full = os.path.join(work, "full")
        os.mkdir(full)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full], capture_output=True).returncode == 0:
            try:
                r = subprocess.run([a.fsprobe, "recover", image, "--out", full], capture_output=True, text=True,
                                   timeout=120)
                if r.returncode != 1 or "the target is full" not in r.stdout or "full" not in r.stdout.split("end\t", 1)[-1]:
                    errors.append(f"full target: exit {r.returncode}: {r.stdout}{r.stderr}")
            finally:
                subprocess.run(["umount", full], capture_output=True)
        else:
            print("no tmpfs mount here: the full-target case is skipped", file=sys.stderr)
        bad = start + 8192 + 100  # inside the file's second 4 MB piece
        mnt = os.path.join(work, "mnt")
        os.mkdir(mnt)
        fs = subprocess.Popen([a.faultyfs, image, mnt, str(bad)], stderr=subprocess.PIPE)
        served = os.path.join(mnt, "disk.img")
        for _ in range(100):
            if os.path.exists(served) or fs.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(served):
            fs.kill()
            return fail_skip("FUSE cannot mount here: " + fs.stderr.read().decode(errors="replace")[-300:])
        try:
            bad_at = PIECE + 100 * SECTOR  # byte offset of the bad sector in the file
            for choice in (0, 1, 2):
                out = os.path.join(work, "out%d" % choice)
                os.mkdir(out)
                r = subprocess.run([a.fsprobe, "recover", served, "--out", out, "--on-read-error", str(choice)],
                                   capture_output=True, text=True, timeout=120)
                got = fixture_checks.files_below(out)
                tag = "choice %d" % choice
                if r.returncode != 1 or "RecoverEncountErr" not in r.stdout or "failed\t1 file " not in r.stdout:
                    errors.append(f"{tag}: exit {r.returncode}: {r.stdout}{r.stderr}")
                # The damaged file named on stderr by the path it was written to.
                named = [l[len("fsprobe: "):-len(" is not whole")] for l in r.stderr.splitlines()
                         if l.startswith("fsprobe: ") and l.endswith(" is not whole")]
                if len(named) != 1 or not named[0].startswith(out + "/") or not named[0].endswith("/big.bin") \
                        or not os.path.isfile(named[0]):
                    errors.append(f"{tag}: the damaged file is not named on stderr: {r.stderr}")
                if got.get("small.txt") != small:
                    errors.append(f"{tag}: small.txt not whole")
                b = got.get("big.bin")
                if b is None:
                    errors.append(f"{tag}: big.bin missing")
                    continue
                # Every sector the disk gives up to the bad one (1), or all of
                # them with zeros in the bad one alone (2).
                want = expected_bytes(data, [bad_at // SECTOR], choice)
                if b != want:
                    errors.append(f"{tag}: {len(b)} bytes, expected {len(want)}"
                                  + ("" if len(b) != len(want) else " (other bytes)"))
        finally:
            subprocess.run(["fusermount3", "-u", mnt], capture_output=True)
            try:
                fs.wait(timeout=10)
            except subprocess.TimeoutExpired:
                fs.kill()
        if stick_case(a, work, errors) == 77:
            return 77
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
