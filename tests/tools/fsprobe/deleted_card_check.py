#!/usr/bin/env python3
"""fsprobe on card-fat32-deleted (tests/fixtures/cards.py): a FAT32 card of
512-byte clusters whose photos, copied by mtools, mdel deleted, keeping the
high words of their start clusters. Without a scan (`recover`) and after
one (`carve --files --out`) every photo is written byte-exact, none is
named not whole, and the run exits 0: the photos that begin below cluster
65,536, where the cluster 65,536 on is free too, are no guess.

usage: deleted_card_check.py --fsprobe FSPROBE --fixtures DIR
Exit 77 when the image is missing."""
import argparse
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

NAME = "card-fat32-deleted"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    image = os.path.join(a.fixtures, NAME + ".img")
    if not os.path.exists(image):
        print(f"deleted_card_check: no {image}", file=sys.stderr)
        return 77
    with open(os.path.join(a.fixtures, NAME + ".manifest.tsv"), encoding="utf-8") as f:
        photos = {r["sha256"]: r["path"] for r in csv.DictReader(f, delimiter="\t")
                  if r["state"] == "deleted" and r["path"].endswith(".JPG")}
    errors = []
    if len(photos) < 150:
        errors.append(f"the manifest lists {len(photos)} deleted photos")
    work = tempfile.mkdtemp(prefix="deleted-card-")
    try:
        for how in (["recover", image, "--out"], ["carve", image, "--files", "--out"]):
            out = os.path.join(work, how[0])
            os.makedirs(out)
            r = subprocess.run([a.fsprobe] + how + [out], capture_output=True, text=True, timeout=600,
                               env=dict(os.environ, TZ="UTC"))
            written = set()
            for d, _, names in os.walk(out):
                for n in names:
                    with open(os.path.join(d, n), "rb") as f:
                        written.add(hashlib.sha256(f.read()).hexdigest())
            named = [l for l in r.stderr.splitlines() if "not whole" in l]
            missing = sorted(p for h, p in photos.items() if h not in written)
            if r.returncode != 0 or named or missing:
                errors.append(f"{how[0]}: exit {r.returncode}, {len(named)} named not whole {named[:3]}, "
                              f"{len(missing)} photos not written byte-exact {missing[:3]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for e in errors:
        print(f"deleted_card_check: {e}")
    print(f"{2 - len(errors)} passed, {len(errors)} failed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
