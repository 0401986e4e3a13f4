#!/usr/bin/python3
"""The volumes of tests/fixtures/fat-oddsizes.py, whose entries claim more
than their chains hold, through `fsprobe cat` and `fsprobe recover`: a live
file is written as far as its chain goes (at most the chain's bytes, its
own bytes first) and reported not whole (exit 1; recover's `failed` line
counts it); a deleted one ends before any live file's cluster is read; no
output holds a sector of another file. Every write runs under a file-size
limit, so a regression fails without filling the disk. Skips (77) without
the images.

usage: odd_size_fat_check.py FSPROBE FIXTURE_DIR"""

import hashlib
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures"))
import fixturelib as fl  # noqa: E402

LIMIT = 64 << 20  # bytes any one output file may reach
fsprobe, fixtures = sys.argv[1:3]
failures = []


def limited():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past it fails instead


def probe(*args):
    return subprocess.run([fsprobe, *args], capture_output=True, text=True, timeout=600, preexec_fn=limited)


def listing(image):
    """Listed path -> (node id, size) of the root's entries."""
    p = probe("list", image)
    if p.returncode != 0:
        sys.exit(f"fsprobe list {image} failed: {p.stderr}")
    nodes = {}
    for line in p.stdout.splitlines():
        cols = line.split("\t")
        if len(cols) >= 8 and cols[0].isdigit():
            nodes[cols[7].lstrip("/")] = (cols[0], int(cols[3]))
    return nodes


def sectors(data):
    return [data[i:i + 512] for i in range(0, len(data) - 511, 512)]


def foreign(name, data, rows, own):
    """A text for each other file of the volume with a sector in data."""
    found = []
    for r in rows:
        if r["path"] != own and any(s in data for s in sectors(r["data"])):
            found.append(f"{name} holds bytes of {r['path']}")
    return found


def check_written(name, data, row, rows):
    """What a file that claims more than its chain holds may be written as."""
    out = foreign(name, data, rows, row["path"])
    if row["state"] == "live":
        if len(data) > int(row["chain"]):
            out.append(f"{name}: {len(data)} bytes written, its chain holds {row['chain']}")
        if hashlib.sha256(data[:int(row["size"])]).hexdigest() != row["sha256"]:
            out.append(f"{name}: its own bytes do not come first")
    return out


def check_image(name):
    image = os.path.join(fixtures, name + ".img")
    rows = fl.read_tsv(os.path.join(fixtures, name + ".manifest.tsv"))
    nodes = listing(image)
    for r in rows:
        r["data"] = b""
        if r["path"] not in nodes:
            failures.append(f"{name}: {r['path']} not listed: {sorted(nodes)}")
            return
        if nodes[r["path"]][1] != int(r["claimed"]):
            failures.append(f"{name}: {r['path']} listed with size {nodes[r['path']][1]}, its entry says {r['claimed']}")
    work = tempfile.mkdtemp(prefix=name + "-")
    try:
        # Each file alone: the whole ones exact, the others not whole.
        for r in rows:
            out = os.path.join(work, "cat.bin")
            p = probe("cat", image, "--node", nodes[r["path"]][0], "--out", out)
            data = open(out, "rb").read() if os.path.exists(out) else b""
            whole = r["claimed"] == r["size"]
            if p.returncode != (0 if whole else 1):
                failures.append(f"{name}: cat {r['path']} exited {p.returncode}: {p.stderr.strip()}")
            if whole:
                r["data"] = data
                if hashlib.sha256(data).hexdigest() != r["sha256"]:
                    failures.append(f"{name}: cat {r['path']} differs from what was written")
        for r in rows:
            if r["claimed"] != r["size"]:
                out = os.path.join(work, "cat.bin")
                probe("cat", image, "--node", nodes[r["path"]][0], "--out", out)
                data = open(out, "rb").read() if os.path.exists(out) else b""
                failures.extend(f"{name}: cat {e}" for e in check_written(r["path"], data, r, rows))
        # All of them through the program's recovery.
        out_dir = os.path.join(work, "recovered")
        p = probe("recover", image, "--out", out_dir)
        broken = sum(r["claimed"] != r["size"] for r in rows)
        if p.returncode != 1 or f"failed\t{broken} file{'' if broken == 1 else 's'} not written whole" not in p.stdout:
            failures.append(f"{name}: recover exited {p.returncode}, want 1 and {broken} files not whole: "
                            f"{p.stdout.strip()} {p.stderr.strip()}")
        written = {}
        for folder, _, files in os.walk(out_dir):
            for f in files:
                written[f] = open(os.path.join(folder, f), "rb").read()
        for r in rows:
            if r["path"] not in written:
                failures.append(f"{name}: recover wrote no {r['path']}: {sorted(written)}")
            elif r["claimed"] == r["size"]:
                if hashlib.sha256(written[r["path"]]).hexdigest() != r["sha256"]:
                    failures.append(f"{name}: recovered {r['path']} differs from what was written")
            else:
                failures.extend(f"{name}: recovered {e}" for e in check_written(r["path"], written[r["path"]], r, rows))
        print(f"{name}: {len(rows)} files, {broken} not whole")
    finally:
        shutil.rmtree(work, ignore_errors=True)


checked = 0
for name in ("fat-oddsize16", "fat-oddsize32"):
    if os.path.exists(os.path.join(fixtures, name + ".manifest.tsv")):
        checked += 1
        check_image(name)
if not checked:
    print("no fat-oddsizes images: skipped")
    sys.exit(77)
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
