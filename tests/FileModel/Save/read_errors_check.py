#!/usr/bin/env python3
"""fsprobe recover from a disk with a bad sector inside a file: the image is
served by faulty_image_fs, a FUSE file that fails reads of that sector with
EIO. Read-error choice 0 leaves the file empty, 1 keeps the pieces read
before the failure, 2 writes the whole size with zeros in the bad sector
alone; every run counts the failed reads, names the damaged file on stderr
and exits 1. A recovery into a full
target states it and exits 1."""
import argparse, hashlib, os, random, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

PIECE = 8192 * 512
SECTOR = 512


def fail_skip(reason):
    print(reason, file=sys.stderr)
    return 77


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
                if choice == 0 and len(b) != 0:
                    errors.append(f"{tag}: {len(b)} bytes, expected an empty file")
                if choice == 1 and b != data[:PIECE]:
                    errors.append(f"{tag}: {len(b)} bytes, expected the first piece")
                if choice == 2:
                    if len(b) != len(data):
                        errors.append(f"{tag}: {len(b)} bytes, expected {len(data)}")
                    # Every sector the disk gives, zeros in the bad one alone.
                    elif b[:bad_at] != data[:bad_at] or b[bad_at + SECTOR:] != data[bad_at + SECTOR:]:
                        errors.append(f"{tag}: the sectors around the bad one differ")
                    elif b[bad_at:bad_at + SECTOR] != bytes(SECTOR):
                        errors.append(f"{tag}: the bad sector is not zeros")
        finally:
            subprocess.run(["fusermount3", "-u", mnt], capture_output=True)
            try:
                fs.wait(timeout=10)
            except subprocess.TimeoutExpired:
                fs.kill()
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
