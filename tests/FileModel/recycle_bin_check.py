#!/usr/bin/python3
"""The recycle bin of NTFS, FAT32, exFAT and FAT16 volumes, as `fsprobe
list --mode 1` shows it and `fsprobe recover --mode 5` writes it, against
what this script wrote.

    recycle_bin_check.py FSPROBE WORKDIR

mkntfs (-Q), mkfs.vfat and mkfs.exfat with their defaults; "$Recycle.Bin"
with two user folders of $I/$R pairs, written through ntfs-3g, mtools and
exfat-fuse, in the system's own companion format
(versions 1 and 2, a file and a folder entry, CJK names, former folders
that exist and one spelt "users", companions of 10240 and 10241 bytes, one
holding two drive paths, one whose path leads into its own entry); then
some pairs are deleted, as emptying the bin does (on FAT their names
then read "!R..." and "!I...": they pair all the same, and every restored
file must be written whole). FAT16 bins stay as they are. A folder of the mounted NTFS volume serves as the scan place
too. Needs root and
/dev/fuse: exit 77 (skipped) without them. Exit 1 with the differences.
"""

import contextlib
import hashlib
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import fixturelib as fl  # noqa: E402
from fsprobe_listing import records  # noqa: E402

SKIP = 77
USER1, USER2 = "S-1-5-21-1001", "S-1-5-21-1002"


def companion(version, path, pad_to=0, size=1234):
    """A companion file: version, size, deletion time, then the path (a
    field of 260 units in version 1; its length before it in version 2)."""
    text = path.encode("utf-16-le") + b"\0\0"
    head = struct.pack("<QQQ", version, size, 0x01D7A0B0C0D0E0F0)
    if version == 2:
        body = head + struct.pack("<I", len(path) + 1) + text
    else:
        body = head + text.ljust(520, b"\0")
    return body.ljust(pad_to, b"\0")


def data(seed, size):
    return fl.data(seed, size)


# name in the user folder, companion bytes, former path (None: not
# restored), the entry's files {relative path: bytes} ("" for a file entry),
# emptied: deleted after writing.
PAIRS = [
    (USER1, "AB12CD.txt", companion(2, "C:\\Users\\Public\\Desktop\\plan.txt"),
     "Users/Public/Desktop/plan.txt", {"": data("plan", 5000)}, True),
    (USER1, "FOLD01", companion(1, "C:\\Docs\\Plans"), "Docs/Plans",
     {"inner.txt": data("inner", 3000), "deep/more.txt": data("more", 700)}, True),
    (USER1, "LOW01.txt", companion(2, "C:\\users\\lower.txt"), "users/lower.txt", {"": data("lower", 800)}, False),
    (USER1, "CJK01.txt", companion(2, "C:\\文档\\报告.txt"), "文档/报告.txt", {"": data("cjk", 2100)}, True),
    (USER1, "BIG01.txt", companion(2, "C:\\big.txt", 10241), None, {"": data("big", 900)}, False),
    (USER1, "FULL1.txt", companion(1, "C:\\full.txt", 10240), "full.txt", {"": data("full", 4100)}, True),
    (USER1, "TWO01.txt", companion(2, "C:\\x\\D:\\Two\\two.txt"), "Two/two.txt", {"": data("two", 600)}, False),
    (USER1, "SELF01", companion(2, "C:\\$Recycle.Bin\\" + USER1 + "\\$RSELF01\\sub\\x.txt"), None,
     {"in.txt": data("self", 300)}, False),
    (USER2, "ZZ0001.txt", companion(1, "C:\\Users\\Public\\Desktop\\zz.txt"), "Users/Public/Desktop/zz.txt",
     {"": data("zz", 7000)}, True),
]
LIVE = {"Users/Public/Desktop/live.txt": data("live", 1500), "Docs/readme.txt": data("readme", 400)}


