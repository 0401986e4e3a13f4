#!/usr/bin/env python3
"""`fsprobe carve --files --out` writes the parsed records' files as the
program's recovery does; each case on a FAT16 made by mkfs.vfat and mtools:

- a deleted folder and a live file of one name, and a deleted and a live
  file of one name, in one folder (the live ones first written under other
  long names, their long-name entries then renamed with python, as a
  directory that kept the deleted entries holds them): no abort, every file
  kept under a free name, byte-exact, exit 0;
- the boot sector's FAT size read as 0x200 for 0x20 (the directories are
  garbage then): what is written stays below the image's size, exit 1;
- into a 20 MiB tmpfs that fills on the way: exit 1, the full target said,
  and every listed file either written byte-exact or named as failed.

Usage: carve_out_check.py --fsprobe FSPROBE. Exit 77 without mkfs.vfat or
mtools, and for the full target without root (a tmpfs mount)."""
import argparse, hashlib, os, random, shutil, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


def sha(data):
    return hashlib.sha256(data).hexdigest()


def carve(exe, image, out):
    return subprocess.run([exe, "carve", image, "--files", "--out", out], capture_output=True, text=True,
                          timeout=600, env=dict(os.environ, TZ="UTC"))


def listed_paths(stdout):
    """The paths of the `file` lines, in their order (a path may come twice)."""
    return [cols[7] for cols in (line.split("\t") for line in stdout.splitlines())
            if cols[0] == "file" and cols[1] != "fs"]


def written(out):
    """Path below out -> bytes of every file written there."""
    got = {}
    for d, _, names in os.walk(out):
        for n in names:
            p = os.path.join(d, n)
            got[os.path.relpath(p, out)] = open(p, "rb").read()
    return got


def fat16(image, size, files, folders=(), deleted=()):
    """A FAT16 volume (2 KiB clusters) holding folders and files (path -> bytes) in that order,
    then the paths in deleted removed (mdeltree for folders)."""
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.vfat", "-F", "16", "-s", "4", "-S", "512", "-g", "255/63", "-n", "CARVEOUT", image],
                   check=True, capture_output=True)
    mtools = lambda *args: subprocess.run(list(args), check=True, capture_output=True, env=MTOOLS_ENV)
    for folder in folders:
        mtools("mmd", "-i", image, "::" + folder)
    # Consecutive files of one folder go in one mcopy, in their order.
    src = image + ".src"
    batch, batch_folder = [], None
    for path, content in list(files.items()) + [(None, None)]:
        folder = os.path.dirname(path) if path else None
        if batch and folder != batch_folder:
            mtools("mcopy", "-i", image, *batch, "::" + batch_folder + "/")
            shutil.rmtree(src)
            batch = []
        if path is None:
            break
        os.makedirs(src, exist_ok=True)
        batch.append(os.path.join(src, os.path.basename(path)))
        batch_folder = folder
        with open(batch[-1], "wb") as f:
            f.write(content)
    for path in deleted:
        mtools("mdeltree" if path in folders else "mdel", "-i", image, "::" + path)


def rename_long_name(image, old, new):
    """Rewrites the long-name entries of `old` (live or deleted) in the FAT16 root to `new` (as long)."""
    img = bytearray(open(image, "rb").read())
    reserved, nfats = struct.unpack_from("<HB", img, 14)
    entries = struct.unpack_from("<H", img, 17)[0]
    fat_size = struct.unpack_from("<H", img, 22)[0]
    root = (reserved + nfats * fat_size) * SECTOR
    spots = (range(1, 11, 2), range(14, 26, 2), range(28, 32, 2))
    parts = []  # the name's long-name entries, last part first
    for at in range(root, root + entries * 32, 32):
        if img[at + 11] == 0x0F and img[at] != 0x00:
            parts.append(at)
            continue
        if parts:
            units = [struct.unpack_from("<H", img, at_part + i)[0] for at_part in reversed(parts)
                     for spot in spots for i in spot]
            name = "".join(chr(u) for u in units).split("\0")[0]
            if name == old:
                chars = [ord(c) for c in new] + [0] * (len(units) - len(new))
                for k, at_part in enumerate(reversed(parts)):
                    offsets = [i for spot in spots for i in spot]
                    for j, off in enumerate(offsets):
                        struct.pack_into("<H", img, at_part + off, chars[13 * k + j] if 13 * k + j <= len(new) else 0xFFFF)
                open(image, "wb").write(img)
                return
        parts = []
    raise RuntimeError(f"no long name {old!r} in the root")


