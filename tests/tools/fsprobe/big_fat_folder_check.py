#!/usr/bin/env python3
"""fsprobe on a FAT32 folder of many entries, as a camera's folder of
thousands of shots leaves one. The volume is made by mkfs.vfat with
512-byte clusters (-s 1) on a sparse image; mtools copies 20,000 empty
files into /BIG and deletes them all with one wildcard (mdel), so that
/BIG runs over 1,251 clusters, far past the 1,024 a reader that counts
clusters would stop at.

- `list` names every one of the 20,000 deleted files and exits 0, nothing
  said on stderr;
- /BIG's entries copied on into free clusters, its chain made exactly the
  65,536 entries (2 MiB) a FAT folder can hold: `list` names the 65,534
  after "." and ".." and exits 0, nothing said;
- the chain run on four clusters more, still holding entries: `list` names
  the same 65,534, tells /BIG on stderr (`its cluster chain runs on past the
  65,536 entries a folder can hold; what it held past that is missing`) and
  exits 1.

Usage: big_fat_folder_check.py --fsprobe FSPROBE.
Exit 77 without mkfs.vfat or mtools."""
import argparse, os, shutil, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
FILES = 20000
LIMIT_CLUSTERS = 65536 * 32 // SECTOR
ENV = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
LOSS = ("fsprobe: FAT32 volume at LBA 0: folder /BIG: its cluster chain runs on past the 65,536 entries a "
        "folder can hold; what it held past that is missing")
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


def make_volume(work):
    image = os.path.join(work, "big.img")
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", image], check=True, capture_output=True, env=ENV)
    src = os.path.join(work, "BIG")
    os.mkdir(src)
    for i in range(FILES):
        open(os.path.join(src, "F%07d.JPG" % i), "wb").close()
    # One mcopy for the whole folder: each file costs mtools a look through
    # the entries before it, and separate runs would read them again.
    subprocess.run(["mcopy", "-s", "-i", image, src, "::/"], check=True, capture_output=True, env=ENV)
    subprocess.run(["mdel", "-i", image, "::/BIG/*"], check=True, capture_output=True, env=ENV)
    return image


def list_big(fsprobe, image):
    """(exit code, stderr lines, the kinds of the rows listed under /BIG)."""
    out = subprocess.run([fsprobe, "list", image], capture_output=True, text=True, env=ENV)
    lines = out.stdout.splitlines()
    header = lines[0].split("\t") if lines else []
    kinds = []
    for line in lines[1:]:
        row = dict(zip(header, line.split("\t")))
        if row["path"].startswith("/BIG/"):
            kinds.append(row["kind"])
    return out.returncode, out.stderr.splitlines(), kinds


def check_all_listed(fsprobe, image):
    code, err, kinds = list_big(fsprobe, image)
    check(code == 0 and not err, f"20,000 deleted: exit {code}, stderr {err[:3]}")
    check(len(kinds) == FILES and set(kinds) == {"deleted-file"},
          f"20,000 deleted: {len(kinds)} listed, kinds {sorted(set(kinds))}")


def grow_chain(image, work, name, clusters):
    """A copy of image whose /BIG chain is `clusters` long, the clusters added (and the free slots of
    its last one) holding copies of its full clusters' deleted entries, so that its entries never end."""
    path = os.path.join(work, name)
    shutil.copyfile(image, path)
    lay = fixture_checks.fat_layout(path)
    with open(path, "rb") as f:
        img = bytearray(f.read())
    fat = lay.reserved * SECTOR
    entry = lambda c: struct.unpack_from("<I", img, fat + 4 * c)[0] & 0x0FFFFFFF
    at = lambda c: (lay.data + (c - 2) * lay.spc) * SECTOR
    root = at(lay.root_cluster)
    first = next(struct.unpack_from("<H", img, root + s + 20)[0] << 16 | struct.unpack_from("<H", img, root + s + 26)[0]
                 for s in range(0, SECTOR, 32) if img[root + s:root + s + 11] == b"BIG        ")
    chain = [first]
    while entry(chain[-1]) < 0x0FFFFFF8:
        chain.append(entry(chain[-1]))
    full = bytes(img[at(chain[1]):at(chain[1]) + SECTOR])
    last = at(chain[-1])
    used = next(s for s in range(0, SECTOR, 32) if img[last + s] == 0)
    img[last + used:last + SECTOR] = full[used:]
    free = (c for c in range(chain[-1] + 1, lay.clusters + 2) if entry(c) == 0)
    while len(chain) < clusters:
        c = next(free)
        img[at(c):at(c) + SECTOR] = full
        chain.append(c)
    for copy in range(lay.fats):
        base = fat + copy * lay.fat_sectors * SECTOR
        for i, c in enumerate(chain):
            struct.pack_into("<I", img, base + 4 * c, chain[i + 1] if i + 1 < len(chain) else 0x0FFFFFFF)
    with open(path, "wb") as f:
        f.write(img)
    return path


def check_limit(fsprobe, image, work):
    for clusters, told in ((LIMIT_CLUSTERS, False), (LIMIT_CLUSTERS + 4, True)):
        what = f"/BIG over {clusters} clusters"
        code, err, kinds = list_big(fsprobe, grow_chain(image, work, f"big{clusters}.img", clusters))
        check(len(kinds) == 65534, f"{what}: {len(kinds)} listed")
        if told:
            check(code == 1 and LOSS in err, f"{what}: exit {code}, stderr {err[:3]}")
        else:
            check(code == 0 and not err, f"{what}: exit {code}, stderr {err[:3]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fsprobe", required=True)
    args = parser.parse_args()
    missing = fixture_checks.missing_tools(["mkfs.vfat", "mcopy", "mdel"])
    if missing:
        print("skipped:", missing)
        return 77
    with tempfile.TemporaryDirectory() as work:
        image = make_volume(work)
        fixture_checks.run_steps([check_all_listed, lambda f, i: check_limit(f, i, work)], check, args.fsprobe, image)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
