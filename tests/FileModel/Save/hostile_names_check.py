#!/usr/bin/env python3
"""fsprobe recover on a FAT16 volume whose long names were patched to "..",
"../x", "a\\b", "c:d" and 250 CJK characters: every file comes out whole,
inside DIR (the one named ".." as "_.."), and nothing is written beside it."""
import argparse, hashlib, os, shutil, struct, subprocess, sys, tempfile

TARGETS = ["..", "../x", "a\\b", "c:d", "\u4e2d" * 250]
# Placeholders of the same lengths, mixed case so that mtools gives each a
# long name.
PLACEHOLDERS = ["Ab", "AbCd", "AbC", "AbD", "Ab" * 125]
LFN_OFFSETS = list(range(1, 11, 2)) + list(range(14, 26, 2)) + list(range(28, 32, 2))


def root_dir(img):
    boot = img[:512]
    bps, spc, reserved, nfats, entries = struct.unpack_from("<HBHBH", boot, 11)
    fatsz = struct.unpack_from("<H", boot, 22)[0]
    start = (reserved + nfats * fatsz) * bps
    return start, entries * 32


def patch(img):
    start, size = root_dir(img)
    run = []  # offsets of the long-name entries before a short entry
    patched = 0
    for off in range(start, start + size, 32):
        e = img[off:off + 32]
        if e[0] == 0:
            break
        if e[11] == 0x0F:
            run.append(off)
            continue
        if run:
            # Entries are stored last part first.
            slots = [o + k for o in reversed(run) for k in LFN_OFFSETS]
            name = ""
            for s in slots:
                c = struct.unpack_from("<H", img, s)[0]
                if c in (0, 0xFFFF):
                    break
                name += chr(c)
            if name in PLACEHOLDERS:
                target = TARGETS[PLACEHOLDERS.index(name)]
                for s, ch in zip(slots, target):
                    struct.pack_into("<H", img, s, ord(ch))
                patched += 1
        run = []
    return patched


def listing(root, skip):
    out = set()
    for d, dirs, files in os.walk(root):
        if os.path.abspath(d).startswith(os.path.abspath(skip)):
            continue
        out.update(os.path.relpath(os.path.join(d, n), root) for n in dirs + files)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    a = ap.parse_args()
    if not shutil.which("mkfs.vfat") or not shutil.which("mcopy"):
        print("mkfs.vfat or mtools missing", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "names.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.vfat", "-F", "16", "-s", "4", "-S", "512", "-g", "255/63", "-n", "NAMES", image], check=True, capture_output=True)
        digests = []
        for i, name in enumerate(PLACEHOLDERS):
            src = os.path.join(work, "src%d" % i)
            data = (b"file %d " % i) * (300 * (i + 1))
            open(src, "wb").write(data)
            digests.append(hashlib.sha256(data).hexdigest())
            subprocess.run(["mcopy", "-i", image, src, "::" + name], check=True, capture_output=True,
                           env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        img = bytearray(open(image, "rb").read())
        n = patch(img)
        if n != len(TARGETS):
            print(f"patched {n} names of {len(TARGETS)}")
            return 1
        open(image, "wb").write(img)

        parent = os.path.join(work, "parent")
        out = os.path.join(parent, "out")
        os.makedirs(out)
        before = listing(work, out)
        r = subprocess.run([a.fsprobe, "recover", image, "--out", out], capture_output=True, text=True)
        errors = []
        if r.returncode != 0:
            errors.append(f"exit {r.returncode}: {r.stdout}{r.stderr}")
        after = listing(work, out)
        if after != before:
            errors.append(f"written outside DIR: {sorted(after - before)}")
        found = []
        for d, _, files in os.walk(out):
            for f in files:
                p = os.path.join(d, f)
                if len(f.encode()) > 255:
                    errors.append(f"name longer than 255 bytes: {f}")
                found.append(hashlib.sha256(open(p, "rb").read()).hexdigest())
        # The file whose long name is ".." is kept under the name the
        # sanitiser gives it ("_..").
        expected = digests
        if not os.path.exists(os.path.join(out, "RecoveredFiles", os.listdir(os.path.join(out, "RecoveredFiles"))[0],
                                           "_..")):
            errors.append("no file _.. for the long name ..")
        if sorted(found) != sorted(expected):
            errors.append(f"recovered {len(found)} files, expected {len(expected)} of those written")
        for e in errors:
            print(e)
        return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
