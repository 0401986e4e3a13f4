#!/usr/bin/python3
"""How `fsprobe list --mode N` picks the fixture volumes, against their
manifests.

    picking_fixture_check.py FSPROBE FIXTURE_DIR

Mode 1: two records, every manifest file in exactly one (live ones in the
existing files, pick state 1; deleted ones, whole deleted folders
included, in the deleted files, pick state 2). Mode 2: the deleted files'
record alone, as mode 1 gave it. Mode 5: nothing but files of the recycle
bin and the lost files. "NoPickFile" = "1": the plain listing. Exit 77
without the fixture images.
"""

import os
import sys

from fsprobe_listing import records

SKIP = 77
VOLUMES = ["fat16", "fat32-512", "ntfs-512", "exfat-4k", "docs-fat32", "docs-ntfs"]


def key(path):
    """A path with the first character of each name left out: a deleted
    FAT entry's name has lost it (used for deleted files only: "A.BIN" and
    "B.BIN" would meet)."""
    return "/".join(part[1:] for part in path.strip("/").split("/"))


def manifest(fixtures, name):
    rows = []
    with open(os.path.join(fixtures, name + ".manifest.tsv"), encoding="utf-8") as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(head, line.rstrip("\n").split("\t")))
            if not row["path"].endswith("/"):
                rows.append(row)
    return rows


def check_volume(fsprobe, fixtures, name, errors):
    image = os.path.join(fixtures, name + ".img")
    got = records(fsprobe, image, "--mode", "1")
    if [s for s, _ in got] != [1, 2]:
        errors.append(f"{name}: mode 1 gives records {[s for s, _ in got]}")
        return
    live = {p.strip("/") for p, kinds in got[0][1].items() if not kinds[0].endswith("folder")}
    deleted = {p.strip("/") for p, kinds in got[1][1].items() if not kinds[0].endswith("folder")}
    deleted_keys = {key(p) for p in deleted}
    for row in manifest(fixtures, name):
        path = row["path"]
        in_deleted = path in deleted or (row["state"] == "deleted" and key(path) in deleted_keys)
        where = [state for state, held in (("live", path in live), ("deleted", in_deleted)) if held]
        if where != [row["state"]]:
            errors.append(f"{name}: {row['state']} {row['path']} is in the records {where}")

    only_deleted = records(fsprobe, image, "--mode", "2")
    if [s for s, _ in only_deleted] != [2] or only_deleted[0][1] != got[1][1]:
        errors.append(f"{name}: mode 2 gives records {[s for s, _ in only_deleted]}, not mode 1's deleted files")

    for state, held in records(fsprobe, image, "--mode", "5"):
        tops = {p.strip("/").split("/")[0] for p, kinds in held.items() if not kinds[0].endswith("folder")}
        lost = {p.strip("/") for p, kinds in held.items() if "deleted-folder" in kinds and p.count("/") == 1}
        if not tops <= lost:
            errors.append(f"{name}: mode 5 keeps files outside the bin and the lost files: {sorted(tops - lost)}")

    whole = records(fsprobe, image, "--mode", "1", "--base", "NoPickFile=1")
    plain = records(fsprobe, image)
    if [s for s, _ in whole] != [0] or whole[0][1] != plain[0][1]:
        errors.append(f"{name}: NoPickFile=1 does not give the plain listing")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    fsprobe, fixtures = sys.argv[1], sys.argv[2]
    if not os.path.exists(os.path.join(fixtures, "images.tsv")):
        print("no fixture images", file=sys.stderr)
        return SKIP
    errors = []
    for name in VOLUMES:
        if os.path.exists(os.path.join(fixtures, name + ".img")):
            check_volume(fsprobe, fixtures, name, errors)
    for e in errors:
        print(e, file=sys.stderr)
    print(f"{len(errors)} differences", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
