#!/usr/bin/env python3
"""Checks fsprobe on the volumes of tests/fixtures/ntfs_log.py, whose deleted
files only $LogFile and the change journal still name.

For each image: every "logonly" row of the manifest is listed as a deleted
file or folder at its path (a row under "?LOST?/" in the lost-files folder,
id 4; one under "$RECYCLE.BIN/" in the recycle-bin folder, whatever its
shown name), with its size, times and first LBA; `fsprobe cat` gives the
sha256 of each with one, and fails for those whose data was resident. With
`--base NoParseLsn=1` exactly these nodes are gone and every other line is
the same (folder sizes aside: they add up their children): the old names
the log gives records in use in their present lives ("$Quota" of record 9,
a renamed file) bring no file of their own; with
`--base NoNtfsMateFile=1` they are gone too and the live rows still listed.

usage: ntfs_log_check.py FSPROBE FOLDER      exit 0 ok, 1 mismatch, 77 no images
"""
import hashlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

IMAGES = ("ntfs-log-512", "ntfs-log-64k", "ntfs-log-mbr")
problems = []


def listing(fsprobe, image, start, base=None):
    args = [fsprobe, "list", image, "--start", str(start)] + (["--base", base] if base else [])
    p = subprocess.run(args, capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {p.stderr.strip()}")
    lines = p.stdout.splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def find(rows, path):
    """Listed rows for a manifest path."""
    first, _, rest = path.rstrip("/").partition("/")
    if first == "?LOST?":
        return [r for r in rows if r["parent"] == "4" and r["path"].endswith("/" + rest)]
    if first == "$RECYCLE.BIN":
        return [r for r in rows if r["path"].endswith("/" + rest)]
    return [r for r in rows if r["path"] == "/" + path.rstrip("/")]


def comparable(row):
    """A listed line without the size of folders and the node id."""
    size = row["size"] if row["kind"] in ("file", "deleted-file") else "-"
    return (row["kind"], size, row["start_lba"], row["ctime"], row["mtime"], row["path"])


def check(fsprobe, folder, name):
    image = os.path.join(folder, name + ".img")
    rows = fixture_checks.read_tsv(os.path.join(folder, name + ".manifest.tsv"))
    start = int(rows[0]["part_start_lba"])
    full = listing(fsprobe, image, start)
    without = listing(fsprobe, image, start, "NoParseLsn=1")
    nomate = listing(fsprobe, image, start, "NoNtfsMateFile=1")
    logonly = [r for r in rows if r["state"] == "logonly"]
    found = {}
    for r in logonly:
        where = f"{name} {r['path']}"
        folder_row = r["path"].endswith("/")
        kind = "deleted-folder" if folder_row else "deleted-file"
        hits = [n for n in find(full, r["path"]) if n["kind"] == kind]
        if len(hits) != 1:
            problems.append(f"{where}: listed {len(hits)} times as {kind}")
            continue
        n = found[r["path"]] = hits[0]
        if not folder_row and int(n["size"]) != int(r["size"]):
            problems.append(f"{where}: size {n['size']}, manifest {r['size']}")
        for col in ("ctime", "mtime"):
            if n[col] != r[col]:
                problems.append(f"{where}: {col} '{n[col]}', manifest '{r[col]}'")
        if r["first_lba"] and int(n["start_lba"]) != int(r["first_lba"]):
            problems.append(f"{where}: start LBA {n['start_lba']}, manifest {r['first_lba']}")
        for other in (without, nomate):
            if find(other, r["path"]) and any(o["kind"] == kind for o in find(other, r["path"])):
                problems.append(f"{where}: listed without the log")
    # Bytes: one cat per file.
    with tempfile.TemporaryDirectory() as tmp:
        for r in logonly:
            n = found.get(r["path"])
            if not n or r["path"].endswith("/"):
                continue
            out = os.path.join(tmp, n["id"])
            p = subprocess.run([fsprobe, "cat", image, "--start", str(start), "--node", n["id"], "--out", out],
                               capture_output=True, text=True)
            if not r["sha256"]:
                if p.returncode == 0:
                    problems.append(f"{name} {r['path']}: its data went with its record, cat succeeded")
                continue
            got = hashlib.sha256(open(out, "rb").read()).hexdigest() if os.path.exists(out) else p.stderr.strip()
            if got != r["sha256"]:
                problems.append(f"{name} {r['path']}: cat gives {got}, manifest {r['sha256']}")
    # Without the log, everything else as it was.
    added = {n["id"] for n in found.values()}
    rest = sorted(comparable(n) for n in full if n["id"] not in added)
    if rest != sorted(comparable(n) for n in without):
        a, b = set(rest), {comparable(n) for n in without}
        problems.append(f"{name}: other lines differ with NoParseLsn=1: {sorted(a - b)[:3]} / {sorted(b - a)[:3]}")
    paths = {n["path"] for n in nomate}
    for r in rows:
        if r["state"] == "live" and "/" + r["path"].rstrip("/") not in paths:
            problems.append(f"{name} {r['path']}: not listed with NoNtfsMateFile=1")
    print(f"{name}: {len(found)} of {len(logonly)} log-only nodes found")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    fsprobe, folder = sys.argv[1], sys.argv[2]
    if not all(os.path.exists(os.path.join(folder, n + ".manifest.tsv")) for n in IMAGES):
        print(f"no log images in {folder}: skipped")
        return 77
    for name in IMAGES:
        check(fsprobe, folder, name)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
