#!/usr/bin/python3
"""The images of tests/fixtures/fat-overwritten.py, carved by fsprobe.
fat-quickformat: the new volume as it is (its cluster size, its one new
file), and one found FAT32 record (type 15) with the old cluster size
holding every old file under its path with the manifest's bytes.
fat-mdeltree: the removed folder whose root entry a new file took comes
back as one lost folder "DirNNNNNNNN" holding its files and sub-folder, with
their bytes. Skips (77) without the images.

usage: overwritten_fat_check.py FSPROBE FIXTURE_DIR"""

import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

OLD_SPC, NEW_SPC = 4, 8
fsprobe, fixtures = sys.argv[1:3]
failures = []


def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def carve(name):
    """Manifest rows, records, folders and the output folder, or None."""
    image = os.path.join(fixtures, name + ".img")
    manifest = os.path.join(fixtures, name + ".manifest.tsv")
    if not os.path.exists(image) or not os.path.exists(manifest):
        return None
    rows = list(csv.DictReader(open(manifest, encoding="utf-8"), delimiter="\t"))
    out_dir = tempfile.mkdtemp(prefix=name + "-")
    p = subprocess.run([fsprobe, "carve", image, "--records", "--folders", "--files", "--out", out_dir],
                       capture_output=True, text=True, timeout=900)
    if p.returncode != 0:
        sys.exit(f"fsprobe carve {name} failed ({p.returncode}): {p.stderr}")
    lines = [line.split("\t") for line in p.stdout.splitlines()]
    records = [cols for cols in lines if cols[0].isdigit()]
    folders = [cols for cols in lines if cols[0] == "folder" and cols[1] != "fs"]
    return rows, records, folders, out_dir


def check_files(rows, out_dir, record, old):
    parsed = os.path.join(out_dir, "parsed", "-".join(record[:2] + [record[3]]))
    for r in rows:
        if r["path"].endswith("/") or r["old"] != old:
            continue
        got = os.path.join(parsed, r["path"])
        if not os.path.isfile(got):
            failures.append(f"{r['path']} not in the record at {record[1]} (fs {record[0]})")
        elif sha(got) != r["sha256"]:
            failures.append(f"{r['path']} differs from the manifest")


checked = 0
quick = carve("fat-quickformat")
if quick:
    checked += 1
    rows, records, _, out_dir = quick
    new = [r for r in records if r[0] == "11" and r[1] == "0" and r[3] == "1"]
    if len(new) != 1 or int(new[0][6]) != NEW_SPC:
        failures.append(f"the new volume: want one FAT32 record at 0 with spc {NEW_SPC}: {records}")
    else:
        check_files(rows, out_dir, new[0], "0")
    found = [r for r in records if r[0] == "15"]
    if len(found) != 1 or int(found[0][6]) != OLD_SPC:
        failures.append(f"the old volume: want one found FAT32 record with spc {OLD_SPC}: {records}")
    else:
        check_files(rows, out_dir, found[0], "1")
    shutil.rmtree(out_dir, ignore_errors=True)

deltree = carve("fat-mdeltree")
if deltree:
    checked += 1
    rows, records, folders, out_dir = deltree
    # The deleted view of the volume: its root is the folder that is its own parent.
    deleted = [f for f in folders if f[1] == "11" and f[3] == "2"]
    roots = {f[4] for f in deleted if f[4] == f[5]}
    lost = [f for f in deleted if f[5] in roots and f[7].startswith("Dir")]
    if len(lost) != 1:
        failures.append(f"fat-mdeltree: want one lost folder in the root: {deleted}")
    elif any(f[7].endswith("OLIDAY") for f in deleted):
        failures.append("fat-mdeltree: the reused entry still names the folder")
    else:
        base = os.path.join(out_dir, "parsed", "11-0-2", lost[0][7])
        for r in rows:
            if r["path"].endswith("/"):
                continue
            # A deleted short name loses its first letter.
            folder, _, leaf = r["path"][len("HOLIDAY/"):].rpartition("/")
            where = os.path.join(base, folder)
            names = [n for n in (os.listdir(where) if os.path.isdir(where) else []) if n[1:] == leaf[1:]]
            if len(names) != 1:
                failures.append(f"fat-mdeltree: {r['path']} not under {lost[0][7]}/{folder}")
            elif sha(os.path.join(where, names[0])) != r["sha256"]:
                failures.append(f"fat-mdeltree: {r['path']} differs from the manifest")
    shutil.rmtree(out_dir, ignore_errors=True)

if not checked:
    print("no fat-quickformat / fat-mdeltree images: skipped")
    sys.exit(77)
for f in failures:
    print("FAIL", f)
print(f"{checked} images checked")
sys.exit(1 if failures else 0)
