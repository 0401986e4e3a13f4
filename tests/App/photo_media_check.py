#!/usr/bin/env python3
"""The program's unattended run on the photo media of tests/fixtures/cards.py:
a nearly full FAT32 camera card whose deleted photos' holes took larger new
ones in pieces, and a FAT32 stick formatted ext4 over it. Every photo the
run writes (of the card's volume, of a volume it rebuilt, or carved) is
named in a damaged line exactly when its bytes match no photo ever written
to the medium: a carved photo that runs on into another photo's clusters,
one ext4's structures overwrote in part; a byte-exact one never. Each medium
gives at least one photo of the first kind, and the run ends with 3 and
tells how many files it could not recover whole.

usage: photo_media_check.py --bin BIN --fixtures DIR
Exit 77 when the images are missing."""
import argparse
import csv
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_check import environment, private_copy  # noqa: E402

MEDIA = ["card-fat32-photos", "stick-ext4-over-fat32"]


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def manifest(fixtures, name):
    with open(os.path.join(fixtures, name + ".manifest.tsv"), encoding="utf-8") as f:
        return [r for r in csv.DictReader(f, delimiter="\t") if r["path"].upper().endswith(".JPG")]


def check_medium(errors, folder, env, fixtures, name, work):
    rows = manifest(fixtures, name)
    ever = {r["sha256"] for r in rows}
    out = os.path.join(work, "out-" + name)
    p = subprocess.run([os.path.join(folder, "DiskRecovery"), "--unattended", "--out", out,
                        "--image", os.path.join(fixtures, name + ".img")],
                       cwd=folder, env=env, capture_output=True, text=True, timeout=900)
    lines = p.stdout.splitlines()
    damaged = {os.path.realpath(l.split("\t", 1)[1]) for l in lines if l.startswith("damaged\t")}
    failed = [l for l in lines if l.startswith("failed\t")]
    photos, other = 0, 0
    for root, _, files in os.walk(out):
        for n in files:
            if not n.lower().endswith(".jpg"):
                continue
            path = os.path.join(root, n)
            exact = sha256_of(path) in ever
            named = os.path.realpath(path) in damaged
            photos += 1
            other += not exact
            where = os.path.relpath(path, out)
            if exact and named:
                errors.append(f"{name}: {where} holds a photo's own bytes, yet is named damaged")
            if not exact and not named:
                errors.append(f"{name}: {where} holds bytes of no photo, and is not named damaged")
    if photos == 0:
        errors.append(f"{name}: no photo written")
    if other == 0:
        errors.append(f"{name}: no photo with bytes not its own written (the medium lost none?)")
    if p.returncode != 3:
        errors.append(f"{name}: exit {p.returncode}, not 3 (stderr: {p.stderr.strip()[-300:]})")
    m = re.match(r"failed\t(\d+) files? not written whole", failed[0]) if failed else None
    if not m or int(m.group(1)) < len(damaged):
        errors.append(f"{name}: failed line {failed[:1]} does not count the {len(damaged)} damaged files")
    print(f"{name}: {photos} photos written, {other} with bytes not their own, {len(damaged)} named damaged")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    if not all(os.path.exists(os.path.join(args.fixtures, m + ".manifest.tsv")) for m in MEDIA):
        print("photo_media_check: no photo media images (build the fixture images)", file=sys.stderr)
        return 77
    errors = []
    work = tempfile.mkdtemp(prefix="photo-media-")
    try:
        folder = private_copy(args.bin, work, "program")
        env = environment(work)
        for name in MEDIA:
            check_medium(errors, folder, env, args.fixtures, name, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
