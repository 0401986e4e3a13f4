#!/usr/bin/python3
"""fsprobe carve --priority: a priority range changes the reading order
only. Carving with it gives the same files, byte for byte, as without it.

The image (made here, sparse) holds sample files of several types taken from
the corpus and document images: for each type a zone of two chunks whose
second chunk is that type's priority chunk P, with one copy that ends 8
sectors into P, one that starts 8 sectors before P's end and runs out of
it, and one far away in the image's last chunk. Every range of the table
(each type's chunk alone, and ranges around the first zone's edges as the
settings dialog takes them: the chunk of the range's end is read first too)
must give the files that the run without a priority range gives, and that
run every copy as the original.

usage: priority-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 when the images are missing.
"""
import hashlib
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fixture_checks  # noqa: E402

C = 16384  # sectors per chunk
EDGE = 8   # sectors of a copy inside the chunk it crosses into
# (image, file): validators that read across chunks in different ways (a
# marker walk, a chunk walk, an end search, ZIP headers and descriptors,
# QuickTime boxes, EBML elements).
SAMPLES = [("corpus", "camera.jpg"), ("corpus", "picture.png"), ("corpus", "report.docx"),
           ("corpus", "manual.pdf"), ("corpus", "video-moov-last.mov"), ("corpus", "clip.mkv"),
           ("docs", "piped.zip"), ("docs", "stdin.zip")]

fsprobe, fixtures, work = sys.argv[1:4]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def sample(image, name):
    row = next(r for r in fixture_checks.read_tsv(os.path.join(fixtures, image + ".manifest.tsv"))
               if r["path"] == name)
    with open(os.path.join(fixtures, image + ".img"), "rb") as f:
        f.seek(int(row["first_lba"]) * 512)
        return f.read(int(row["size"]))


def build(path, blobs):
    """Lays the copies out; the expected files: start LBA -> sha256."""
    zones = len(blobs)
    far = 2 * zones + 1
    expected = {}
    with open(path, "wb") as f:
        f.truncate((far + 1) * C * 512)

        def put(lba, blob):
            f.seek(lba * 512)
            f.write(blob)
            expected[lba] = hashlib.sha256(blob).hexdigest()
        far_lba = far * C + 64
        for i, blob in enumerate(blobs):
            sectors = -(-len(blob) // 512)
            p = 2 * i + 1
            put(p * C + EDGE - sectors, blob)  # ends inside P
            put((p + 1) * C - EDGE, blob)      # starts just before P's end
            put(far_lba, blob)
            far_lba += sectors + 64
        if far_lba > (far + 1) * C:
            raise RuntimeError("the far copies do not fit in the last chunk")
    return expected


def carve(image, out, *options):
    """The carved files: start LBA -> (type, size, sha256 of the file written)."""
    shutil.rmtree(out, ignore_errors=True)
    files = {}
    for lba, line in fixture_checks.carve(fsprobe, image, out, fail, *options).items():
        with open(os.path.join(out, line["name"]), "rb") as f:
            files[lba] = (line["type"], line["size"], hashlib.sha256(f.read()).hexdigest())
    return files


def main():
    if not all(os.path.exists(os.path.join(fixtures, n + ".img")) for n in ("corpus", "docs")):
        print("no corpus or document image in " + fixtures, file=sys.stderr)
        return 77
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "priority.img")
    expected = build(image, [sample(i, n) for i, n in SAMPLES])
    out = os.path.join(work, "out")
    plain = carve(image, out)
    for lba, digest in sorted(expected.items()):
        got = plain.get(lba)
        if not got or got[2] != digest:
            fail(f"without a priority range: the copy at LBA {lba} is {'not carved' if not got else 'not whole'}")

    p0 = C  # the first zone's priority chunk
    ranges = [(p * C, 1) for p in range(1, 2 * len(SAMPLES), 2)]  # each type's chunk alone
    ranges += [(p0, C),            # a chunk as the dialog gives it: it and the next are read first
               (p0 - 1, 1),        # the sector before it: the chunk before and it
               (p0 + C - 1, 1),    # its last sector: it and the next
               (p0 - 1, C + 2),    # across both its edges
               (p0, 5 * C),        # several zones at once
               (0, 1),             # the first chunk: already first
               ((2 * len(SAMPLES) + 1) * C, C)]  # the far chunk, the image's last
    for start, count in ranges:
        got = carve(image, out, "--priority", f"{start}:{count}")
        if got == plain:
            continue
        lost = sorted(set(plain) - set(got))
        changed = sorted(lba for lba in plain if lba in got and got[lba] != plain[lba])
        extra = sorted(set(got) - set(plain))
        fail(f"--priority {start}:{count}: lost {lost}, changed {changed}, new {extra}")
    print(f"{len(ranges)} priority ranges, {len(expected)} copies; {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
