#!/usr/bin/python3
"""fsprobe carve over an image of media files made by the formats' own tools
(make-media-samples.sh), laid between seeded random bytes: each comes back
with the original bytes, its type and the name its tags give.

With --at-end, two images that end with an MP3 and a TIFF, each running into
the image's last sector: both must still be found whole, the bytes past the
end read as zeros. A third image is 512 x n + 185 bytes long, an MP4's last
bytes in that partial last sector: it is carved byte-exact.

Usage: carve_media_check.py [--at-end] FSPROBE SAMPLE_SCRIPT SAMPLE_DIR.
Exit 77 when a tool the samples need is missing.
"""

import hashlib
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SKIP = 77
SECTOR = 512

# file -> (type id, size rule, name before "<lba>.ext", extension)
#   exact: the file's own bytes; padded: rounded up to whole sectors (RIFF);
#   before-end: up to its last packet's start (MPEG); open: no size of its
#   own (0, or the room the carve gives it, the file at its start);
#   absent: not carved at all.
EXPECTED = {
    "exif.jpg": (46, "exact", "Canon__EOS 5D__2015_03_02__", "jpg"),
    "exif-xmp.jpg": (46, "exact", "Canon__EOS 5D__2015_03_02__", "jpg"),
    "canon.tif": (49, "exact", "Canon__EOS 5D__", "cr2"),
    "rgb.tif": (50, "exact", "", "raw"),
    "small.tif": (None, "absent", "", ""),
    "v3.bmp": (48, "exact", "", "bmp"),
    "still.gif": (45, "exact", "", "gif"),
    "anim.gif": (45, "exact", "", "gif"),
    "old87.gif": (45, "exact", "", "gif"),
    "v23.mp3": (54, "exact", "歌手__标题__", "mp3"),
    "ten.mp3": (None, "absent", "", ""),
    "first.mp4": (67, "exact", "", "mov"),
    "last.mp4": (67, "exact", "", "mov"),
    "sound-first.mov": (67, "exact", "", "mov"),
    "clip.flv": (64, "exact", "", "flv"),
    "clip.mkv": (86, "exact", "", "mkv"),
    "piped.mkv": (86, "open", "", "mkv"),
    "mpeg1.mpg": (82, "before-end", "", "mpg"),
    "mpeg2.mpg": (82, "before-end", "", "mpg"),
    "clip.wmv": (108, "exact", "", "wmv"),
    "tone.wav": (53, "padded", "", "wav"),
    "clip.avi": (73, "padded", "", "avi"),
    "v24.mp3": (54, "exact", "歌手__标题__", "mp3"),
}

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL", msg)


def lay_out(path, names, sample_dir, rng, tail_bytes=0, odd_end=None):
    """Writes the files at sector starts with random gaps of noise, then
    tail_bytes of zeros (a hole); without them the last file ends in the
    image's last sector (zeros after it, as a device has whole sectors).
    With odd_end the image ends odd_end bytes into a sector instead, the
    last file's end in that sector and noise after it.
    Returns name -> (LBA, bytes)."""
    placed, lba = {}, 2048
    with open(path, "wb") as f:
        f.write(rng.randbytes(lba * SECTOR))
        for i, name in enumerate(names):
            with open(os.path.join(sample_dir, name), "rb") as s:
                blob = s.read()
            placed[name] = (lba, blob)
            f.write(blob)
            last = i == len(names) - 1
            if last and odd_end is not None:
                assert 0 < len(blob) % SECTOR <= odd_end, "the file must end in the partial sector"
                f.write(rng.randbytes(odd_end - len(blob) % SECTOR))
            elif last:
                f.write(bytes(-len(blob) % SECTOR))
                f.truncate(f.tell() + tail_bytes)
            else:
                gap = rng.randint(1, 40)
                f.write(rng.randbytes(-len(blob) % SECTOR + gap * SECTOR))
                lba += -(-len(blob) // SECTOR) + gap
    return placed


def check(fsprobe, image, placed, out):
    got = fixture_checks.carve(fsprobe, image, out, fail)
    for name, (lba, blob) in placed.items():
        type_id, rule, prefix, ext = EXPECTED[name]
        where = f"{os.path.basename(image)}: {name} at LBA {lba}"
        line = got.get(lba)
        if rule == "absent":
            if line:
                fail(f"{where}: carved as {line['name']}")
            continue
        if not fixture_checks.check_carved(line, where, type_id, f"{prefix}{lba:x}.{ext}", fail):
            continue
        size = line["size"]
        path = os.path.join(out, line["name"])
        carved = open(path, "rb").read() if os.path.isfile(path) else b""
        if rule == "open":
            # No size of its own: none, or the room up to what follows it.
            if size and (size < len(blob) or carved[:len(blob)] != blob):
                fail(f"{where}: size {size} of {len(blob)}, or bytes differ")
            continue
        if len(carved) != size:
            fail(f"{where}: {len(carved)} bytes written of {size}")
        if rule == "exact":
            if hashlib.sha256(carved).hexdigest() != hashlib.sha256(blob).hexdigest():
                fail(f"{where}: {size} bytes differ from the file ({len(blob)})")
        elif rule == "padded":
            if size != -(-len(blob) // SECTOR) * SECTOR or carved[:len(blob)] != blob:
                fail(f"{where}: size {size}, file {len(blob)}, or bytes differ")
        elif rule == "before-end":
            if not len(blob) * 3 // 4 < size < len(blob) or carved != blob[:size]:
                fail(f"{where}: size {size} of {len(blob)}, or bytes differ")


def main():
    at_end = sys.argv[1] == "--at-end"
    fsprobe, script, sample_dir = sys.argv[1 + at_end:4 + at_end]
    made = subprocess.run(["sh", script, sample_dir])
    if made.returncode == SKIP:
        return SKIP
    if made.returncode != 0:
        print("making the samples failed", file=sys.stderr)
        return 1
    rng = random.Random(15)
    with tempfile.TemporaryDirectory() as tmp:
        if at_end:
            for last in ("v24.mp3", "canon.tif"):
                image = os.path.join(tmp, last + ".img")
                check(fsprobe, image, lay_out(image, ["clip.flv", last], sample_dir, rng), image + ".out")
            image = os.path.join(tmp, "odd-length.img")
            placed = lay_out(image, ["clip.flv", "last.mp4"], sample_dir, rng, odd_end=185)
            assert os.path.getsize(image) % SECTOR == 185
            check(fsprobe, image, placed, image + ".out")
        else:
            # Free space after the last file, past the farthest a validator
            # reads ahead (56 MB for a TIFF).
            image = os.path.join(tmp, "media.img")
            check(fsprobe, image, lay_out(image, list(EXPECTED), sample_dir, rng, tail_bytes=60 << 20),
                  os.path.join(tmp, "out"))
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
