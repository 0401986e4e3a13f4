#!/usr/bin/python3
"""Makes the two FAT32 images of the zipped-zeros case in WORK:
zeros.img holds a deleted archive of 32 GiB of zeros packed into about
33 MB (a zipped, mostly empty card image), random.img a deleted file of
random bytes of the same size and name. Each is made with mkfs.vfat and
mtools (mdel leaves a real deleted entry). Kept when already there.

Usage: make-zipbomb-images.py WORK"""

import ctypes
import os
import struct
import subprocess
import sys
import zlib

UNPACKED = 32 << 30
BLOCK = 256 << 20
IMAGE_MB = 128


def zeros_zip(path):
    """One member of UNPACKED zeros, deflated: a block of BLOCK zeros packed
    once and repeated (a full flush makes each copy stand alone)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(bytes(BLOCK)) + c.flush(zlib.Z_FULL_FLUSH)
    last = zlib.compressobj(9, zlib.DEFLATED, -15).flush(zlib.Z_FINISH)  # an empty final block
    packed = len(block) * (UNPACKED // BLOCK) + len(last)
    libz = ctypes.CDLL("libz.so.1")
    libz.crc32_combine64.restype = ctypes.c_ulong
    libz.crc32_combine64.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int64]
    crc_block = zlib.crc32(bytes(BLOCK))
    crc = 0
    for _ in range(UNPACKED // BLOCK):
        crc = libz.crc32_combine64(crc, crc_block, BLOCK)
    name = b"card.img"
    extra = struct.pack("<HHQQ", 1, 16, UNPACKED, packed)
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x5A21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                            len(name), len(extra)) + name + extra)
        for _ in range(UNPACKED // BLOCK):
            f.write(block)
        f.write(last)
        cd_at = f.tell()
        cd_extra = struct.pack("<HHQQ", 1, 16, UNPACKED, packed)
        cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x5A21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                         len(name), len(cd_extra), 0, 0, 0, 0, 0) + name + cd_extra
        f.write(cd)
        end64_at = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(cd), cd_at))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), cd_at, 0))


def image(path, payload):
    subprocess.run(["truncate", "-s", "%dM" % IMAGE_MB, path], check=True)
    subprocess.run(["mkfs.vfat", "-F", "32", "-n", "CARD", path], check=True, capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-i", path, payload, "::/backup.zip"], check=True, env=env)
    subprocess.run(["mdel", "-i", path, "::/backup.zip"], check=True, env=env)


def main():
    work = os.path.abspath(sys.argv[1])
    os.makedirs(work, exist_ok=True)
    zeros, rand = os.path.join(work, "zeros.zip"), os.path.join(work, "random.bin")
    if not os.path.exists(zeros):
        zeros_zip(zeros + ".part")
        os.rename(zeros + ".part", zeros)
    if not os.path.exists(rand):
        with open(rand + ".part", "wb") as f:
            f.write(os.urandom(os.path.getsize(zeros)))
        os.rename(rand + ".part", rand)
    for name, payload in (("zeros.img", zeros), ("random.img", rand)):
        p = os.path.join(work, name)
        if not os.path.exists(p):
            image(p + ".part", payload)
            os.rename(p + ".part", p)
    print(os.path.join(work, "zeros.img"), os.path.join(work, "random.img"), os.path.getsize(zeros))


if __name__ == "__main__":
    main()