def one_name_cases(exe, work):
    # Deleted as a card's folder is after a few rounds of shooting: the record of deleted files
    # holds a folder and a file of one name, and two clips of one name.
    rng = random.Random(51)
    old_clip, new_clip = rng.randbytes(70000), rng.randbytes(50000)
    inside, zed = b"inside the deleted folder\n" * 100, b"a file named as the folder\n" * 30
    image = os.path.join(work, "one-name.img")
    top = ["Trash Folder", "Trash Foldex", "Camera Clip.mts", "Camera Clix.mts"]
    fat16(image, 16 << 20,
          {"Trash Folder/Inside Notes.txt": inside, "Trash Foldex": zed, "Camera Clip.mts": old_clip,
           "Camera Clix.mts": new_clip},
          folders=["Trash Folder"], deleted=top)
    rename_long_name(image, "Trash Foldex", "Trash Folder")
    rename_long_name(image, "Camera Clix.mts", "Camera Clip.mts")
    out = os.path.join(work, "one-name-out")
    r = carve(exe, image, out)
    tag = "one name twice in a record"
    check(r.returncode == 0, f"{tag}: carve exit {r.returncode}: {r.stderr[-400:]}")
    listed = listed_paths(r.stdout)
    check(listed.count("Trash Folder") == 1 and "Trash Folder/Inside Notes.txt" in listed and
          listed.count("Camera Clip.mts") == 2, f"{tag}: listed {sorted(listed)}")
    got = written(out)
    contents = {sha(d) for d in got.values()}
    for what, data in (("the first clip", old_clip), ("the second clip", new_clip), ("the file", zed),
                       ("the folder's file", inside)):
        check(sha(data) in contents, f"{tag}: {what} not written ({sorted(got)})")
    names = {os.path.basename(p) for p in got}
    check({"Camera Clip.mts", "Camera Clip (1).mts"} <= names, f"{tag}: the clips written as {sorted(got)}")


def fat_size_case(exe, work):
    rng = random.Random(52)
    image = os.path.join(work, "fat-size.img")
    fat16(image, 16 << 20, {f"f{i:02}.bin": rng.randbytes(30000 + 5000 * i) for i in range(20)})
    with open(image, "r+b") as f:
        f.seek(22)
        check(struct.unpack("<H", f.read(2))[0] == 0x20, "FAT size: mkfs.vfat made no FAT of 0x20 sectors")
        f.seek(22)
        f.write(struct.pack("<H", 0x200))
    out = os.path.join(work, "fat-size-out")
    r = carve(exe, image, out)
    total = sum(len(d) for d in written(out).values())
    tag = "FAT size 0x200 for 0x20"
    check(r.returncode == 1 and "not whole" in r.stderr, f"{tag}: carve exit {r.returncode}: {r.stderr[-300:]}")
    check(total <= os.path.getsize(image), f"{tag}: {total} bytes written from a 16 MiB image")


def full_target_case(exe, work):
    # 19 MiB of big files, then files under 1 KiB (a page each on the tmpfs) until well past
    # 20 MiB: the small ones are those the full target cuts, and a buffered writer would miss it.
    rng = random.Random(53)
    files = {f"big{i:02}.bin": rng.randbytes(1 << 20) for i in range(19)}
    files.update({f"s{i:03}.txt": (f"small file {i}\n" * 40).encode() for i in range(300)})
    image = os.path.join(work, "full.img")
    fat16(image, 32 << 20, files)
    target = os.path.join(work, "tmpfs")
    os.mkdir(target)
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=20m", "tmpfs", target], capture_output=True, text=True)
    if not check(mount.returncode == 0, f"full target: cannot mount a tmpfs: {mount.stderr.strip()}"):
        return
    try:
        out = os.path.join(target, "out")
        r = carve(exe, image, out)
        tag = "a 20 MiB tmpfs filled"
        check(r.returncode == 1 and "the target folder is full" in r.stderr,
              f"{tag}: carve exit {r.returncode}: {r.stderr[-300:]}")
        got = {os.path.basename(p): d for p, d in written(out).items()}
        named = [l for l in r.stderr.splitlines() if " of the volume at 0 " in l]
        for path in listed_paths(r.stdout):
            said = any(l.startswith(f"fsprobe: {path} of the volume") for l in named)
            if path in files and not said:
                check(sha(got.get(path, b"")) == sha(files[path]), f"{tag}: {path} neither whole nor named failed")
        check(named and any(p.startswith("s") and got[p] == files[p] for p in got),
              f"{tag}: {len(named)} failed, {len(got)} written")
    finally:
        subprocess.run(["umount", target], capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.vfat", "mcopy", "mmd", "mdeltree"))
    if skip:
        print(skip, file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as work:
        steps = [one_name_cases, fat_size_case]
        if os.geteuid() == 0:
            steps.append(full_target_case)
        else:
            print("not root: the full tmpfs case is left out", file=sys.stderr)
        fixture_checks.run_steps(steps, check, a.fsprobe, work)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
