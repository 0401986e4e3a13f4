#!/usr/bin/python3
"""The FAT32 volume of the MBR disk with its boot sectors wiped (mbr-noboot)
and with both FATs wiped (mbr-nofat), carved by fsprobe: a found FAT32
record (type 15) must start at the volume's data region (mbr-nofat, whose
boot sector and root folder stand, is found as the FAT32 volume (type 11)
at its boot sector, as a parse of it finds it), hold the folders
of the manifest, and (with the FAT left) carry a volume as long as its FAT
addresses. The record's boot copy gives the volume's cluster size (`spc`),
and its files come back under their paths with the manifest's bytes: all
live files with the FAT, those in one piece without it (where a folder's
entry is lost, under the lost folder of its cluster, or of the parent's
cluster that holds the entry), with the manifest's
modification times. The disks of fat-lost.py (4 KiB and 32 KiB clusters,
--lost) are checked alike; on the one whose FATs are another volume's, no
file may be read through them; on the one with a recycle bin, the bin is
renamed and the files moved into it come back at their former paths too. Skips (77) without the images."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def manifest_rows(path):
    with open(path, encoding="utf-8") as f:
        head = f.readline().rstrip("\n").split("\t")
        return [dict(zip(head, line.rstrip("\n").split("\t"))) for line in f]


def fat32_layout(rows):
    """The data start and sectors per cluster of the first FAT32 volume."""
    fat = [r for r in rows if r["fs"] == "FAT32" and r["first_cluster"] and r["first_lba"]]
    start = min(int(r["part_start_lba"]) for r in fat)
    fat = sorted({(int(r["first_cluster"]), int(r["first_lba"])) for r in fat if int(r["part_start_lba"]) == start})
    (c1, l1), (c2, l2) = fat[0], fat[-1]
    spc = (l2 - l1) // (c2 - c1)
    return start, l1 - (c1 - 2) * spc, spc, [r for r in rows if r["fs"] == "FAT32" and int(r["part_start_lba"]) == start]


def carve(fsprobe, image, out_dir):
    # Exit 1 only says that some file (a deleted one, say) was not whole.
    p = subprocess.run([fsprobe, "carve", image, "--records", "--folders", "--files", "--out", out_dir],
                       capture_output=True, text=True, timeout=900)
    if p.returncode not in (0, 1):
        raise SystemExit(f"fsprobe carve {image} failed ({p.returncode}): {p.stderr}")
    out = p.stdout
    records, folders, times = [], [], {}
    for line in out.splitlines():
        cols = line.split("\t")
        if cols[0] == "folder" and cols[1] != "fs":
            folders.append(cols)
        elif cols[0] == "file" and cols[1] in ("11", "15") and len(cols) > 8:
            times[(int(cols[2]), cols[7])] = cols[8]
        elif len(cols) >= 6 and cols[0].isdigit():
            records.append(cols)
    return records, folders, times


def check_recycle(name, moved, parsed, shown):
    """The recycle bin of a found record: renamed, and each file moved into
    it shown there, at its former path inside the bin and at its former
    path from the root, with its bytes."""
    failures = []
    bins = {p.split("/")[0] for p in shown if "/S-1-5-21-" in p}
    if len(bins) != 1 or "$RECYCLE.BIN" in bins:
        return [f"{name}: the recycle bin shown as {sorted(bins)}, want it renamed"]
    bin_name = bins.pop()
    for r in moved:
        for path in (bin_name + r["path"][len("$RECYCLE.BIN"):], f"{bin_name}/{r['former']}", r["former"]):
            if path not in shown:
                failures.append(f"{name}: {path} not shown")
            elif hashlib.sha256(open(os.path.join(parsed, path), "rb").read()).hexdigest() != r["sha256"]:
                failures.append(f"{name}: {path} differs from the manifest")
    print(f"{name}: {len(moved)} recycled files at their former paths under {bin_name!r} and the root")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--lost", help="the folder of fat-lost.py's disks")
    args = ap.parse_args()
    failures = []
    checked = 0
    cases = [(args.fixtures, "mbr-noboot", True), (args.fixtures, "mbr-nofat", False)]
    by_boot = {"mbr-nofat"}  # found through its boot sector, not rebuilt
    if args.lost:
        cases += [(args.lost, f"fat-lost-{k}-{v}", v == "noboot") for k in ("4k", "32k") for v in ("noboot", "nofat")]
        cases.append((args.lost, "fat-lost-4k-foreignfat", False))
        cases.append((args.lost, "fat-lost-recycle", True))
    for folder_of, name, with_fat in cases:
        image = os.path.join(folder_of, name + ".img")
        manifest = os.path.join(folder_of, name + ".manifest.tsv")
        if not os.path.exists(image) or not os.path.exists(manifest):
            continue
        checked += 1
        part_start, data_lba, spc, rows = fat32_layout(manifest_rows(manifest))
        out_dir = tempfile.mkdtemp(prefix="lost-fat-")
        records, folders, times = carve(args.fsprobe, image, out_dir)
        kind, record_lba = ("11", part_start) if name in by_boot else ("15", data_lba)
        found = [r for r in records if r[0] == kind and int(r[1]) == record_lba]
        if len(found) != (2 if kind == "11" else 1):
            failures.append(f"{name}: no single FAT32 record of type {kind} at LBA {record_lba}: {records}")
            continue
        # The table the scan found ends where the second FAT starts, so the
        # record addresses as many clusters as one FAT holds. fat-lost.py
        # gives the FATs' length; disks.py's volume (512 B clusters, no
        # alignment) has mkfs.vfat's 32 reserved sectors, then two FATs.
        geometry = os.path.join(folder_of, name + ".fat.tsv")
        if os.path.exists(geometry):
            fat_sectors = int(manifest_rows(geometry)[0]["fat_sectors"])
        else:
            fat_sectors = (data_lba - part_start - 32) // 2
        if kind == "15" and with_fat and int(found[0][2]) != fat_sectors * 128 * spc:
            failures.append(f"{name}: the found FAT was not attached as one FAT of {fat_sectors} sectors "
                            f"(record sectors {found[0][2]}, want {fat_sectors * 128 * spc})")
        if kind == "15" and not with_fat and int(found[0][2]) != spc * 0x0FFFFFEF:
            failures.append(f"{name}: a FAT-less record should reach every cluster (sectors {found[0][2]})")
        if int(found[0][6]) != spc:
            failures.append(f"{name}: spc {found[0][6]}, the volume's is {spc}")
        # A volume of its boot sector comes in two picks: its live files and what else was found.
        parsed_dirs = [os.path.join(out_dir, "parsed", f"{kind}-{record_lba}-{r[3]}") for r in found]
        parsed = parsed_dirs[0]
        by_cluster = {r["path"]: int(r["first_cluster"] or 0) for r in rows if r["path"].endswith("/")}
        for r in rows:
            if r["path"].endswith("/") or r["state"] != "live" or (r["fragments"] and not with_fat):
                continue
            folder, _, base = r["path"].rpartition("/")
            paths = [r["path"]]
            if folder and not with_fat:
                paths.append(f"Dir{by_cluster.get(folder + '/', 0):08d}/{base}")
            at = next(((d, p) for d in parsed_dirs for p in paths if os.path.isfile(os.path.join(d, p))), None)
            if at is None and folder and not with_fat:
                # The folder's own entry found in a lost cluster of its parent:
                # under that cluster's lost folder, by its name.
                at = next(((d, os.path.join(lost, r["path"])) for d in parsed_dirs if os.path.isdir(d)
                           for lost in sorted(os.listdir(d))
                           if lost.startswith("Dir") and os.path.isfile(os.path.join(d, lost, r["path"]))), None)
            if at is None:
                failures.append(f"{name}: {r['path']} not written under {paths}")
                continue
            parsed, shown_as = at
            got = os.path.join(parsed, shown_as)
            if hashlib.sha256(open(got, "rb").read()).hexdigest() != r["sha256"]:
                failures.append(f"{name}: {got} differs from the manifest")
            if times.get((record_lba, shown_as)) != r["mtime"]:
                failures.append(f"{name}: {shown_as} modified {times.get((record_lba, shown_as))}, "
                                f"the manifest says {r['mtime']}")
        recycle = os.path.join(folder_of, name + ".recycle.tsv")
        if os.path.exists(recycle):
            failures += check_recycle(name, manifest_rows(recycle), parsed,
                                      {p for lba, p in times if lba == record_lba})
        shutil.rmtree(out_dir, ignore_errors=True)
        shown = {f[7] for f in folders if f[1] == kind and int(f[2]) == record_lba}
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
