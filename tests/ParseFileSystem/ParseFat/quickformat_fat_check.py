#!/usr/bin/python3
"""The FAT32 card quick-formatted over with a larger cluster size
(tests/fixtures/fat-quickformat.py), carved by fsprobe: the new volume as
it is (its cluster size, its one new file), and one found FAT32 record
(type 15) with the old cluster size holding every old file under its path
with the manifest's bytes. Skips (77) without the image.

usage: quickformat_fat_check.py FSPROBE FIXTURE_DIR"""

import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

OLD_SPC, NEW_SPC = 4, 8
fsprobe, fixtures = sys.argv[1:3]
image = os.path.join(fixtures, "fat-quickformat.img")
manifest = os.path.join(fixtures, "fat-quickformat.manifest.tsv")
if not os.path.exists(image) or not os.path.exists(manifest):
    print("no fat-quickformat image: skipped")
    sys.exit(77)
rows = list(csv.DictReader(open(manifest, encoding="utf-8"), delimiter="\t"))
out_dir = tempfile.mkdtemp(prefix="fat-quickformat-")
p = subprocess.run([fsprobe, "carve", image, "--records", "--files", "--out", out_dir], capture_output=True,
                   text=True, timeout=900)
if p.returncode != 0:
    sys.exit(f"fsprobe carve failed ({p.returncode}): {p.stderr}")
records = [cols for cols in (line.split("\t") for line in p.stdout.splitlines()) if cols[0].isdigit()]
failures = []


def check_files(record, old):
    parsed = os.path.join(out_dir, "parsed", "-".join(record[:2] + [record[3]]))
    for r in rows:
        if r["path"].endswith("/") or r["old"] != old:
            continue
        got = os.path.join(parsed, r["path"])
        if not os.path.isfile(got):
            failures.append(f"{r['path']} not in the record at {record[1]} (fs {record[0]})")
        elif hashlib.sha256(open(got, "rb").read()).hexdigest() != r["sha256"]:
            failures.append(f"{r['path']} differs from the manifest")


new = [r for r in records if r[0] == "11" and r[1] == "0" and r[3] == "1"]
if len(new) != 1 or int(new[0][6]) != NEW_SPC:
    failures.append(f"the new volume: want one FAT32 record at 0 with spc {NEW_SPC}: {records}")
else:
    check_files(new[0], "0")
found = [r for r in records if r[0] == "15"]
if len(found) != 1 or int(found[0][6]) != OLD_SPC:
    failures.append(f"the old volume: want one found FAT32 record with spc {OLD_SPC}: {records}")
else:
    check_files(found[0], "1")
shutil.rmtree(out_dir, ignore_errors=True)
for f in failures:
    print("FAIL", f)
print(p.stdout if failures else f"{len(rows)} manifest rows checked")
sys.exit(1 if failures else 0)
