#!/usr/bin/env python3
"""Checks fsprobe against the manifests of the FAT16 and FAT32 fixture volumes.

Every FAT volume of the fixture images (images.tsv, bare volumes and the
partitions of disk images, damaged copies left out), copies of fat16 and
fat32-4k whose first FAT was zeroed (read with the same manifests), and the
one-FAT volume of the extra folder: `fsprobe list` must show every row of the
manifest at its path (a deleted 8.3 name with "!" for its first character)
with its kind, size and times, and `fsprobe cat` must give the sha256 of
every live file and every deleted file that lies in one piece. Run with
TZ=UTC.

Exit 0 when all match, 1 on a mismatch, 77 (skipped) without images.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SKIP = 77


def short_name_only(name):
    """True when the name is kept as an 8.3 name alone (no long name to keep it whole)."""
    m = re.fullmatch(r"([A-Za-z0-9_~!#$%&'()@^`{}-]{1,8})(?:\.([A-Za-z0-9_~!#$%&'()@^`{}-]{1,3}))?", name)
    return bool(m) and all(not p or p in (p.upper(), p.lower()) for p in m.groups())


def shown_paths(rows):
    """Manifest path -> the path the program lists: below the shallowest deleted entry of a
    path, every 8.3-only name has the deleted-name mark in place of its first character."""
    deleted = {r["path"].rstrip("/") for r in rows if r["state"] == "deleted"}
    shown = {}
    for r in rows:
        parts = r["path"].rstrip("/").split("/")
        for i in range(len(parts)):
            if "/".join(parts[: i + 1]) in deleted:
                for j in range(i, len(parts)):
                    if short_name_only(parts[j]):
                        parts[j] = "!" + parts[j][1:]
                break
        shown[r["path"]] = "/" + "/".join(parts)
    return shown


def cat_shas(fsprobe, image, start, node_ids):
    """node id -> sha256 of its bytes as `fsprobe cat` gives them, or why not: one fsprobe run
    (one parse of the volume) for every node asked for."""
    shas = {}
    with tempfile.TemporaryDirectory() as tmp:
        args = [fsprobe, "cat", image, "--start", str(start)]
        for node_id in node_ids:
            args += ["--node", node_id]
        res = subprocess.run(args + ["--out", tmp], capture_output=True, text=True)
        for node_id in node_ids:
            out = os.path.join(tmp, node_id)
            if not os.path.exists(out):
                shas[node_id] = "cat failed: " + res.stderr.strip()
                continue
            with open(out, "rb") as f:
                shas[node_id] = hashlib.sha256(f.read()).hexdigest()
    return shas


def check_volume(fsprobe, label, image, start, rows, problems, chained_only=False):
    """With chained_only, bytes are read back only for files whose clusters need the FAT
    (more than one cluster's worth, or in pieces); the listing is checked in full."""
    nodes = fixture_checks.listing(fsprobe, image, start)
    shown = shown_paths(rows)
    checked = 0
    wanted = []  # (node id, sha256, where)
    for r in rows:
        folder = r["path"].endswith("/")
        deleted = r["state"] == "deleted"
        path = shown[r["path"]]
        want = ("deleted-" if deleted else "") + ("folder" if folder else "file")
        where = "%s %s" % (label, path)
        matching = [n for n in nodes.get(path, []) if n["kind"] == want]
        if not matching:
            problems.append("%s: no %s listed (listed: %s)" % (where, want, [n["kind"] for n in nodes.get(path, [])]))
            continue
        node = matching[0]
        if not folder and int(node["size"]) != int(r["size"]):
            problems.append("%s: size %s, manifest %s" % (where, node["size"], r["size"]))
        for col in ("mtime", "ctime"):
            if r[col] and node[col] != r[col]:
                problems.append("%s: %s %s, manifest %s" % (where, col, node[col], r[col]))
        one_piece = not r["fragments"]
        chained = int(r["size"] or 0) > 4096 or not one_piece
        if not folder and r["sha256"] and int(r["size"]) > 0 and (not deleted or one_piece) and \
                (chained or not chained_only):
            wanted.append((node["id"], r["sha256"], where))
        checked += 1
    for first in range(0, len(wanted), 1000):
        batch = wanted[first:first + 1000]
        # A node listed twice (a deleted and a live entry sharing a path) is read once.
        shas = cat_shas(fsprobe, image, start, sorted({node_id for node_id, _, _ in batch}))
        for node_id, sha, where in batch:
            if shas[node_id] != sha:
                problems.append("%s: bytes differ (%s)" % (where, shas[node_id]))
    return checked


def fat_volumes(folder):
    """(label, image, start LBA, rows) of every intact FAT volume of images.tsv."""
    volumes = []
    index = os.path.join(folder, "images.tsv")
    if not os.path.exists(index):
        return volumes
    for img in fixture_checks.read_tsv(index):
        manifest = os.path.join(folder, img["name"] + ".manifest.tsv")
        if not os.path.exists(manifest):
            continue
        rows = fixture_checks.read_tsv(manifest)
        for part in (img["partitions"] or "").split():
            fields = part.split(":")
            if fields[1] not in ("FAT16", "FAT32") or len(fields) > 2:
                continue
            start = int(fields[0])
            part_rows = [r for r in rows if int(r["part_start_lba"] or 0) == start]
            volumes.append(("%s@%d" % (img["name"], start), os.path.join(folder, img["name"] + ".img"), start,
                            part_rows))
    return volumes


def zero_first_fat(source, target):
    subprocess.run(["cp", "--sparse=always", source, target], check=True)
    with open(target, "r+b") as f:
        boot = f.read(512)
        bps = int.from_bytes(boot[11:13], "little")
        reserved = int.from_bytes(boot[14:16], "little")
        fat_size = int.from_bytes(boot[22:24], "little") or int.from_bytes(boot[36:40], "little")
        f.seek(reserved * bps)
        f.write(b"\0" * fat_size * bps)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--extra", help="folder of the FAT parser's own images (NAME.img with NAME.manifest.tsv)")
    args = ap.parse_args()
    volumes = fat_volumes(args.fixtures)
    if not volumes:
        print("no FAT fixture images in %s: skipped" % args.fixtures)
        return SKIP
    if args.extra and os.path.isdir(args.extra):
        for name in sorted(os.listdir(args.extra)):
            if name.endswith(".manifest.tsv"):
                stem = name[: -len(".manifest.tsv")]
                volumes.append((stem, os.path.join(args.extra, stem + ".img"), 0,
                                fixture_checks.read_tsv(os.path.join(args.extra, name))))
    problems = []
    total = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("fat16", "fat32-4k"):
            for label, image, start, rows in list(volumes):
                if label == name + "@0":
                    copy = os.path.join(tmp, name + "-zeroed-first-fat.img")
                    zero_first_fat(image, copy)
                    volumes.append((name + " (first FAT zeroed)", copy, 0, rows))
        for label, image, start, rows in volumes:
            try:
                n = check_volume(args.fsprobe, label, image, start, rows, problems, "zeroed" in label)
            except RuntimeError as e:
                problems.append(str(e))
                n = 0
            print("%s: %d of %d manifest rows checked" % (label, n, len(rows)))
            total += n
    for p in problems:
        print("MISMATCH " + p)
    print("%d passed, %d failed" % (total - len(problems), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
