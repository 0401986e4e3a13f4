#!/usr/bin/python3
"""The card of exfat-lost.sh with its boot regions and FAT wiped, carved by
fsprobe (the far copy through --range): one found-exFAT record (type 16)
whose heap start carries past LBA 2^32, holding every photo of the
manifest and every folder by name. With --files --out each photo comes back
under its path with the manifest's bytes, and the record's spc column gives
the card's clusters (4 KiB, and 128 KiB for the card made with them). Skips (77) without the images."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

FAR_LBA = (1 << 32) + 2048


def carve(fsprobe, image, extra):
    out = subprocess.run([fsprobe, "carve", image, "--records", "--folders", "--files"] + extra,
                         capture_output=True, text=True, timeout=900, check=True).stdout
    records, folders = [], []
    for line in out.splitlines():
        cols = line.split("\t")
        if cols[0] == "folder" and cols[1] != "fs":
            folders.append(cols)
        elif len(cols) >= 6 and cols[0].isdigit():
            records.append(cols)
    return records, folders


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    cases = [("exfat-lost-4k", [], 0, 8),
             ("exfat-lost-far", ["--range", f"{FAR_LBA}:{48 * 2048}"], 1 << 32, 8),
             ("exfat-lost-128k", [], 0, 256)]
    failures, checked = [], 0
    for name, extra, start, spc in cases:
        image = os.path.join(args.fixtures, name + ".img")
        manifest = os.path.join(args.fixtures, name + ".manifest.tsv")
        if not (os.path.exists(image) and os.path.exists(manifest)):
            continue
        checked += 1
        with open(manifest, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        folders_wanted = {r[0].rstrip("/").split("/")[-1] for r in rows if r[0].endswith("/")}
        files_wanted = [r for r in rows if not r[0].endswith("/")]
        out_dir = tempfile.mkdtemp(prefix="lost-exfat-")
        records, folders = carve(args.fsprobe, image, extra + ["--out", out_dir])
        found = [r for r in records if r[0] == "16"]
        if len(found) != 1 or int(found[0][1]) != start:
            failures.append(f"{name}: want one found-exFAT record starting at {start}: {records}")
            continue
        if int(found[0][4]) != len(files_wanted):
            failures.append(f"{name}: {found[0][4]} files, the card held {len(files_wanted)}")
        if int(found[0][6]) != spc:
            failures.append(f"{name}: spc {found[0][6]}, the card's is {spc}")
        parsed = os.path.join(out_dir, "parsed", f"16-{found[0][1]}-{found[0][3]}")
        for r in files_wanted:
            got = os.path.join(parsed, r[0])
            if not os.path.isfile(got):
                failures.append(f"{name}: {r[0]} not written")
            elif hashlib.sha256(open(got, "rb").read()).hexdigest() != r[2]:
                failures.append(f"{name}: {r[0]} differs from the manifest")
        shutil.rmtree(out_dir, ignore_errors=True)
        shown = {f[7] for f in folders if f[1] == "16"}
        missing = sorted(folders_wanted - shown)
        if missing:
            failures.append(f"{name}: folders missing: {missing}")
        lost = sorted(n for n in shown if n.startswith("Dir"))
        if lost:
            failures.append(f"{name}: folders reached by the root's walk became lost folders too: {lost}")
        print(f"{name}: record at {found[0][1]}, {found[0][4]} files, {len(shown & folders_wanted)} folders")
    if not checked:
        print("no exfat-lost images: skipped")
        return 77
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
