#!/usr/bin/python3
"""fsprobe video --mts on the camera-stream image (tests/fixtures/mts.py):
each recording of more than 1 MiB comes back once, byte for byte, named
from its first piece's LBA; the one without its head equals the original
from its second piece's first whole packet; nothing of 1 MiB or less comes
back; --runs gives a run at each piece's LBA with the piece's shift.

The same holds with a priority range across a recording (its chunks read
first), and, for the files alone, from an image holding one recording.
With --faultyfs (a FUSE file that fails reads of chosen sectors with EIO):
a chunk of filler that cannot be read changes nothing; one in the middle of
the long recording leaves its two parts (before the chunk, and from the
first whole packet after it) and every other recording whole.

usage: mts-fixture.py FSPROBE FIXTURE_DIR WORK_DIR [--faultyfs PATH]
Exit 77 when the image is missing."""

import csv
import hashlib
import os
import shutil
import subprocess
import sys
import time

fsprobe, fixtures, work = sys.argv[1:4]
faultyfs = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--faultyfs" else None
image = os.path.join(fixtures, "mts.img")
manifest = os.path.join(fixtures, "mts.manifest.tsv")
if not os.path.exists(image) or not os.path.exists(manifest):
    print("mts-fixture: no mts.img (build the fixture images)", file=sys.stderr)
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
MiB = 1024 * 1024
rows = list(csv.DictReader(open(manifest), delimiter="\t"))
failures = []
# The recording without its head comes back from its first whole packet.
for r in rows:
    if r["path"] == "headless.m2ts":
        with open(image, "rb") as f:
            f.seek(int(r["first_lba"]) * 512)
            kept = f.read(int(r["size"]))[int(r["size"]) % 192:]
        r.update(size=str(len(kept)), sha256=hashlib.sha256(kept).hexdigest(), shift=str(int(r["size"]) % 192))


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def scan(name, img, extra=()):
    out = os.path.join(work, name)
    p = subprocess.run([fsprobe, "video", img, "--mts", "--runs", "--out", out, *extra],
                       capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"fsprobe video --mts ({name}) failed ({p.returncode}): {p.stderr}")
    lines = p.stdout.splitlines()
    assert lines[0].split("\t") == ["id", "type", "size", "ctime", "skip", "pieces", "name"], lines[0]
    files = [line.split("\t") for line in lines[1:] if not line.startswith("run\t")]
    runs = [[int(v) for v in line.split("\t")[1:]] for line in lines[1:] if line.startswith("run\t")]
    return out, files, runs, p.stdout


def pieces(row):
    """(lba, file offset) of each piece."""
    if not row["fragments"]:
        return [(int(row["first_lba"]), 0)]
    out, off = [], 0
    for part in row["fragments"].split(","):
        lba, n = (int(v) for v in part.split(":"))
        out.append((lba, off))
        off += n * 512
    return out


def check(label, out, files, runs, want_rows):
    names = [cols[6] for cols in files]
    if len(names) != len(set(names)):
        failures.append(f"{label}: a file twice: {names}")
    want = {}
    for row in want_rows:
        name = f"0x{int(row['first_lba']):X}.mts"
        if int(row["size"]) <= MiB:
            if name in names:
                failures.append(f"{label}: {row['path']} of {row['size']} bytes came back")
            continue
        want[name] = row
        if name not in names:
            failures.append(f"{label}: {row['path']}: no {name} in {names}")
        elif digest(os.path.join(out, name)) != row["sha256"]:
            cols = files[names.index(name)]
            failures.append(f"{label}: {row['path']}: {name} differs (size {cols[2]} not {row['size']}, "
                            f"skip {cols[4]}, pieces {cols[5]}, manifest {row['fragments']})")
        if runs is None:
            continue
        for lba, off in pieces(row):
            starts = {r[0]: r[1] for r in runs}
            shift = int(row.get("shift", (-off) % 192))
            if lba not in starts:
                failures.append(f"{label}: {row['path']}: no run at {lba}")
            elif starts[lba] != shift:
                failures.append(f"{label}: {row['path']}: the run at {lba} has shift {starts[lba]}, not {shift}")
    for cols in files:
        if cols[6] not in want:
            failures.append(f"{label}: an unexpected file {cols[6]} ({cols[2]} bytes)")
        if int(cols[2]) <= MiB:
            failures.append(f"{label}: {cols[6]} of {cols[2]} bytes")


out, files, runs, text = scan("all", image)
check("all", out, files, runs, rows)

# A priority range of chunk 1, which starts inside the first piece of the
# three-piece recording: it is read first, then the pass in order reads
# chunk 0 and jumps over it to chunk 2.
three = next(r for r in rows if r["path"] == "three.m2ts")
lba, n = (int(v) for v in three["fragments"].split(",")[0].split(":"))
assert lba < 16384 < lba + n, "three.m2ts no longer crosses LBA 16384"
out, files, runs2, _ = scan("priority", image, ["--priority", "16384:16384"])
check("priority", out, files, None, rows)

# An image of one recording, whole, from LBA 0 to the image's end.
whole = next(r for r in rows if r["path"] == "whole.m2ts")
one = os.path.join(work, "one.img")
with open(image, "rb") as f, open(one, "wb") as g:
    f.seek(int(whole["first_lba"]) * 512)
    g.write(f.read(int(whole["size"])))
one_row = dict(whole, first_lba="0")
out, files, runs3, _ = scan("one", one)
check("one", out, files, runs3, [one_row])



def with_bad_sector(label, lba, want_rows):
    if not faultyfs or not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("fusermount3"):
        print(f"{label}: no FUSE here, skipped", file=sys.stderr)
        return
    mnt = os.path.join(work, label + "-mnt")
    os.makedirs(mnt)
    fs = subprocess.Popen([faultyfs, image, mnt, str(lba)], stderr=subprocess.PIPE)
    served = os.path.join(mnt, "disk.img")
    for _ in range(100):
        if os.path.exists(served) or fs.poll() is not None:
            break
        time.sleep(0.05)
    try:
        if not os.path.exists(served):
            print(f"{label}: FUSE cannot mount here, skipped", file=sys.stderr)
            return
        out, files, _, _ = scan(label, served)
        check(label, out, files, None, want_rows)
    finally:
        subprocess.run(["fusermount3", "-u", mnt], capture_output=True)
        try:
            fs.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fs.kill()


CHUNK = 16384
# Chunk 5 holds only filler.
with_bad_sector("eio-filler", 5 * CHUNK + 100, rows)
# A bad sector in chunk 3, inside the long recording, costs that sector
# alone: the recording up to it, and from the first whole packet after it.
long_row = next(r for r in rows if r["path"] == "long.m2ts")
start = int(long_row["first_lba"])
bad = 3 * CHUNK + 100
with open(image, "rb") as f:
    f.seek(start * 512)
    blob = f.read(int(long_row["size"]))
head = blob[:(bad - start) * 512]
after = (bad + 1 - start) * 512
after += (-after) % 192
rest = blob[after:]
split = [r for r in rows if r["path"] != "long.m2ts"] + [
    dict(long_row, path="long.m2ts before", first_lba=str(start), size=str(len(head)),
         sha256=hashlib.sha256(head).hexdigest(), fragments=""),
    dict(long_row, path="long.m2ts after", first_lba=str(start + after // 512), size=str(len(rest)),
         sha256=hashlib.sha256(rest).hexdigest(), fragments="")]
with_bad_sector("eio-video", bad, split)

for f in failures:
    print(f, file=sys.stderr)
print(text)
sys.exit(1 if failures else 0)
