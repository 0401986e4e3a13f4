#!/usr/bin/env python3
"""fsprobe against the sleuthkit on the volumes made with the tools' default
settings (tests/fixtures/defaults.py):

- `fsprobe list` holds exactly the live files and folders `fls -l -r -p`
  lists, with the same sizes, and every deleted entry fls lists by path
  (not reallocated) is listed deleted at that path too;
- `fsprobe recover` of the whole volume writes every live file of the
  manifest with its sha256, and every deleted file that `tsk_recover -e`
  gets right; a deleted file it cannot have whole is written empty (counted
  as not written whole), never with other bytes;
- the cases are still made: istat shows the $ATTRIBUTE_LIST of the big
  folder and of the file of hundreds of runs, and the end of the NTFS
  recovery counts the encrypted file.

Deleted 8.3 names differ by their first character (the sleuthkit writes
"_", the program its deleted-name mark): that character is not compared.
Exit 0 when all match, 1 on a mismatch, 77 (skipped) without images.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SKIP = 77
IMAGES = {"ntfs-defaults": "NTFS", "fat16-defaults": "FAT16", "fat32-defaults": "FAT32", "exfat-frag": "exFAT"}
ATTRIBUTE_LISTS = {"ntfs-defaults": ["big folder", "runs/several hundred runs.bin"]}


def sha_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def loose(path):
    """A path with the first character of each part left out of the comparison."""
    return "/".join("?" + p[1:] if p else p for p in path.split("/"))


def tsk_listing(image):
    """fls -l -r -p: path -> (deleted, is_dir, size), reallocated names and
    the metadata and orphan entries left out."""
    out = subprocess.run(["fls", "-l", "-r", "-p", "-z", "UTC", image], capture_output=True, text=True,
                         errors="surrogateescape").stdout
    found = {}
    for line in out.splitlines():
        cols = line.split("\t")
        if len(cols) < 7:
            continue
        m = re.match(r"^(\S+)\s+(\*\s+)?(\S+?)(\(realloc\))?:$", cols[0])
        if not m or m.group(4):
            continue
        name = cols[1]
        top = name.split("/")[0]
        if top.startswith("$") or ":" in name or name.endswith("(Volume Label Entry)"):
            continue
        is_dir = m.group(1).endswith("d")
        found.setdefault(name, []).append((bool(m.group(2)), is_dir, 0 if is_dir else int(cols[6]),
                                           m.group(3).split("-")[0]))
    return found


def stale(image, inode):
    """A deleted name left in an NTFS index block, which fls reads as in
    use: its record says otherwise."""
    info = subprocess.run(["istat", image, inode], capture_output=True, text=True).stdout
    return "Not Allocated" in info


def probe_listing(fsprobe, image):
    """fsprobe list: path -> (deleted, is_dir, size), without the metadata
    files and the lost-files folder (the sleuthkit's $OrphanFiles)."""
    nodes = fixture_checks.listing(fsprobe, image, 0)
    lost = [p for p, rows in nodes.items() if any(r["id"] == "4" for r in rows)]
    found = {}
    for path, rows in nodes.items():
        rel = path.lstrip("/")
        if not rel or rel.startswith("$") or any(path == l or path.startswith(l + "/") for l in lost):
            continue
        for r in rows:
            is_dir = r["kind"].endswith("folder")
            found.setdefault(rel, []).append((r["kind"].startswith("deleted-"), is_dir,
                                              0 if is_dir else int(r["size"])))
    return found


def compare_listings(name, image, tsk, probe, problems):
    live_tsk = {p: v[1:3] for p, rows in tsk.items() for v in rows if not v[0]}
    live_probe = {p: v[1:] for p, rows in probe.items() for v in rows if not v[0]}
    for p in sorted(set(live_tsk) | set(live_probe)):
        if live_tsk.get(p) != live_probe.get(p):
            if p not in live_probe and all(stale(image, v[3]) for v in tsk[p] if not v[0]):
                continue
            problems.append(f"{name}: live {p}: fls {live_tsk.get(p)}, fsprobe {live_probe.get(p)}")
    # Deleted entries by their loose path: each of fls's must be one of ours.
    deleted_probe = {}
    for p, rows in probe.items():
        for v in rows:
            if v[0]:
                deleted_probe.setdefault(loose(p), []).append(v)
    for p, rows in tsk.items():
        for v in rows:
            if not v[0]:
                continue
            ours = deleted_probe.get(loose(p), [])
            if v[:3] in ours:
                ours.remove(v[:3])
            else:
                problems.append(f"{name}: deleted {p}: fls {v[:3]}, fsprobe {ours}")


def recovered_files(root):
    files = {}
    for folder, _, names in os.walk(root):
        for n in names:
            full = os.path.join(folder, n)
            files[os.path.relpath(full, root)] = full
    return files


def compare_bytes(fsprobe, name, image, rows, problems):
    with tempfile.TemporaryDirectory() as probe_out, tempfile.TemporaryDirectory() as tsk_out:
        r = subprocess.run([fsprobe, "recover", image, "--out", probe_out], capture_output=True, text=True)
        folders = [l.split("\t", 1)[1] for l in r.stdout.splitlines() if l.startswith("folder\t")]
        if not folders:
            problems.append(f"{name}: recover wrote no folder: {r.stdout[-300:]} {r.stderr[-300:]}")
            return
        if name == "ntfs-defaults" and not re.search(r"^end\t1 file is encrypted", r.stdout, re.M):
            problems.append(f"{name}: the end does not count the encrypted file: {r.stdout[-400:]}")
        subprocess.run(["tsk_recover", "-e", image, tsk_out], capture_output=True)
        probe = recovered_files(folders[0])
        tsk = recovered_files(tsk_out)
        probe_loose = {loose(p): f for p, f in probe.items()}
        tsk_loose = {loose(p): f for p, f in tsk.items()}
        for row in rows:
            if row["path"].endswith("/") or not row["sha256"]:
                continue
            path = row["path"]
            if row["state"] == "live":
                got = probe.get(path)
                if not got or sha_of(got) != row["sha256"]:
                    problems.append(f"{name}: live {path} recovered {'wrong' if got else 'not at all'}")
                continue
            got = probe_loose.get(loose(path))
            theirs = tsk_loose.get(loose(path))
            tsk_right = theirs is not None and sha_of(theirs) == row["sha256"]
            if got is None:
                if tsk_right:
                    problems.append(f"{name}: deleted {path} not recovered (tsk_recover has it)")
                continue
            ours = sha_of(got)
            if ours == row["sha256"]:
                continue
            if os.path.getsize(got) != 0:
                problems.append(f"{name}: deleted {path} written with other bytes and counted whole")
            elif tsk_right:
                problems.append(f"{name}: deleted {path} flagged, but tsk_recover gets it right")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    index = os.path.join(a.fixtures, "images.tsv")
    if not os.path.exists(index):
        print("no fixture images: skipped")
        return SKIP
    built = {e["name"] for e in fixture_checks.read_tsv(index)}
    problems = []
    checked = 0
    for name in IMAGES:
        if name not in built:
            problems.append(f"{name}: not built")
            continue
        image = os.path.join(a.fixtures, name + ".img")
        rows = fixture_checks.read_tsv(os.path.join(a.fixtures, name + ".manifest.tsv"))
        for path in ATTRIBUTE_LISTS.get(name, []):
            inode = subprocess.run(["ifind", "-n", path, image], capture_output=True, text=True).stdout.strip()
            info = subprocess.run(["istat", image, inode], capture_output=True, text=True).stdout
            if "$ATTRIBUTE_LIST" not in info:
                problems.append(f"{name}: {path} has no $ATTRIBUTE_LIST any more")
        try:
            compare_listings(name, image, tsk_listing(image), probe_listing(a.fsprobe, image), problems)
        except RuntimeError as e:
            problems.append(str(e))
            continue
        compare_bytes(a.fsprobe, name, image, rows, problems)
        checked += 1
        print(f"{name}: checked")
    for p in problems[:200]:
        print("MISMATCH " + p)
    print(f"{checked} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
