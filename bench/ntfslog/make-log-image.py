#!/usr/bin/python3
"""Gives bench/ntfs's image (make-image.sh: 200,000 files on a 4 KiB-cluster
volume at LBA 2048) what the NTFS log step reads: its $LogFile filled with
RCRD pages of lives of files whose records the image's files now hold (index
entry added, mapping pairs, sizes, then the entry deleted), and a change
journal ($Extend\\$UsnJrnl, made by ntfscp, $J written sparse through
ntfs-3g) of JOURNAL_RECORDS deletions after a 64 MiB hole. The log takes
what mkntfs gave $LogFile (about 20 MiB on the 4 GiB volume; the 128 MiB
case is the in-memory bench's). Writes into the image in place.

usage: make-log-image.py IMAGE [JOURNAL_RECORDS]      (root, ntfs-3g)"""

import os
import random
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures"))
import ntfs_log  # noqa: E402
from fixturelib import fuse_mount, loop_device, run  # noqa: E402

START = 2048
image = sys.argv[1]
journal_records = int(sys.argv[2]) if len(sys.argv) > 2 else 4493897
sectors = os.path.getsize(image) // 512 - START
with loop_device(image, START, sectors) as dev:
    run(["ntfscp", "-f", dev, "/dev/null", "/$Extend/$UsnJrnl"])
    # The journal: deletions of names the volume does not hold, 4 KiB pages.
    mnt = tempfile.mkdtemp()
    with fuse_mount("NTFS", dev, mnt, options="streams_interface=windows"):
        with open(os.path.join(mnt, "$Extend/$UsnJrnl:$J"), "wb") as f:
            f.seek(64 << 20)
            page = bytearray()
            usn = 64 << 20
            for i in range(journal_records):
                rec = ntfs_log.usn_record(64 + i % 200000, 5, usn, 0x80000200, f"jrnl{i % 100000}.tmp",
                                          "2021-06-15 08:00:00")
                if len(page) + len(rec) > 4096:
                    usn += 4096 - len(page)
                    f.write(bytes(page) + bytes(4096 - len(page)))
                    page = bytearray()
                    rec = ntfs_log.usn_record(64 + i % 200000, 5, usn, 0x80000200, f"jrnl{i % 100000}.tmp",
                                              "2021-06-15 08:00:00")
                page += rec
                usn += len(rec)
            f.write(bytes(page) + bytes(4096 - len(page)))
    os.rmdir(mnt)
    journal = int(run(["ifind", "-o", str(START), "-n", "/$Extend/$UsnJrnl", image]).strip().split("-")[0])
    geo = ntfs_log.Geometry(image, START, dev)
    ntfs_log.cut_unnamed_data(geo, journal)
    # The log: lives until $LogFile is full (with room for the pages' slack).
    log = ntfs_log.Log(geo)
    room = (geo.log_size // 4096 - 64) * 3600
    used, number = 0, 64
    rng = random.Random(1)
    while used < room:
        log.begin()
        name = f"gone{number:06d}.bin"
        lcn = 100000 + number * 2
        pairs = bytes([0x21, 2]) + struct.pack("<i", lcn)[:2] + b"\0" if lcn < 0x8000 else \
            bytes([0x31, 2]) + struct.pack("<i", lcn)[:3] + b"\0"
        before = len(log.records)
        entry = ntfs_log.index_entry(number, 5, name, 0, 0x01D76210B3C0A000, 0x01D76210B3C0A000, False)
        log.record(12, 13, entry, target=("mft", 5), record_offset=0x98)
        log.record(9, 9, pairs, b"", target=("mft", number), record_offset=0x98, attr_offset=0x40)
        log.record(11, 11, struct.pack("<QQQ", 8192, 8000, 8000), bytes(24), target=("mft", number),
                   record_offset=0x98)
        log.begin()
        entry = ntfs_log.index_entry(number, 5, name, 8000, 0x01D76210B3C0A000, 0x01D76210B3C0A000, False)
        log.record(13, 12, b"", entry, target=("mft", 5), record_offset=0x98)
        used += sum(len(r) for _, r in log.records[before:])
        number = 64 + (number - 63) % 200000
    log.harmless([5] * 100)
    ntfs_log.write_log(geo, log, rng, need_crossing=False)
    print(f"{len(log.records)} log records, {journal_records} journal deletions")