def stage(workdir):
    """The volume's files in a folder of the host, and the entries to empty."""
    tree = os.path.join(workdir, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    emptied = []
    for rel, body in LIVE.items():
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        with open(os.path.join(tree, rel), "wb") as f:
            f.write(body)
    for user, name, info, _, files, gone in PAIRS:
        folder = os.path.join(tree, "$Recycle.Bin", user)
        os.makedirs(folder, exist_ok=True)
        for rel, body in files.items():
            target = os.path.join(folder, "$R" + name, rel) if rel else os.path.join(folder, "$R" + name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(body)
        with open(os.path.join(folder, "$I" + name), "wb") as f:
            f.write(info)
        if gone:
            emptied += [f"$Recycle.Bin/{user}/$R{name}", f"$Recycle.Bin/{user}/$I{name}"]
    return tree, emptied


def make_volume(fs, workdir):
    """The staged files written by the file system's own tools (mtools for
    FAT, the FUSE drivers for NTFS and exFAT), then the emptied pairs
    deleted."""
    tree, emptied = stage(workdir)
    image = os.path.join(workdir, f"recycle-{fs.lower()}.img")
    fl.make_image(image, (40 if fs == "FAT32" else 24) << 20)
    if fs in ("FAT16", "FAT32"):
        fl.run(["mkfs.vfat", "-F", fs[3:], image])
        for top in os.listdir(tree):
            fl.run(["mcopy", "-s", "-i", image, os.path.join(tree, top), "::/"])
        for rel in emptied:
            tool = "mdeltree" if os.path.isdir(os.path.join(tree, rel)) else "mdel"
            fl.run([tool, "-i", image, "::/" + rel])
        return image
    with contextlib.ExitStack() as stack:
        dev = stack.enter_context(fl.loop_device(image))
        fl.run(["mkntfs", "-F", "-Q", "-q", dev] if fs == "NTFS" else ["mkfs.exfat", dev])
        mnt = stack.enter_context(fl.fuse_mount(fs, dev, os.path.join(workdir, "mnt")))
        for top in os.listdir(tree):
            source = os.path.join(tree, top)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(mnt, top), copy_function=shutil.copyfile)
        os.sync()
        for rel in emptied:
            entry = os.path.join(mnt, rel)
            shutil.rmtree(entry) if os.path.isdir(entry) else os.remove(entry)
        os.sync()
    return image


def restorable(fs):
    """The pairs whose entries come back (on FAT the emptied ones too: their
    "$" is gone, "!" stands for it in both names of a pair)."""
    return [p for p in PAIRS if p[3] is not None]


def inside(fs, rel, emptied):
    """The path of a file inside a restored folder entry: on FAT each name
    below an emptied entry lost its first character to "!"."""
    if not (fs.startswith("FAT") and emptied):
        return rel
    return "/".join("!" + part[1:] for part in rel.split("/"))


def expected_paths(fs, bin_text):
    """Every restored path: under the bin's text and at its former place."""
    paths = {}
    for _, name, _, former, files, emptied in restorable(fs):
        for rel in files:
            tail = former + ("/" + inside(fs, rel, emptied) if rel else "")
            for top in ("/" + bin_text + "/", "/"):
                paths[top + tail] = "deleted-file"
    return paths


def check_listing(fs, fsprobe, image, errors):
    """Returns the name the bin is shown under (the program's text)."""
    got = records(fsprobe, image, "--mode", "1")
    if [state for state, _ in got] != [1, 2]:
        errors.append(f"records {[s for s, _ in got]}, expected existing then deleted files")
        return None
    live, deleted = got[0][1], got[1][1]
    bins = [p[1:-len(USER1) - 1] for p in deleted if p.endswith("/" + USER1) and p.count("/") == 2]
    if len(bins) != 1:
        errors.append(f"the user folder {USER1} lies in {bins}, expected one bin")
        return None
    bin_text = bins[0]
    if bin_text.lower() == "$recycle.bin":
        errors.append("the bin kept its own name")
    for path, kind in expected_paths(fs, bin_text).items():
        if deleted.get(path) != [kind]:
            errors.append(f"deleted record: {path} is {deleted.get(path)}, expected once as {kind}")
        if path in live:
            errors.append(f"existing record holds the restored {path}")
    for rel in LIVE:
        if live.get("/" + rel) != ["file"]:
            errors.append(f"existing record: /{rel} is {live.get('/' + rel)}")
        if "/" + rel in deleted:
            errors.append(f"deleted record holds the live /{rel}")
    # Live folders reused, "users" beside "Users", restored folders deleted.
    folders = [("/users", "deleted-folder"), ("/" + bin_text, "deleted-folder"), ("/Users", "folder"),
               ("/Users/Public/Desktop", "folder"), ("/Docs", "folder"), ("/Docs/Plans", "deleted-folder")]
    for folder, kind in folders:
        if deleted.get(folder) != [kind]:
            errors.append(f"deleted record: folder {folder} is {deleted.get(folder)}, expected {kind}")
    # The over-long companion's entry stays coded; the entry pointing into
    # itself adds nothing.
    coded = f"/{bin_text}/{USER1}/$RBIG01.txt"
    if coded not in live and coded not in deleted:
        errors.append(f"{coded} is gone")
    for path in list(live) + list(deleted):
        if path.endswith("/big.txt") or "/sub/x.txt" in path or path.endswith("/sub"):
            errors.append(f"{path} should not be restored")
    return bin_text


def check_places(fsprobe, image, workdir, errors, bin_text):
    """A folder of the mounted volume as the scan place: by its absolute
    path, through a bind mount of a folder above it, and from the root."""
    mnt = os.path.join(workdir, "mnt-place")
    bound = os.path.join(workdir, "bound")
    os.makedirs(bound, exist_ok=True)
    with contextlib.ExitStack() as stack:
        dev = stack.enter_context(fl.loop_device(image))
        stack.enter_context(fl.fuse_mount("NTFS", dev, mnt, readonly=True))
        subprocess.run(["mount", "--bind", os.path.join(mnt, "Users"), bound], check=True)
        stack.callback(subprocess.run, ["umount", bound])
        for place in (os.path.join(mnt, "Users", "Public"), os.path.join(bound, "Public"), "Users/Public"):
            got = records(fsprobe, image, "--mode", "1", "--place", place)
            if [state for state, _ in got] != [1, 2]:
                errors.append(f"place {place}: records {[s for s, _ in got]}")
                continue
            live, deleted = got[0][1], got[1][1]
            # NTFS's own files of records 1-3 stay whatever the place.
            files = sorted(p for p, kinds in live.items() if "file" in kinds and not p.startswith("/$"))
            if files != ["/Users/Public/Desktop/live.txt"]:
                errors.append(f"place {place}: existing files {files}")
            # The way to the place and nothing beside it: no lost-files folder.
            tops = {p.strip("/").split("/")[0] for p in live if not p.startswith("/$")}
            if tops != {"Users"}:
                errors.append(f"place {place}: existing record's top folders {sorted(tops)}")
            for path in ("/Users/Public/Desktop/plan.txt", f"/{bin_text}/Docs/Plans/inner.txt"):
                if path not in deleted:
                    errors.append(f"place {place}: deleted record lacks {path}")
            if "/Docs/Plans/inner.txt" in deleted:
                errors.append(f"place {place}: deleted record holds /Docs/Plans outside the place")
        got = records(fsprobe, image, "--mode", "1", "--place", os.path.join(mnt, "Nowhere"))
        if [state for state, _ in got] != [2]:
            errors.append(f"a missing place gives records {[s for s, _ in got]}, expected the deleted one")


def check_untouched(fsprobe, image, errors):
    """FAT16: the bin keeps its name and nothing is restored."""
    got = records(fsprobe, image, "--mode", "1")
    paths = set(p for _, listing in got for p in listing)
    if not any(p.lower() == f"/$recycle.bin/{USER1}".lower() for p in paths):
        errors.append("the bin's user folder is not under $Recycle.Bin")
    for _, _, _, former, _, _ in PAIRS:
        if former and any(p.endswith("/" + former) for p in paths):
            errors.append(f"{former} was restored")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_recovery(fs, fsprobe, image, workdir, errors, bin_text, no_fix):
    out = os.path.join(workdir, "out-nofix" if no_fix else "out")
    shutil.rmtree(out, ignore_errors=True)
    extra = ["--base", "NoFixRecycle=1"] if no_fix else []
    p = subprocess.run([fsprobe, "recover", image, "--start", "0", "--out", out, "--mode", "5", *extra],
                       capture_output=True, text=True)
    if p.returncode != 0:
        errors.append(f"recover --mode 5 {' '.join(extra)} failed: {p.stdout} {p.stderr}")
        return
    bin_name = "$Recycle.Bin" if no_fix else bin_text
    written = {}
    for root, _, names in os.walk(out):
        for n in names:
            full = os.path.join(root, n)
            written[os.path.relpath(full, out)] = full
    for _, name, _, former, files, emptied in restorable(fs):
        if not emptied and not fs.startswith("FAT"):
            continue
        for rel, body in files.items():
            tail = f"{bin_name}/{former}" + ("/" + inside(fs, rel, emptied) if rel else "")
            hits = [full for key, full in written.items() if key.endswith("/" + tail) or key == tail]
            if len(hits) != 1:
                errors.append(f"recover {' '.join(extra)}: {tail} written {len(hits)} times")
            elif sha(hits[0]) != hashlib.sha256(body).hexdigest():
                errors.append(f"recover {' '.join(extra)}: {tail} differs from the original")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    fsprobe, workdir = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("ntfs-3g"):
        print("needs root, /dev/fuse and ntfs-3g", file=sys.stderr)
        return SKIP
    os.makedirs(workdir, exist_ok=True)
    errors = []
    for fs in ("NTFS", "FAT32", "exFAT", "FAT16"):
        image = make_volume(fs, workdir)
        found = []
        if fs == "FAT16":
            check_untouched(fsprobe, image, found)
        else:
            bin_text = check_listing(fs, fsprobe, image, found)
            if bin_text:
                check_recovery(fs, fsprobe, image, workdir, found, bin_text, no_fix=False)
                check_recovery(fs, fsprobe, image, workdir, found, bin_text, no_fix=True)
                if fs == "NTFS":
                    check_places(fsprobe, image, workdir, found, bin_text)
        errors += [f"{fs}: {e}" for e in found]
    for e in errors:
        print(e, file=sys.stderr)
    print(f"{len(errors)} differences", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
