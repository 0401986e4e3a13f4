#!/usr/bin/python3
"""The card of exfat-lost.sh with its boot regions and FAT wiped, carved by
fsprobe (the far copy through --range): one found-exFAT record (type 16)
whose heap start carries past LBA 2^32, holding every photo of the
manifest and every folder by name. Skips (77) without the images."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

FAR_LBA = (1 << 32) + 2048


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    cases = [("exfat-lost-4k", [], 0),
             ("exfat-lost-far", ["--range", f"{FAR_LBA}:{48 * 2048}"], 1 << 32)]
    failures, checked = [], 0
    for name, extra, start in cases:
        image = os.path.join(args.fixtures, name + ".img")
        manifest = os.path.join(args.fixtures, name + ".manifest.tsv")
        if not (os.path.exists(image) and os.path.exists(manifest)):
            continue
        checked += 1
        with open(manifest, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        folders_wanted = {r[0].rstrip("/").split("/")[-1] for r in rows if r[0].endswith("/")}
        files_wanted = [r for r in rows if not r[0].endswith("/")]
        records, folders = fixture_checks.carve_records(args.fsprobe, image, extra)
        found = [r for r in records if r[0] == "16"]
        if len(found) != 1 or int(found[0][1]) != start:
            failures.append(f"{name}: want one found-exFAT record starting at {start}: {records}")
            continue
        if int(found[0][4]) != len(files_wanted):
            failures.append(f"{name}: {found[0][4]} files, the card held {len(files_wanted)}")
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
