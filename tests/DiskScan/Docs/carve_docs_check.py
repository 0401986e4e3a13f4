#!/usr/bin/python3
"""fsprobe carve over the document images (raw, and deleted from FAT32 and
NTFS): every document and archive comes back whole (its sha256), with its
type, under its type's folder and with the name its properties give.

The expected names follow the naming rules from what the files hold; the
properties themselves are read back here with olefile (OLE documents) and
from docProps/core.xml (OOXML), so a name that disagrees with the file
points at the reader, not at the table.

A ZIP of over 64 MB (a sparse image made here) is carved whole as well.

Usage: carve_docs_check.py FSPROBE FIXTURE_DIR. Exit 77 without the images.
"""

import hashlib
import io
import os
import random
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SKIP = 77
IMAGES = ["docs", "docs-fat32", "docs-ntfs"]
# The document folders 172, 173 and 174 by their English names (fsprobe runs
# under an English locale); every other type's folder is named by its
# extension.
WORD, EXCEL, POWERPOINT = "Word documents", "Excel workbooks", "PowerPoint slides"

# file -> (type id, its folder (None: the type's own), name before "<lba>.ext")
EXPECTED = {
    "report.doc": (36, WORD, "Editor__2024-03-02__Quarterly report__Paragraph 0_ sales rose in eve__"),
    "ledger.xls": (87, EXCEL, "Clerk__2024-03-01__Ledger _ Account _ Amount _ Region North__"),
    "review.ppt": (90, POWERPOINT, "Reviewer__2024-03-02__"),
    "book5.xls": (87, EXCEL, ""),
    "minutes.docx": (37, WORD, "Chair Person__2024-03-02__Minutes of the board Item 0_ the members agreed__"),
    "budget.xlsx": (38, EXCEL, "Auditor__2024-03-02__QuarterIncomeExpensesQ1Q2Q3Q4Q5Q6Q7Q8Q9Q10Q11Q12__"),
    "roadmap.pptx": (89, POWERPOINT, "Presenter__2024-03-02__Roadmap for the year Milestones and owners__"),
    "comment.zip": (61, None, ""),
    "drawing.cdr": (118, None, ""),
    "archive.rar": (62, None, ""),
    "help.chm": (39, None, ""),
    "figure.eps": (146, None, ""),
    # Streaming writers: every member's sizes in a descriptor after its data.
    "piped.zip": (61, None, ""),
    "notes.docx": (37, WORD, "Site Manager__2024-03-02__Site visit with photographs Note 0_ the wall on__"),
    "stream.xlsx": (38, EXCEL, "Analyst__2024-03-02__"),
    # Zip64 local headers: zip reading a pipe; a DOCX written with Zip64 forced.
    "stdin.zip": (61, None, ""),
    "stdin-file.zip": (61, None, ""),
    "zip64.docx": (37, WORD, "Site Manager__2024-03-02__Site visit with photographs Note 0_ the wall on__"),
}
EXTENSION = {36: "doc", 37: "docx", 38: "xlsx", 87: "xls", 89: "pptx", 90: "ppt", 61: "zip", 118: "cdr",
             62: "rar", 39: "chm", 146: "eps"}
# Who the name says edited the file, and when, as the file's own properties say.
EDITOR = {"report.doc": ("Editor", "2024-03-02"), "ledger.xls": ("Clerk", "2024-03-01"),
          "review.ppt": ("Reviewer", "2024-03-02"), "minutes.docx": ("Chair Person", "2024-03-02"),
          "budget.xlsx": ("Auditor", "2024-03-02"), "roadmap.pptx": ("Presenter", "2024-03-02"),
          "notes.docx": ("Site Manager", "2024-03-02"), "stream.xlsx": ("Analyst", "2024-03-02"),
          "zip64.docx": ("Site Manager", "2024-03-02")}

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL", msg)


def properties(name, blob):
    """(naming name, naming date) as the file's properties give them: the
    last editor, else the author; the last-saved date, else the created."""
    if name.endswith(("docx", "xlsx", "pptx")):
        import xml.etree.ElementTree as ET
        core = ET.fromstring(zipfile.ZipFile(io.BytesIO(blob)).read("docProps/core.xml"))
        ns = {"dc": "http://purl.org/dc/elements/1.1/", "dcterms": "http://purl.org/dc/terms/",
              "cp": "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"}
        editor = core.findtext("cp:lastModifiedBy", "", ns) or core.findtext("dc:creator", "", ns)
        when = core.findtext("dcterms:modified", "", ns) or core.findtext("dcterms:created", "", ns)
        return editor, when[:10]
    import olefile
    meta = olefile.OleFileIO(blob).get_metadata()
    editor = (meta.last_saved_by or meta.author or b"").decode("cp1252")
    when = meta.last_saved_time or meta.create_time
    return editor, when.strftime("%Y-%m-%d")


