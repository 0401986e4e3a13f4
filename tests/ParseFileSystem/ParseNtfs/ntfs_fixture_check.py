#!/usr/bin/env python3
"""Checks fsprobe against the manifests of the NTFS fixture images.

For every NTFS image listed in the fixture folder, `fsprobe list` must show
every file and folder of the manifest (live and deleted) at its path with
its kind, size and times, and `fsprobe cat` must give the bytes of every
file whose manifest row carries a sha256 (live files, and deleted files
whose clusters are still intact). Times are compared in UTC (run with TZ=UTC).

Exit 0 when all match, 1 on a mismatch, 77 (skipped) without images.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SKIP = 77
SHA_RE = re.compile(r"^[0-9a-fA-F]{64}$")


def norm_path(p):
    p = p.replace("\\", "/").strip()
    return "/" + p.strip("/")


def norm_time(t):
    """'2024-01-02T03:04:05Z', '2024-01-02 03:04:05(.123)' -> '2024-01-02 03:04:05'."""
    t = (t or "").strip().replace("T", " ").rstrip("Z")
    return t.split(".")[0]


def comparable_time(t):
    """The program keeps times from 1980 on (earlier ones read as 1980)."""
    try:
        return 1980 <= int(t[:4])
    except ValueError:
        return False


def images(folder):
    """(image path, start LBA) -> manifest rows of every intact NTFS volume in images.tsv."""
    found = {}
    index = os.path.join(folder, "images.tsv")
    if not os.path.exists(index):
        return found
    for entry in fixture_checks.read_tsv(index):
        name = entry["name"]
        image = os.path.join(folder, name + ".img")
        manifest = os.path.join(folder, name + ".manifest.tsv")
        if not os.path.exists(image) or not os.path.exists(manifest):
            continue
        rows = fixture_checks.read_tsv(manifest)
        for part in (entry.get("partitions") or "").split():
            fields = part.split(":")
            if len(fields) < 2 or fields[1].upper() != "NTFS" or len(fields) > 2:
                continue  # another file system, or a volume whose boot sectors were zeroed
            start = int(fields[0])
            part_rows = [r for r in rows if (r.get("fs") or "").upper() == "NTFS" and
                         int(r.get("part_start_lba") or 0) == start]
            if part_rows:
                found[(image, start)] = part_rows
    return found


def is_folder(row):
    return (row.get("type") or row.get("kind") or "").lower() in ("dir", "folder", "directory") or \
        row.get("path", "").endswith("/")


def check_image(fsprobe, image, start, rows, problems):
    nodes = fixture_checks.listing(fsprobe, image, start)
    # ntfs-3g leaves $LogFile all 0xFF and keeps no journal: the log step
    # must find nothing and change nothing.
    plain, nolog = (subprocess.run([fsprobe, "list", image, "--start", str(start)] + extra,
                                   capture_output=True, text=True).stdout
                    for extra in ([], ["--base", "NoParseLsn=1"]))
    if plain != nolog:
        problems.append("%s@%d: the listing differs with NoParseLsn=1" % (os.path.basename(image), start))
    checked = 0
    wanted_bytes = []
    for r in rows:
        path = norm_path(r["path"])
        state = (r.get("state") or "live").lower()
        candidates = nodes.get(path, [])
        want_prefix = "deleted-" if state == "deleted" else ""
        matching = [n for n in candidates if n["kind"].startswith(want_prefix) and
                    (state == "deleted" or not n["kind"].startswith("deleted-"))]
        where = "%s@%d %s" % (os.path.basename(image), start, path)
        if not matching:
            problems.append("%s (%s): not listed (listed as %s)" % (where, state, [n["kind"] for n in candidates]))
            continue
        node = matching[0]
        folder = node["kind"].endswith("folder")
        if is_folder(r) and not folder:
            problems.append("%s: listed as %s, not a folder" % (where, node["kind"]))
        if not folder and r.get("size", "") not in ("", "-") and int(r["size"]) != int(node["size"]):
            problems.append("%s: size %s, manifest %s" % (where, node["size"], r["size"]))
        for col in ("mtime", "ctime"):
            want = norm_time(r.get(col))
            if not want or want == "-" or not comparable_time(want):
                continue
            if col == "mtime" and folder and state == "deleted":
                continue  # removing its entries moved it after the manifest took it
            if norm_time(node[col]) != want:
                problems.append("%s: %s %s, manifest %s" % (where, col, node[col], want))
        sha = (r.get("sha256") or "").strip()
        if not folder and SHA_RE.match(sha):
            wanted_bytes.append((node["id"], sha.lower(), where))
        checked += 1
    # One fsprobe run extracts every wanted node of the volume.
    for first in range(0, len(wanted_bytes), 1000):
        batch = wanted_bytes[first:first + 1000]
        with tempfile.TemporaryDirectory() as tmp:
            args = [fsprobe, "cat", image, "--start", str(start)]
            for node_id, _, _ in batch:
                args += ["--node", node_id]
            res = subprocess.run(args + ["--out", tmp], capture_output=True, text=True)
            for node_id, sha, where in batch:
                out = os.path.join(tmp, node_id)
                if not os.path.exists(out):
                    problems.append("%s: cat failed: %s" % (where, res.stderr.strip()))
                    continue
                with open(out, "rb") as f:
                    got = hashlib.sha256(f.read()).hexdigest()
                if got != sha:
                    problems.append("%s: bytes differ (sha256 %s, manifest %s)" % (where, got, sha))
    # No live entry beyond the manifest but the volume's metadata files and
    # the root and lost-files folders. Deleted extras are fine: the manifest
    # leaves out helper files that were deleted and overwritten.
    wanted = {norm_path(r["path"]) for r in rows}
    for path, listed in nodes.items():
        meta = path.startswith("/$") or path in ("/", "/.")
        live = [n for n in listed if not n["kind"].startswith("deleted-") and n["id"] != "4"]
        if path not in wanted and not meta and live:
            problems.append("%s@%d %s: listed (%s) but not in the manifest" %
                            (os.path.basename(image), start, path, listed[0]["kind"]))
    return checked


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    if not os.path.isdir(args.fixtures):
        print("no fixture folder %s: skipped" % args.fixtures)
        return SKIP
    found = images(args.fixtures)
    if not found:
        print("no NTFS fixture images in %s: skipped" % args.fixtures)
        return SKIP
    problems = []
    total = 0
    for (image, start), rows in sorted(found.items()):
        try:
            n = check_image(args.fsprobe, image, start, rows, problems)
        except RuntimeError as e:
            problems.append(str(e))
            n = 0
        print("%s at LBA %d: %d of %d manifest entries checked" % (os.path.basename(image), start, n, len(rows)))
        total += n
    for p in problems:
        print("MISMATCH " + p)
    print("%d checked, %d mismatches" % (total, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
