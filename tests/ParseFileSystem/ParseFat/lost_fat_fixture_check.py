#!/usr/bin/python3
"""The FAT32 volume of the MBR disk with its boot sectors wiped (mbr-noboot)
and with both FATs wiped (mbr-nofat), carved by fsprobe: a found FAT32
record (type 15) must start at the volume's data region, hold the folders
of the manifest, and (with the FAT left) carry a volume as long as its FAT
addresses. Skips (77) without the images."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402


def fat32_layout(rows):
    """The data start and sectors per cluster of the first FAT32 volume."""
    fat = [r for r in rows if r["fs"] == "FAT32" and r["first_cluster"] and r["first_lba"]]
    start = min(int(r["part_start_lba"]) for r in fat)
    fat = sorted({(int(r["first_cluster"]), int(r["first_lba"])) for r in fat if int(r["part_start_lba"]) == start})
    (c1, l1), (c2, l2) = fat[0], fat[-1]
    spc = (l2 - l1) // (c2 - c1)
    return start, l1 - (c1 - 2) * spc, spc, [r for r in rows if r["fs"] == "FAT32" and int(r["part_start_lba"]) == start]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    failures = []
    checked = 0
    for name, with_fat in (("mbr-noboot", True), ("mbr-nofat", False)):
        image = os.path.join(args.fixtures, name + ".img")
        manifest = os.path.join(args.fixtures, name + ".manifest.tsv")
        if not os.path.exists(image) or not os.path.exists(manifest):
            continue
        checked += 1
        _, data_lba, spc, rows = fat32_layout(fixture_checks.read_tsv(manifest))
        records, folders = fixture_checks.carve_records(args.fsprobe, image)
        found = [r for r in records if r[0] == "15" and int(r[1]) == data_lba]
        if len(found) != 1:
            failures.append(f"{name}: no single found FAT32 record at LBA {data_lba}: {records}")
            continue
        if with_fat and int(found[0][2]) >= spc * 0x0FFFFFEF:
            failures.append(f"{name}: the found FAT was not attached (sectors {found[0][2]})")
        if not with_fat and int(found[0][2]) != spc * 0x0FFFFFEF:
            failures.append(f"{name}: a FAT-less record should reach every cluster (sectors {found[0][2]})")
        shown = {f[7] for f in folders if f[1] == "15" and int(f[2]) == data_lba}
        wanted = {r["path"].rstrip("/").split("/")[-1] for r in rows if r["path"].endswith("/")}
        # Deleted folders keep only their short name when their long name
        # entries were freed. Live folders are there by name or, where the
        # entry naming them lay in a directory cluster no FAT leads to any
        # more, as the lost folder of their cluster.
        missing = sorted(r["path"] for r in rows if r["path"].endswith("/") and r["state"] == "live" and
                         r["path"].rstrip("/").split("/")[-1] not in shown and
                         f"Dir{int(r['first_cluster'] or 0):08d}" not in shown)
        if missing:
            failures.append(f"{name}: folders missing from the found record: {missing} (shown {sorted(shown)})")
        print(f"{name}: record at {data_lba}, spc {spc}, {len(shown & wanted)}/{len(wanted)} folders by name")
    if not checked:
        print("no mbr-noboot / mbr-nofat images: skipped")
        return 77
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