def check_image(fsprobe, fixtures, name, image=None):
    image = image or os.path.join(fixtures, name + ".img")
    rows = [r for r in fixture_checks.read_tsv(os.path.join(fixtures, name + ".manifest.tsv")) if r["sha256"]]
    with tempfile.TemporaryDirectory() as out:
        got = fixture_checks.carve(fsprobe, image, out, fail)
        for row in rows:
            base = os.path.basename(row["path"])
            lba = int(row["first_lba"])
            where = f"{name}: {row['path']} at LBA {lba}"
            type_id, folder_id, prefix = EXPECTED[base]
            line = got.get(lba)
            if not fixture_checks.check_carved(line, where, type_id, f"{prefix}{lba:x}.{EXTENSION[type_id]}", fail):
                continue
            folder = folder_id or EXTENSION[type_id]
            if line["folder"].split("/")[-1] != folder:
                fail(f"{where}: in folder {line['folder']!r}, expected {folder!r}")
            path = os.path.join(out, line["name"])
            if not os.path.isfile(path):
                fail(f"{where}: {line['name']} not written")
                continue
            with open(path, "rb") as f:
                blob = f.read()
            if hashlib.sha256(blob).hexdigest() != row["sha256"]:
                fail(f"{where}: {len(blob)} bytes differ from the original ({row['size']})")
            elif base in EDITOR and properties(base, blob) != EDITOR[base]:
                fail(f"{where}: the file's properties say {properties(base, blob)}, the table {EDITOR[base]}")


def big_zip(path, lba, data_bytes):
    """A sparse image holding, from LBA lba, a ZIP whose first member stores
    data_bytes of zeros (a hole in the file), then a small member, the
    central directory and the end record. Returns the ZIP's size and sha256."""
    import struct
    import zlib
    members, blob_at = [], lba * 512
    crc = 0
    chunk = bytes(1 << 20)
    for _ in range(data_bytes >> 20):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(bytes(data_bytes & ((1 << 20) - 1)), crc)
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        f.write(random.Random(64).randbytes(blob_at))
        pos = 0

        def put(b):
            nonlocal pos
            f.write(b)
            digest.update(b)
            pos += len(b)
        for name, size, crc_, tail in ((b"zeros.bin", data_bytes, crc, None),
                                       (b"after.txt", 26, zlib.crc32(b"the member after the zeros"),
                                        b"the member after the zeros"[:26])):
            members.append((name, size, crc_, pos))
            put(struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x5862, crc_, size, size, len(name), 0) + name)
            if tail is None:
                f.seek(size, 1)
                for _ in range(size >> 20):
                    digest.update(chunk)
                digest.update(bytes(size & ((1 << 20) - 1)))
                pos += size
            else:
                put(tail)
        central = pos
        for name, size, crc_, at in members:
            put(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x5862, crc_, size, size,
                            len(name), 0, 0, 0, 0, 0, at) + name)
        put(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, pos - central, central, 0))
        f.write(bytes(-(blob_at + pos) % 512 + 64 * 512))
    return pos, digest.hexdigest()


def check_big_zip(fsprobe):
    """A ZIP larger than a validator's 64 MB window is still found whole."""
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "big.img")
        lba = 4096 + 3
        size, digest = big_zip(image, lba, 65 * 1024 * 1024 + 4321)
        got = fixture_checks.carve(fsprobe, image, os.path.join(tmp, "out"), fail).get(lba)
        if not got or got["type"] != 61 or got["size"] != size:
            fail(f"big.zip: carved as {got}, expected type 61 of {size} bytes")
            return
        with open(os.path.join(tmp, "out", got["name"]), "rb") as f:
            h = hashlib.sha256()
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        if h.hexdigest() != digest:
            fail("big.zip: carved bytes differ")


def main():
    fsprobe, fixtures = sys.argv[1:3]
    check_big_zip(fsprobe)
    if not all(os.path.exists(os.path.join(fixtures, n + ".img")) for n in IMAGES):
        print(f"no document images in {fixtures}", file=sys.stderr)
        return 1 if failures else SKIP
    for name in IMAGES:
        check_image(fsprobe, fixtures, name)
    # The raw image with 8 MB of free space after it: every file is found.
    with tempfile.TemporaryDirectory() as tmp:
        padded = os.path.join(tmp, "docs.img")
        subprocess.run(["cp", "--sparse=always", os.path.join(fixtures, "docs.img"), padded], check=True)
        os.truncate(padded, os.path.getsize(padded) + 8 * 1024 * 1024)
        check_image(fsprobe, fixtures, "docs", padded)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
