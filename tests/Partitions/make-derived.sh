#!/bin/sh
# Makes the damaged and unusual disks the partition checks need from the
# fixture image mbr.img, into OUTDIR (never committed):
#   mbr-4k.img    the same disk with its tables in 4096-byte units
#   mbr-lying.img the exFAT and FAT16 logical entries typed 0x0C (FAT32)
#   mbr-loop.img  the last extended table links back to the first
#   mbr-noprimary.img  MBR and the NTFS, FAT32 and exFAT primary boot
#                 sectors zeroed: only their backups are left
#   mbr-typed-05.img, -0f, -85, -00  the FAT32 and NTFS primaries and every
#                 logical entry typed 0x05, 0x0F, 0x85 or 0 (one flipped
#                 bit turns NTFS's 0x07 into 0x05 or 0x0F)
#   fat16-bare-0.img, fat16-bare-2048.img  no table: a FAT16 volume made by
#                 mkfs.fat at LBA 2048, its hidden-sectors field 0 (as
#                 mkfs.fat leaves it on an image file) or 2048, holding
#                 300 one-cluster files (a FAT of end-of-chain marks)
# Usage: make-derived.sh FIXTURE_DIR OUTDIR
set -eu
src="$1/mbr.img"
out="$2"
mkdir -p "$out"
for name in mbr-4k mbr-lying mbr-loop mbr-noprimary mbr-typed-05 mbr-typed-0f mbr-typed-85 mbr-typed-00; do
    cp --sparse=always "$src" "$out/$name.img"
done
vol="$out/fat16-bare.vol"
rm -f "$vol"
truncate -s 40M "$vol"
mkfs.fat -F 16 -n BAREFAT16 "$vol" >/dev/null
files="$out/fat16-bare-files"
rm -rf "$files"
mkdir -p "$files"
i=0
while [ $i -lt 300 ]; do
    printf 'small file %s\n' "$i" >"$files/f$i.txt"
    i=$((i + 1))
done
MTOOLS_SKIP_CHECK=1 mcopy -i "$vol" "$files"/* ::/
rm -rf "$files"
for hidden in 0 2048; do
    img="$out/fat16-bare-$hidden.img"
    rm -f "$img"
    truncate -s 42M "$img"
    dd if="$vol" of="$img" bs=512 seek=2048 conv=notrunc,sparse status=none
    /usr/bin/python3 -c 'import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(2048 * 512 + 28)
    f.write(struct.pack("<I", int(sys.argv[2])))' "$img" "$hidden"
done
rm -f "$vol"
/usr/bin/python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def entries(f, lba):
    f.seek(lba * 512)
    s = bytearray(f.read(512))
    assert s[510:512] == b"\x55\xaa", lba
    return s

def put(f, lba, s):
    f.seek(lba * 512)
    f.write(s)

def entry(s, i):
    off = 446 + 16 * i
    return off, s[off + 4], struct.unpack_from("<II", s, off + 8)

def chain(f):
    """The table LBAs of the disk: the MBR, then each extended table."""
    mbr = entries(f, 0)
    tables = [0]
    ext = next(first for i in range(4) for off, t, (first, n) in [entry(mbr, i)] if t in (0x05, 0x0F))
    lba = ext
    while lba not in tables:
        tables.append(lba)
        s = entries(f, lba)
        links = [first for i in range(4) for off, t, (first, n) in [entry(s, i)] if t in (0x05, 0x0F)]
        if not links:
            break
        lba = ext + links[0]
    return ext, tables

# Every table value divided by 8: the byte positions stay where they are.
with open(f"{out}/mbr-4k.img", "r+b") as f:
    ext, tables = chain(f)
    for lba in tables:
        s = entries(f, lba)
        for i in range(4):
            off, t, (first, n) = entry(s, i)
            if t == 0:
                continue
            assert first % 8 == 0 and n % 8 == 0, (lba, i, first, n)
            struct.pack_into("<II", s, off + 8, first // 8, n // 8)
        put(f, lba, s)

# Logical entries of exFAT (type 0x07 on an exFAT boot sector) and FAT16
# typed as FAT32 LBA.
with open(f"{out}/mbr-lying.img", "r+b") as f:
    ext, tables = chain(f)
    for lba in tables[1:]:
        s = entries(f, lba)
        off, t, (first, n) = entry(s, 0)
        f.seek((lba + first) * 512 + 3)
        oem = f.read(8)
        if oem.startswith(b"EXFAT") or t in (0x04, 0x06, 0x0E):
            s[off + 4] = 0x0C
            put(f, lba, s)

# The last extended table's empty link slot points back at the first table.
with open(f"{out}/mbr-loop.img", "r+b") as f:
    ext, tables = chain(f)
    last = entries(f, tables[-1])
    off = 446 + 16
    last[off + 4] = 0x05
    struct.pack_into("<II", last, off + 8, 0, 2048)
    put(f, tables[-1], last)

# The FAT32 and NTFS primaries and each logical entry (the first of its
# table) typed as no volume: an extended type, or empty.
for kind in (0x05, 0x0F, 0x85, 0x00):
    with open(f"{out}/mbr-typed-{kind:02x}.img", "r+b") as f:
        ext, tables = chain(f)
        mbr = entries(f, 0)
        for i in range(4):
            off, t, _ = entry(mbr, i)
            if t in (0x0C, 0x07):
                mbr[off + 4] = kind
        put(f, 0, mbr)
        for lba in tables[1:]:
            s = entries(f, lba)
            s[446 + 4] = kind
            put(f, lba, s)

with open(f"{out}/mbr-noprimary.img", "r+b") as f:
    ext, tables = chain(f)
    mbr = entries(f, 0)
    starts = [first for i in range(4) for off, t, (first, n) in [entry(mbr, i)] if t not in (0, 0x05, 0x0F)]
    starts += [lba + entry(entries(f, lba), 0)[2][0] for lba in tables[1:]]
    for start in starts:
        f.seek(start * 512)
        boot = f.read(512)
        if boot[3:7] == b"NTFS" or boot[3:8] == b"EXFAT" or boot[82:87] == b"FAT32":
            put(f, start, bytes(512))
    put(f, 0, bytes(512))
PY
