#!/usr/bin/env python3
"""fsprobe on images patched as a damaged or hostile medium has them, each
case against the sound result:

- NTFS (the ntfs-4k fixture) whose big-file.bin claims 2^40 bytes over one
  hole of 2^32 - 1 clusters: recovered and cat'ed as a sparse file of 2^40
  bytes, the target folder's used blocks (du) under 1 MiB;
- the same file with a run past the volume's last cluster: not read, the
  file not whole (exit 1), nothing written;
- a small NTFS (mkntfs, ntfscp) whose $MFT record 0 has its first run's
  length field widened to 8 bytes: the run list is impossible, so $MFTMirr
  gives the extents; list and recover end, say so and exit 1, every file
  whole; a resident file whose $FILE_NAME length is changed, a file whose
  first run lies before the volume, has a header without length bytes or
  starts at VCN 16 with no attribute list, and a file whose unnamed $DATA's
  type byte is changed (its named stream never taken for it): its record is
  damaged, told, the file named not whole by recover and cat (exit 1); a
  record's magic with a bit changed, its first byte lost or "BAAD", its record number made
  another file's, its update sequence offset moved or a sector torn: the
  record is damaged and told by path, the file listed under its own id and
  named not whole by recover and cat (exit 1), the other files whole; a file
  flagged as a folder is read as the file it is (exit 0);
- the ntfs-4k fixture whose folder /Projects/2021 has its record's magic
  (a bit changed, its first byte lost), its first-attribute offset or its
  first 8 bytes (magic and update sequence) damaged: told by path (exit
  1), listed with everything below it, which recover writes under it as
  from the sound image;
- a 40,965-byte NTFS file whose initialized size is set to 20,482 (a
  preallocated file): cat, recover and preview give its first 20,482
  bytes, then zeros, as icat does, and count it whole (exit 0);
- a file of 100 hard links whose $DATA lies in an extension record, its records with the older
  42-byte header (no record number) as Linux's ntfs3 driver writes them: listed once, read whole
  by cat and recover as icat reads it (exit 0);
- FAT16 whose 1,500-byte file claims 0xFFFFFFFF bytes: cat and recover stop
  where its runs end (the volume's end), never zero-fill to 4 GiB (not even
  with read-error choice 2), exit 1;
- a FAT16 image cut to 1,000 bytes: list, model and recover say that the
  volume is cut and how many of its sectors the image holds, and exit 1;
- a FAT16 image cut in its data area: list gives every entry (exit 1, the
  cut said), recover writes the files before the cut whole (exit 1 for the
  one it cuts); cut inside a file, thumb marks it and the file wholly past
  the cut as the views do before any read, saying where the image ends;
- a disk of a FAT16 and an NTFS partition under GPT (sgdisk) and under MBR
  (sfdisk), cut inside the NTFS partition as a dump that ended early: list
  (without --start) lists both volumes and every file, model takes both,
  recover (--start) writes the NTFS files before the cut whole; each says how
  much of the NTFS volume the image holds and exits 1; the whole disk with the NTFS entry's end changed (an MBR count, a GPT
  last LBA past the disk or before its first, the primary's CRCs made to
  hold): both volumes listed, exit 0, nothing said to be cut;
- a disk of a FAT16, an NTFS and an exFAT volume (8 MiB each but the FAT16's
  16) whose table names a volume past the image's end: under MBR (sfdisk,
  the exFAT a logical partition) cut where its extended partition starts,
  cut where its logical one starts, and with its first entry's start moved
  past the end; under GPT (sgdisk) cut where its third partition starts:
  list and parts tell each such entry (its LBA and the image's sectors) and
  exit 1, list lists every volume the image holds; the cut MBR as a
  (read-only loop) block device tells the disk's end; a fourth MBR entry of
  no sectors past the end, or one of text (a status byte no table writes)
  reaching past it, is no volume: nothing told, exit 0;
- an MBR whose entry 0 is an extended partition at LBA 0 (a loop) beside
  three sound FAT16 partitions: parts and list find the three;
- MBR entries whose type or status byte does not name the volume inside (a
  FAT32 primary typed 0x83 as fdisk then mkfs.vfat leave it, primaries
  typed 0x83, 0x8C, 0xDE, 0x27, an extended entry with status 0x10): list
  and parts list every volume, exit 0;
- volumes whose last folders lie past the image's end (FAT32 cut inside
  its first file, an MBR disk of FAT32 and exFAT cut inside the exFAT,
  NTFS cut inside its $MFT): list and model name each folder by its path as
  lying past the image's end, not as damaged, and exit 1;
- FAT32 whose root chain loops (back to its start, onto itself) or runs on
  into a folder's clusters, and a file entry with start cluster 0 in a
  folder's first sector: every entry read before the damage is listed;
- a PNG that claims 30,000 x 30,000 pixels on a FAT16 (the picture too big
  to show): thumb says there is nothing to show and exits 0, and under
  valgrind (when installed) the process ends without a memory error: the
  picture readers Qt loads on the preview worker stay tied to the main
  thread;
- inputs no command can use (missing, a folder, /dev/null, 0 and 1 byte,
  mode 000 read by nobody): every command names the path and the reason
  and exits non-zero; an image whose length is no multiple of 512 gives the
  same results as the whole one.

Usage: hostile_images_check.py --fsprobe FSPROBE --fixtures DIR.
Exit 77 without mkfs.vfat, mtools, mkntfs, ntfscp, sfdisk, sgdisk, mkfs.exfat,
exfat-fuse, losetup or the sleuthkit."""
import argparse, hashlib, os, random, shutil, struct, subprocess, sys, tempfile, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


def fsprobe(exe, *args):
    return subprocess.run([exe] + [str(a) for a in args], capture_output=True, text=True, timeout=300)


def used_bytes(folder):
    """The blocks the files below folder take (du), in bytes."""
    total = 0
    for d, _, names in os.walk(folder):
        for n in names:
            total += os.lstat(os.path.join(d, n)).st_blocks * 512
    return total


def sizes_below(folder):
    """name -> (apparent size, path) of every file below folder."""
    got = {}
    for d, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(d, n)
            got[n] = (os.path.getsize(p), p)
    return got


# ---- NTFS ----

def patch_data_attribute(image, record_offset, record_size, pairs, size):
    """Rewrites the unnamed non-resident $DATA of the FILE record at record_offset: its mapping pairs
    and its allocated, real and initialised sizes; the update sequence is kept valid."""
    with open(image, "r+b") as f:
        f.seek(record_offset)
        rec = bytearray(f.read(record_size))
        assert rec[:4] == b"FILE", "no FILE record"
        usa, count = struct.unpack_from("<HH", rec, 4)
        usn = bytes(rec[usa:usa + 2])
        for i in range(1, count):
            end = i * SECTOR - 2
            assert rec[end:end + 2] == usn, "torn record"
            rec[end:end + 2] = rec[usa + 2 * i:usa + 2 * i + 2]
        at = struct.unpack_from("<H", rec, 0x14)[0]
        while True:
            kind, length = struct.unpack_from("<II", rec, at)
            assert kind != 0xFFFFFFFF and length > 0, "no non-resident $DATA"
            if kind == 0x80 and rec[at + 8] == 1 and rec[at + 9] == 0:
                break
            at += length
        mp = struct.unpack_from("<H", rec, at + 0x20)[0]
        assert len(pairs) <= length - mp, "the mapping pairs do not fit"
        rec[at + mp:at + length] = pairs + bytes(length - mp - len(pairs))
        struct.pack_into("<qqq", rec, at + 0x28, size, size, size)
        for i in range(1, count):
            end = i * SECTOR - 2
            rec[usa + 2 * i:usa + 2 * i + 2] = rec[end:end + 2]
            rec[end:end + 2] = usn
        f.seek(record_offset)
        f.write(rec)


def ntfs_cases(exe, fixtures, work):
    source = os.path.join(fixtures, "ntfs-4k.img")
    if not check(os.path.exists(source), f"{source} missing"):
        return
    tsk = lambda *a: subprocess.run(list(a), capture_output=True, text=True, check=True).stdout
    number = int(tsk("ifind", "-n", "big-file.bin", source).split()[0])
    info = tsk("fsstat", source)
    field = lambda key: int(next(l for l in info.splitlines() if l.startswith(key)).split(":")[1].split()[0])
    record_size = field("Size of MFT Entries")
    record_offset = field("First Cluster of MFT") * field("Cluster Size") + number * record_size

    tb = 1 << 40
    hole = bytes([0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00])             # 2^32 - 1 clusters, no offset
    past = bytes([0x31, 0x10, 0x00, 0x00, 0x10, 0x00])             # 16 clusters at cluster 0x100000
    for name, pairs, size, whole in (("hole", hole, tb, True), ("past the end", past, 16 * 4096, False)):
        image = os.path.join(work, "ntfs.img")
        shutil.copyfile(source, image)
        patch_data_attribute(image, record_offset, record_size, pairs, size)
        tag = f"NTFS, a run list of {name}"
        lines = [l.split("\t") for l in fsprobe(exe, "list", image).stdout.splitlines()]
        node = next((l for l in lines if l[-1] == "/big-file.bin"), None)
        if not check(node is not None and int(node[3]) == size, f"{tag}: listed as {node}"):
            continue
        out = os.path.join(work, "recovered-" + name)
        os.mkdir(out)
        r = fsprobe(exe, "recover", image, "--out", out, "--node", node[0])
        got = sizes_below(out)
        if whole:
            check(r.returncode == 0 and "recovered\t1 file\t" in r.stdout, f"{tag}: recover exit {r.returncode}: "
                  f"{r.stdout}{r.stderr}")
            check(got.get("big-file.bin", (0,))[0] == tb, f"{tag}: recovered {got}")
        else:
            check(r.returncode == 1 and "failed\t1 file not written whole" in r.stdout,
                  f"{tag}: recover exit {r.returncode}: {r.stdout}{r.stderr}")
            check(got.get("big-file.bin", (-1,))[0] == 0, f"{tag}: recovered {got}")
        check(used_bytes(out) < 1 << 20, f"{tag}: the target folder takes {used_bytes(out)} bytes")
        cat = os.path.join(work, "cat-" + name)
        r = fsprobe(exe, "cat", image, "--node", node[0], "--out", cat)
        check((r.returncode == 0) == whole, f"{tag}: cat exit {r.returncode}: {r.stderr}")
        check(os.path.getsize(cat) == (tb if whole else 0), f"{tag}: cat wrote {os.path.getsize(cat)} bytes")
        check(os.stat(cat).st_blocks * 512 < 1 << 20, f"{tag}: cat's file takes {os.stat(cat).st_blocks * 512} bytes")
        if not whole:
            check("is not whole" in r.stderr, f"{tag}: cat says {r.stderr!r}")
        os.remove(cat)
        shutil.rmtree(out)


def ntfs_volume(exe, work, files, streams=()):
    """A small NTFS volume (mkntfs with the fixtures' options, 512-byte clusters) at LBA 0 of an
    image in work, holding files (name -> bytes) copied by ntfscp, and the named streams (file,
    stream, bytes) ntfscp writes to them: its path, the boot sector's sectors per cluster and $MFT
    cluster, and each file's id (its record number) as fsprobe lists it."""
    image = os.path.join(work, "ntfs-small.img")
    fixture_checks.ntfs_volume(work, image, 8 << 20, "DAMAGED", files, options=("-c", "512"))
    for name, stream, content in streams:
        src = os.path.join(work, "stream.bin")
        open(src, "wb").write(content)
        subprocess.run(["ntfscp", "-N", stream, image, src, name], check=True, capture_output=True)
    boot = open(image, "rb").read(SECTOR)
    ids = {l.split("\t")[-1].lstrip("/"): int(l.split("\t")[0]) for l in fsprobe(exe, "list", image).stdout.splitlines()[1:]}
    return image, boot[13], struct.unpack_from("<Q", boot, 0x30)[0], ids


def ntfs_record_cases(exe, work):
    """NTFS records damaged by one byte: $MFT's own run list made impossible (the first run's
    length taking 8 bytes), a resident file's $FILE_NAME length, a file's run list (its first run
    before the volume, its first run header without length bytes), its $DATA's lowest VCN made 16
    with no attribute list, the type byte of the unnamed $DATA of a file with a named stream
    (which must never be taken for the file), a record's magic (a bit changed, "BAAD"), its record
    number (another file's), its directory flag, its update sequence (the offset moved, a torn
    sector). Each case: what list and recover exit with, what stderr must say, the files that must
    come back whole and byte-exact, and the one named not whole; every file stays listed under its
    own id."""
    files = {"small.bin": random.Random(31).randbytes(512), "big.bin": random.Random(32).randbytes(20000),
             "with streams.txt": random.Random(33).randbytes(2000)}
    streams = [("with streams.txt", "ads one", random.Random(34).randbytes(3000))]
    clean, spc, mft_cluster, ids = ntfs_volume(exe, work, files, streams)
    if not check(set(files) <= set(ids), f"NTFS: not listed: {sorted(ids)}"):
        return
    mft = mft_cluster * spc * SECTOR
    listed = fsprobe(exe, "list", clean).stdout

    def attribute(img, record, kind):
        """Offset in img of the first attribute of kind in the FILE record at record."""
        assert img[record:record + 4] == b"FILE", "no FILE record"
        at = record + struct.unpack_from("<H", img, record + 0x14)[0]
        while struct.unpack_from("<I", img, at)[0] != kind:
            assert struct.unpack_from("<I", img, at)[0] != 0xFFFFFFFF, f"no attribute {kind:#x}"
            at += struct.unpack_from("<I", img, at + 4)[0]
        return at

    def first_run_header(img, record=mft):
        at = attribute(img, record, 0x80)
        return at + struct.unpack_from("<H", img, at + 0x20)[0]

    def first_run_offset_top(img, record):
        """The last (top) byte of the first run's offset."""
        at = first_run_header(img, record)
        return at + (img[at] & 0x0F) + (img[at] >> 4)

    def record(name, offset=0):
        return lambda img: mft + 1024 * ids[name] + offset

    def byte(at_of, new):
        def damage(img):
            at = at_of(img)
            img[at] = new(img[at])
        return damage

    def put(at_of, data):
        def damage(img):
            at = at_of(img)
            img[at:at + len(data)] = data
        return damage

    small, big = ids["small.bin"], ids["big.bin"]
    big_at = mft + 1024 * big
    streamed = mft + 1024 * ids["with streams.txt"]
    run_list_said = f"FILE record {big} (/big.bin): its run list is impossible"
    # (what, the damage, said on stderr (None: nothing, exit 0), the file not whole). Every file
    # stays listed under its own id.
    cases = [
        ("$MFT's first run takes an 8-byte length", byte(first_run_header, lambda b: b & 0xF0 | 8),
         "$MFT record 0: its run list is impossible", None),
        ("small.bin's $FILE_NAME length", byte(lambda img: attribute(img, record("small.bin")(img), 0x30) + 4,
                                               lambda b: b + 8),
         f"FILE record {small} (/small.bin): its attributes do not run to their end", "small.bin"),
        # The magic with a bit changed, and "BAAD" as the file system writes it over a record whose
        # update sequence failed: the file is read from its attributes.
        ("big.bin's magic with a bit changed", byte(record("big.bin"), lambda b: b ^ 0x04),
         f"FILE record {big} (/big.bin): its header is damaged", "big.bin"),
        ("small.bin's magic BAAD", put(record("small.bin"), b"BAAD"),
         f"FILE record {small} (/small.bin): its header is damaged", "small.bin"),
        # A byte of the magic lost: the rest of the header, its update sequence holding, is a record's.
        ("big.bin's magic lost its first byte", put(record("big.bin"), b"\0"),
         f"FILE record {big} (/big.bin): its header is damaged", "big.bin"),
        # big.bin's record claims small.bin's number: it keeps its place and displaces nothing.
        ("big.bin's record number made small.bin's", put(record("big.bin", 0x2C), struct.pack("<I", small)),
         f"FILE record {big} (/big.bin): its header is damaged", "big.bin"),
        # The directory flag on a file whose record holds its $DATA and no index: read as a file.
        ("big.bin flagged a folder", byte(record("big.bin", 0x16), lambda b: b | 0x02), None, None),
        # The update sequence's offset moved, and a torn second sector: the record is not trusted.
        ("small.bin's update sequence offset moved", byte(record("small.bin", 0x04), lambda b: b ^ 0x02),
         f"FILE record {small} (/small.bin): its update sequence does not match", "small.bin"),
        ("small.bin's second sector torn", byte(record("small.bin", 0x3FE), lambda b: b ^ 0x01),
         f"FILE record {small} (/small.bin): its update sequence does not match", "small.bin"),
        ("big.bin's first run before the volume (its offset negative)",
         byte(lambda img: first_run_offset_top(img, big_at), lambda b: b | 0x80), run_list_said, "big.bin"),
        ("big.bin's first run header without length bytes",
         byte(lambda img: first_run_header(img, big_at), lambda b: b & 0xF0), run_list_said, "big.bin"),
        ("big.bin's $DATA starting at VCN 16, no attribute list",
         byte(lambda img: attribute(img, big_at, 0x80) + 0x10, lambda b: 16), run_list_said, "big.bin"),
        ("the type byte of the unnamed $DATA of a file with a named stream",
         byte(lambda img: attribute(img, streamed, 0x80), lambda b: 0x90),
         f"FILE record {ids['with streams.txt']} (/with streams.txt): its data attribute is missing",
         "with streams.txt"),
    ]
    listed_ids = {l.split("\t")[0]: l.split("\t")[-1] for l in listed.splitlines()[1:]}
    for what, damage, said, broken in cases:
        tag = f"NTFS, {what}"
        img = bytearray(open(clean, "rb").read())
        damage(img)
        image = os.path.join(work, "ntfs-damaged.img")
        open(image, "wb").write(img)
        r = fsprobe(exe, "list", image)
        if said:
            check(r.returncode == 1 and said in r.stderr, f"{tag}: list exit {r.returncode}: {r.stderr!r}")
        else:
            check(r.returncode == 0 and not r.stderr, f"{tag}: list exit {r.returncode}: {r.stderr!r}")
        if broken is None:
            check(r.stdout == listed, f"{tag}: listed\n{r.stdout}\nnot\n{listed}")
        else:
            got_ids = {l.split("\t")[0]: l.split("\t")[-1] for l in r.stdout.splitlines()[1:]}
            check(got_ids == listed_ids, f"{tag}: listed {sorted(got_ids.items())} not {sorted(listed_ids.items())}")
        out = os.path.join(work, "ntfs-recovered")
        r = fsprobe(exe, "recover", image, "--out", out)
        got = {n: open(p, "rb").read() for n, (_, p) in sizes_below(out).items()}
        if said:
            check(r.returncode == 1 and said in r.stderr, f"{tag}: recover exit {r.returncode}: {r.stderr!r}")
        else:
            check(r.returncode == 0, f"{tag}: recover exit {r.returncode}: {r.stderr!r}")
        for name, content in files.items():
            if name != broken:
                check(got.get(name) == content, f"{tag}: {name} not recovered whole")
        if broken:
            check(f"failed\t1 file not written whole" in r.stdout and f"/{broken} is not whole" in r.stderr,
                  f"{tag}: recover says {r.stdout!r} {r.stderr!r}")
            cat = os.path.join(work, "ntfs-cat")
            r = fsprobe(exe, "cat", image, "--node", ids[broken], "--out", cat)
            check(r.returncode == 1 and "is not whole" in r.stderr, f"{tag}: cat exit {r.returncode}: {r.stderr!r}")
        else:
            check("failed" not in r.stdout, f"{tag}: recover says {r.stdout!r}")
        shutil.rmtree(out)


def ntfs_folder_record_cases(exe, fixtures, work):
    """The ntfs-4k fixture with the FILE record of folder /Projects/2021 damaged by one byte: its
    magic, the offset of its first attribute. The folder keeps its name and place (from its
    parent's index when its attributes cannot be read), is told by path, exit 1, and every file
    below it is listed and recovered under it, byte for byte as from the sound image."""
    source = os.path.join(fixtures, "ntfs-4k.img")
    if not check(os.path.exists(source), f"{source} missing"):
        return
    folder = "/Projects/2021"
    clean = fsprobe(exe, "list", source).stdout
    ids = {l.split("\t")[-1]: int(l.split("\t")[0]) for l in clean.splitlines()[1:]}
    paths = set(ids)
    below = sorted(p for p in paths if p.startswith(folder + "/"))
    boot = open(source, "rb").read(SECTOR)
    record = struct.unpack_from("<Q", boot, 0x30)[0] * struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D] + \
        1024 * ids[folder]
    sound = os.path.join(work, "ntfs-4k-sound")
    fsprobe(exe, "recover", source, "--out", sound)

    def tree(out):
        return {os.path.relpath(os.path.join(d, n), out).split(os.sep, 2)[-1]: open(os.path.join(d, n), "rb").read()
                for d, _, names in os.walk(out) for n in names}
    want = {p: b for p, b in tree(sound).items() if ("/" + p).startswith(folder + "/")}
    said = f"folder {folder}: its header is damaged"
    # (what, where in the record, the bytes put there)
    cases = [
        ("its magic with a bit changed", 0, lambda b: bytes([b[0] ^ 0x01])),
        ("its magic's first byte lost", 0, lambda b: b"\0"),
        ("its first attribute's offset unaligned", 0x14, lambda b: bytes([b[0] ^ 0x01])),
        # Neither magic nor update sequence: only the parent's index tells what it was.
        ("its first 8 bytes overwritten", 0, lambda b: b"\x5a\xa5\x3c\xc3\x11\x22\x33\x44"),
    ]
    for what, offset, change in cases:
        tag = f"NTFS, {folder}'s record: {what}"
        img = bytearray(open(source, "rb").read())
        new = change(img[record + offset:record + offset + 8])
        img[record + offset:record + offset + len(new)] = new
        image = os.path.join(work, "ntfs-4k-folder.img")
        open(image, "wb").write(img)
        r = fsprobe(exe, "list", image)
        got = {l.split("\t")[-1]: int(l.split("\t")[0]) for l in r.stdout.splitlines()[1:]}
        check(r.returncode == 1 and said in r.stderr, f"{tag}: list exit {r.returncode}: {r.stderr!r}")
        check(set(got) == paths and got[folder] == ids[folder], f"{tag}: not listed {sorted(paths - set(got))[:5]}, "
              f"listed {sorted(set(got) - paths)[:5]}")
        out = os.path.join(work, "ntfs-4k-folder")
        r = fsprobe(exe, "recover", image, "--out", out)
        check(said in r.stderr, f"{tag}: recover says {r.stderr!r}")
        written = {p: b for p, b in tree(out).items() if ("/" + p).startswith(folder + "/")}
        check(below and written == want, f"{tag}: recovered {sorted(written)} not {sorted(want)} as they were")
        shutil.rmtree(out)
    shutil.rmtree(sound)


def initialized_size_case(exe, work):
    """A 40,965-byte file on a 4 KiB-cluster NTFS (mkntfs, ntfscp) whose $DATA's initialized size is
    set to 20,482, as a preallocated file (a download, a database, a virtual disk) has it: the
    system reads zeros past that, whatever its clusters hold (here the bytes written first). cat,
    recover and the preview give the first 20,482 bytes, then zeros, and count it whole; icat
    agrees."""
    data = random.Random(41).randbytes(40965)
    image = os.path.join(work, "ntfs-initialized.img")
    fixture_checks.ntfs_volume(work, image, 8 << 20, "PREALLOC", {"prealloc.bin": data})
    boot = open(image, "rb").read(SECTOR)
    cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
    ids = {l.split("\t")[-1]: l.split("\t")[0] for l in fsprobe(exe, "list", image).stdout.splitlines()[1:]}
    record = struct.unpack_from("<Q", boot, 0x30)[0] * cluster + int(ids["/prealloc.bin"]) * 1024
    img = bytearray(open(image, "rb").read())
    at = record + struct.unpack_from("<H", img, record + 0x14)[0]
    while struct.unpack_from("<I", img, at)[0] != 0x80:
        at += struct.unpack_from("<I", img, at + 4)[0]
    field = at + 0x38 - record
    if not check(img[at + 8] == 1 and struct.unpack_from("<Q", img, at + 0x38)[0] == len(data) and
                 field % SECTOR <= SECTOR - 10, "initialized size: no field to change"):
        return
    struct.pack_into("<Q", img, at + 0x38, 20482)
    open(image, "wb").write(img)
    want = data[:20482] + bytes(len(data) - 20482)
    tsk = subprocess.run(["icat", image, ids["/prealloc.bin"]], capture_output=True)
    check(tsk.stdout == want, f"initialized size: icat gives {len(tsk.stdout)} bytes, not the first 20,482 and zeros")
    cat = os.path.join(work, "prealloc.cat")
    r = fsprobe(exe, "cat", image, "--node", ids["/prealloc.bin"], "--out", cat)
    got = open(cat, "rb").read() if os.path.exists(cat) else b""
    check(r.returncode == 0 and got == want, f"initialized size: cat exit {r.returncode}, {len(got)} bytes, "
          f"zeros past 20,482: {got[20482:] == want[20482:]}: {r.stderr!r}")
    shown = os.path.join(work, "prealloc.preview")
    r = fsprobe(exe, "preview", image, "--node", ids["/prealloc.bin"], "--out", shown)
    got = open(shown, "rb").read() if os.path.exists(shown) else b""
    check(r.returncode == 0 and got == want, f"initialized size: the preview read {len(got)} bytes, zeros past "
          f"20,482: {got[20482:] == want[20482:]}: {r.stderr!r}")
    out = os.path.join(work, "prealloc-recovered")
    r = fsprobe(exe, "recover", image, "--out", out, "--node", ids["/prealloc.bin"])
    got = {n: open(p, "rb").read() for n, (_, p) in sizes_below(out).items()}.get("prealloc.bin", b"")
    check(r.returncode == 0 and "recovered\t1 file\t" in r.stdout and
          hashlib.sha256(got).digest() == hashlib.sha256(want).digest(),
          f"initialized size: recover exit {r.returncode}, {len(got)} bytes: {r.stdout!r} {r.stderr!r}")


def short_header_case(exe, work):
    """A file of 100 hard links as Linux's ntfs3 driver leaves it: ntfs-3g writes it (mkntfs, 512 B
    clusters), its names fill twelve extension records and its non-resident $ATTRIBUTE_LIST; the
    build moves its non-resident $DATA into an extension record and gives the base and extension
    records the older 42-byte header (update sequence at 0x2A, no record number: those bytes are
    the update sequence's). list names the file once with its size, recover and cat write its
    bytes as icat does, exit 0, nothing said."""
    data = random.Random(42).randbytes(3000)
    image = os.path.join(work, "ntfs-links.img")
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-s", "512", "-c", "512", "-H", "255", "-S", "63", "-L", "LINKS",
                    image], check=True, capture_output=True)
    mnt = tempfile.mkdtemp(dir=work)
    subprocess.run(["ntfs-3g", image, mnt], check=True, capture_output=True)
    try:
        open(os.path.join(mnt, "11.txt"), "wb").write(b"123\n")
        for i in range(1, 101):
            os.link(os.path.join(mnt, "11.txt"), os.path.join(mnt, f"{i + 11}.txt"))
        open(os.path.join(mnt, "11.txt"), "wb").write(data)
    finally:
        subprocess.run(["umount", mnt], capture_output=True)
        os.rmdir(mnt)
    img = bytearray(open(image, "rb").read())
    boot = img[:SECTOR]
    cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
    mft = struct.unpack_from("<Q", boot, 0x30)[0] * cluster
    number = int(subprocess.run(["ifind", "-n", "11.txt", image], capture_output=True, text=True).stdout)

    def fixed(n):
        r = bytearray(img[mft + 1024 * n:mft + 1024 * (n + 1)])
        usa = struct.unpack_from("<H", r, 4)[0]
        for i in (1, 2):
            r[i * SECTOR - 2:i * SECTOR] = r[usa + 2 * i:usa + 2 * i + 2]
        return r

    def attributes(r):
        out, at = [], struct.unpack_from("<H", r, 0x14)[0]
        while struct.unpack_from("<I", r, at)[0] != 0xFFFFFFFF:
            out.append((at, struct.unpack_from("<I", r, at)[0], struct.unpack_from("<I", r, at + 4)[0]))
            at += out[-1][2]
        return out

    def store_short(n, r):
        """The record with the 42-byte header, its attributes from 0x30, protected again."""
        first, used = struct.unpack_from("<H", r, 0x14)[0], struct.unpack_from("<I", r, 0x18)[0]
        usn = struct.unpack_from("<H", r, struct.unpack_from("<H", r, 4)[0])[0]
        body = bytes(r[first:used])
        r[0x2A:] = bytes(1024 - 0x2A)
        r[0x30:0x30 + len(body)] = body
        struct.pack_into("<HH", r, 4, 0x2A, 3)
        struct.pack_into("<H", r, 0x14, 0x30)
        struct.pack_into("<I", r, 0x18, used - first + 0x30)
        struct.pack_into("<H", r, 0x2A, usn)
        for i in (1, 2):
            r[0x2A + 2 * i:0x2C + 2 * i] = r[i * SECTOR - 2:i * SECTOR]
            struct.pack_into("<H", r, i * SECTOR - 2, usn)
        img[mft + 1024 * n:mft + 1024 * (n + 1)] = r

    base = fixed(number)
    kinds = {kind: (at, length) for at, kind, length in attributes(base)}
    if not check(0x20 in kinds and base[kinds[0x20][0] + 8] and 0x80 in kinds and base[kinds[0x80][0] + 8],
                 "short headers: ntfs-3g left no non-resident list or $DATA"):
        return
    # The list's entries (in its one cluster run): the extension records, and the $DATA's entry.
    at, _ = kinds[0x20]
    pairs = at + struct.unpack_from("<H", base, at + 0x20)[0]
    length_bytes, offset_bytes = base[pairs] & 0x0F, base[pairs] >> 4
    list_at = int.from_bytes(base[pairs + 1 + length_bytes:pairs + 1 + length_bytes + offset_bytes], "little") * cluster
    entries, off = [], 0
    while off < struct.unpack_from("<Q", base, at + 0x30)[0]:
        entries.append((off, struct.unpack_from("<I", img, list_at + off)[0],
                        struct.unpack_from("<Q", img, list_at + off + 0x10)[0] & 0xFFFFFFFFFFFF))
        off += struct.unpack_from("<H", img, list_at + off + 4)[0]
    extensions = sorted({ref for _, _, ref in entries if ref != number})
    # The $DATA out of the base, into the extension record with the most room.
    at, length = kinds[0x80]
    moved = bytearray(base[at:at + length])
    used = struct.unpack_from("<I", base, 0x18)[0]
    base[at:used] = base[at + length:used] + bytes(length)
    struct.pack_into("<I", base, 0x18, used - length)
    target = min(extensions, key=lambda n: struct.unpack_from("<I", fixed(n), 0x18)[0])
    ext = fixed(target)
    used, attr_id = struct.unpack_from("<I", ext, 0x18)[0], struct.unpack_from("<H", ext, 0x28)[0]
    if not check(used + length <= 1024, "short headers: no extension record has room for the $DATA"):
        return
    struct.pack_into("<H", ext, 0x28, attr_id + 1)
    struct.pack_into("<H", moved, 0x0E, attr_id)
    ext[used - 8:used - 8 + length] = moved
    struct.pack_into("<II", ext, used - 8 + length, 0xFFFFFFFF, 0)
    struct.pack_into("<I", ext, 0x18, used + length)
    sequence = struct.unpack_from("<H", ext, 0x10)[0]
    for off, kind, _ in entries:
        if kind == 0x80:
            struct.pack_into("<QH", img, list_at + off + 0x10, target | sequence << 48, attr_id)
    store_short(number, base)
    for n in extensions:
        store_short(n, ext if n == target else fixed(n))
    open(image, "wb").write(img)

    tsk = subprocess.run(["icat", image, str(number)], capture_output=True).stdout
    check(tsk == data, f"short headers: icat gives {len(tsk)} bytes, not the file's")
    r = fsprobe(exe, "list", image)
    rows = [l.split("\t") for l in r.stdout.splitlines()[1:]]
    mine = [row for row in rows if row[0] == str(number)]
    check(r.returncode == 0 and not r.stderr and len(mine) == 1 and mine[0][2] == "file" and
          mine[0][3] == str(len(data)), f"short headers: list exit {r.returncode}, {mine}: {r.stderr!r}")
    check(len([row for row in rows if row[-1].endswith(".txt")]) == 1, f"short headers: listed {rows}")
    cat = os.path.join(work, "links.cat")
    r = fsprobe(exe, "cat", image, "--node", number, "--out", cat)
    got = open(cat, "rb").read() if os.path.exists(cat) else b""
    check(r.returncode == 0 and got == data, f"short headers: cat exit {r.returncode}, {len(got)} bytes: {r.stderr!r}")
    out = os.path.join(work, "links-recovered")
    r = fsprobe(exe, "recover", image, "--out", out)
    got = [b for n, (_, p) in sizes_below(out).items() for b in [open(p, "rb").read()] if n.endswith(".txt")]
    check(r.returncode == 0 and "failed" not in r.stdout and got == [data],
          f"short headers: recover exit {r.returncode}, {len(got)} .txt files: {r.stdout!r} {r.stderr!r}")
    shutil.rmtree(out, ignore_errors=True)


# ---- FAT16 ----

def fat16_root_entry(img, name11):
    """Offset of the root entry named name11 in a FAT16 image's bytes."""
    reserved, nfats = struct.unpack_from("<HB", img, 14)
    fatsz = struct.unpack_from("<H", img, 22)[0]
    entries = struct.unpack_from("<H", img, 17)[0]
    start = (reserved + nfats * fatsz) * SECTOR
    for off in range(start, start + entries * 32, 32):
        if img[off:off + 11] == name11:
            return off
    raise RuntimeError(f"no root entry {name11!r}")


def fat16_cases(exe, work):
    image = os.path.join(work, "fat16.img")
    short = random.Random(25).randbytes(1500)
    small = b"before the cut\n" * 40
    big = random.Random(26).randbytes(400 * SECTOR)
    starts = fixture_checks.fat16_volume(exe, work, image, 16 << 20, "HOSTILE",
                                         {"short.bin": short, "small.txt": small, "big.bin": big})
    boot = open(image, "rb").read(SECTOR)
    volume_sectors = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]

    # A size of 0xFFFFFFFF over a 1,500-byte chain.
    img = bytearray(open(image, "rb").read())
    struct.pack_into("<I", img, fat16_root_entry(img, b"SHORT   BIN") + 28, 0xFFFFFFFF)
    sized = os.path.join(work, "sized.img")
    open(sized, "wb").write(img)
    node = next(l.split("\t")[0] for l in fsprobe(exe, "list", sized).stdout.splitlines() if l.endswith("/short.bin"))
    cat = os.path.join(work, "short.out")
    r = fsprobe(exe, "cat", sized, "--node", node, "--out", cat)
    tag = "FAT16, 0xFFFFFFFF bytes over a short chain"
    check(r.returncode == 1 and "is not whole" in r.stderr, f"{tag}: cat exit {r.returncode}: {r.stderr}")
    check(os.path.getsize(cat) <= volume_sectors * SECTOR, f"{tag}: cat wrote {os.path.getsize(cat)} bytes")
    check(open(cat, "rb").read(len(short)) == short, f"{tag}: cat's first bytes are not the file")
    # Choice 2 gives a lost chain's file its size with zeros, but no file is larger than its volume.
    for choice in ("1", "2"):
        out = os.path.join(work, "sized" + choice)
        os.mkdir(out)
        r = fsprobe(exe, "recover", sized, "--out", out, "--node", node, "--on-read-error", choice)
        got = sizes_below(out)
        check(r.returncode == 1 and "failed\t1 file not written whole" in r.stdout,
              f"{tag}, choice {choice}: recover exit {r.returncode}: {r.stdout}{r.stderr}")
        check(0 < got.get("short.bin", (0,))[0] <= volume_sectors * SECTOR, f"{tag}, choice {choice}: recovered {got}")

    # Cut to 1,000 bytes: the boot sector and no more.
    cut = os.path.join(work, "cut1000.img")
    shutil.copyfile(image, cut)
    os.truncate(cut, 1000)
    said = f"the image ends after 2 of its {volume_sectors} sectors"
    for command in (["list", cut], ["model", cut, "--view", "path"], ["recover", cut, "--out", os.path.join(work, "c")]):
        r = fsprobe(exe, *command)
        check(r.returncode != 0 and said in r.stderr, f"FAT16 cut to 1,000 bytes, {command[0]}: exit {r.returncode}: "
              f"{r.stderr}")

    # Cut in the data area, inside big.bin.
    cut_at = starts["big.bin"] * SECTOR + 100 * SECTOR + 17
    cut = os.path.join(work, "cutdata.img")
    shutil.copyfile(image, cut)
    os.truncate(cut, cut_at)
    tag = "FAT16 cut in its data area"
    held = (cut_at + SECTOR - 1) // SECTOR
    r = fsprobe(exe, "list", cut)
    listed = {l.split("\t")[-1] for l in r.stdout.splitlines()[1:]}
    check(r.returncode == 1 and {"/short.bin", "/small.txt", "/big.bin"} <= listed,
          f"{tag}: list exit {r.returncode}: {sorted(listed)} {r.stderr}")
    check(f"the image ends after {held} of its {volume_sectors} sectors" in r.stderr, f"{tag}: list says {r.stderr!r}")
    out = os.path.join(work, "cutdata")
    os.mkdir(out)
    r = fsprobe(exe, "recover", cut, "--out", out, "--on-read-error", "1")
    got = {n: open(p, "rb").read() for n, (_, p) in sizes_below(out).items()}
    check(r.returncode == 1 and "failed\t1 file not written whole" in r.stdout,
          f"{tag}: recover exit {r.returncode}: {r.stdout}{r.stderr}")
    check(got.get("short.bin") == short and got.get("small.txt") == small, f"{tag}: the files before the cut")
    check(got.get("big.bin") == big[:cut_at - starts["big.bin"] * SECTOR], f"{tag}: big.bin as far as the image goes")

    # Cut inside small.txt: big.bin lies wholly past the image's end. The
    # views mark both before any read of them (thumb reads neither: their
    # types have no content check), each saying where the image ends.
    cut = os.path.join(work, "cutsmall.img")
    shutil.copyfile(image, cut)
    os.truncate(cut, starts["small.txt"] * SECTOR + 300)
    tag = "FAT16 cut inside small.txt"
    nodes = {l.split("\t")[-1]: l.split("\t")[0] for l in fsprobe(exe, "list", cut).stdout.splitlines()[1:]}
    if check({"/short.bin", "/small.txt", "/big.bin"} <= set(nodes), f"{tag}: listed {sorted(nodes)}"):
        marks, r = fixture_checks.thumb_marks(exe, cut, [nodes[p] for p in ("/short.bin", "/small.txt", "/big.bin")],
                                              work)
        for path, key in (("/short.bin", None), ("/small.txt", "FileCutByImageEnd"), ("/big.bin", "FileBeyondImageEnd")):
            got = marks[nodes[path]]
            check(got == [] if key is None else len(got) == 1 and got[0] in fixture_checks.lang_texts(key),
                  f"{tag}: thumb marks {path} {got} (exit {r.returncode}: {r.stderr.strip()})")
    return image


def mbr_loop_case(exe, work, volume):
    """Three copies of the FAT16 volume behind an MBR whose entry 0 is an extended partition at LBA 0."""
    tag = "MBR, entry 0 an extended partition at LBA 0"
    vol = open(volume, "rb").read()
    count = len(vol) // SECTOR
    firsts = [2048 + i * (count + 2048) for i in range(3)]
    disk = os.path.join(work, "mbr-loop.img")
    with open(disk, "wb") as f:
        f.truncate((firsts[-1] + count + 2048) * SECTOR)
        mbr = bytearray(SECTOR)
        struct.pack_into("<BxxxBxxxII", mbr, 446, 0, 0x05, 0, firsts[-1] + count)
        for i, first in enumerate(firsts):
            struct.pack_into("<BxxxBxxxII", mbr, 446 + 16 * (i + 1), 0, 0x06, first, count)
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
        for first in firsts:
            f.seek(first * SECTOR)
            f.write(vol)
    r = fsprobe(exe, "parts", disk, "--min", "1")
    found = [l.split("\t")[1] for l in r.stdout.splitlines()[1:] if "\tpartition\tFAT16" in l]
    check(r.returncode == 0 and found == [str(f) for f in firsts], f"{tag}: parts exit {r.returncode}: {r.stdout}"
          f"{r.stderr}")
    r = fsprobe(exe, "list", disk)
    parts = [l for l in r.stdout.splitlines() if l.startswith("# partition")]
    check(r.returncode == 0 and len(parts) == 3 and r.stdout.count("/small.txt") == 3,
          f"{tag}: list exit {r.returncode}: {parts} {r.stderr}")


# ---- partitioned disks cut short ----

def set_gpt_last_lba(image, index, last):
    """Sets the last LBA of entry `index` of the primary GPT array and makes the primary header's
    CRCs hold again, as a tool that wrote a wrong end would."""
    with open(image, "r+b") as f:
        f.seek(SECTOR)
        header = bytearray(f.read(SECTOR))
        entries_lba, count, size = struct.unpack_from("<QII", header, 72)
        f.seek(entries_lba * SECTOR)
        entries = bytearray(f.read(count * size))
        struct.pack_into("<Q", entries, index * size + 40, last)
        struct.pack_into("<I", header, 88, zlib.crc32(entries))
        header_size = struct.unpack_from("<I", header, 12)[0]
        struct.pack_into("<I", header, 16, 0)
        struct.pack_into("<I", header, 16, zlib.crc32(bytes(header[:header_size])))
        f.seek(entries_lba * SECTOR)
        f.write(entries)
        f.seek(SECTOR)
        f.write(header)


def cut_disk_cases(exe, work):
    """A FAT16 (16 MiB) and an NTFS (8 MiB) partition under GPT and MBR: cut inside the NTFS
    partition, 2 MiB into it (its $MFT and files before the cut), or whole with the NTFS entry's end
    changed."""
    fat_files = {"a.txt": b"first volume\n" * 100, "b.bin": random.Random(65).randbytes(20000)}
    ntfs_files = {"n1.bin": random.Random(66).randbytes(100000), "n2.txt": b"second volume\n" * 40}
    sizes = (16 << 20, 8 << 20)
    cut_into = 4096  # sectors of the NTFS volume the cut image keeps
    for label, types in (("gpt", ("0700", "0700")), ("dos", ("e", "7"))):
        disk = os.path.join(work, f"{label}-two.img")
        starts = fixture_checks.partitioned_disk(disk, label, sizes, types)
        fat, ntfs = os.path.join(work, "part-fat.img"), os.path.join(work, "part-ntfs.img")
        fixture_checks.fat16_volume(exe, work, fat, sizes[0], "FATPART", fat_files)
        fixture_checks.ntfs_volume(work, ntfs, sizes[1], "NTFSPART", ntfs_files, starts[1])
        fixture_checks.put_volume(disk, starts[0], fat)
        fixture_checks.put_volume(disk, starts[1], ntfs)

        def cut(img):
            os.truncate(img, (starts[1] + cut_into) * SECTOR)

        def mbr_count(img):
            with open(img, "r+b") as f:
                f.seek(446 + 16 + 12)
                f.write(struct.pack("<I", 0xFFFFFFFF))

        cases = [("whole", None, 0, None), ("cut inside its NTFS partition", cut, 1, cut_into)]
        if label == "dos":
            cases.append(("the NTFS entry's count past the disk", mbr_count, 0, None))
        else:
            cases += [("the NTFS entry's last LBA past the disk", lambda img: set_gpt_last_lba(img, 1, 2**64 - 1),
                       0, None),
                      ("the NTFS entry's last LBA before its first",
                       lambda img: set_gpt_last_lba(img, 1, starts[1] - 1), 0, None)]
        for what, damage, code, held in cases:
            tag = f"{label}, {what}"
            image = os.path.join(work, f"{label}-damaged.img")
            subprocess.run(["cp", "--sparse=always", disk, image], check=True)
            if damage:
                damage(image)
            r = fsprobe(exe, "list", image)
            parts = [l for l in r.stdout.splitlines() if l.startswith("# partition")]
            listed = {l.split("\t")[-1] for l in r.stdout.splitlines() if not l.startswith("#")}
            want = {"/" + n for n in list(fat_files) + list(ntfs_files)}
            check(r.returncode == code and parts == [f"# partition {starts[0]} FAT16", f"# partition {starts[1]} NTFS"]
                  and want <= listed, f"{tag}: list exit {r.returncode}: {parts}, missing {sorted(want - listed)}, "
                  f"{r.stderr}")
            said = f"NTFS volume at LBA {starts[1]}: volume: the image ends after {held} of its "
            check((said in r.stderr) if held else "ends after" not in r.stderr, f"{tag}: list says {r.stderr!r}")
            if not held:
                continue
            out = os.path.join(work, f"{label}-out")
            for command in (["model", image, "--view", "path"], ["recover", image, "--start", starts[1], "--out", out]):
                r = fsprobe(exe, *command)
                check(r.returncode == 1 and said in r.stderr, f"{tag}, {command[0]}: exit {r.returncode}: {r.stderr}")
            got = fixture_checks.files_below(out)
            check(all(got.get(n) == b for n, b in ntfs_files.items()),
                  f"{tag}, recover: the files before the cut are not all whole: {sorted(got)}")
            shutil.rmtree(out)


# ---- partition tables that name volumes past the image's end ----

def three_volume_disk(exe, work, label):
    """A disk (sfdisk "dos" or sgdisk "gpt") of a FAT16 (16 MiB), an NTFS (8 MiB) and an exFAT
    (8 MiB) volume, each with a file; under "dos" the exFAT is a logical partition of an extended
    one that fills the rest. The image, {start LBA: (fs, file)} and the table's starts (sfdisk's
    order: the extended partition before its logical one)."""
    disk = os.path.join(work, f"{label}-three.img")
    sizes = (16 << 20, 8 << 20, 8 << 20)
    with open(disk, "wb") as f:
        f.truncate((1 << 20) + sum(sizes) + (2 << 20))
    if label == "dos":
        script = f"size={sizes[0] // SECTOR}, type=e\nsize={sizes[1] // SECTOR}, type=7\ntype=5\n" \
                 f"size={sizes[2] // SECTOR}, type=7\n"
        subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk], input=script.encode(), check=True,
                       capture_output=True)
    else:
        subprocess.run(["sgdisk", "-o", "-n1:0:+16M", "-t1:0700", "-n2:0:+8M", "-t2:0700", "-n3:0:+8M", "-t3:0700",
                        disk], check=True, capture_output=True)
    starts = fixture_checks.partition_starts(disk)
    fat, ntfs, exfat = starts[0], starts[1], starts[-1]
    files = {fat: ("FAT16", "/fat.txt"), ntfs: ("NTFS", "/ntfs.txt"), exfat: ("exFat", "/exfat.txt")}
    fat_img, ntfs_img, exfat_img = (os.path.join(work, f"vol-{n}.img") for n in ("fat", "ntfs", "exfat"))
    fixture_checks.fat16_volume(exe, work, fat_img, sizes[0], "FATPART", {"fat.txt": b"first\n" * 100})
    fixture_checks.ntfs_volume(work, ntfs_img, sizes[1], "NTFSPART", {"ntfs.txt": b"second\n" * 100}, ntfs)
    fixture_checks.exfat_volume(work, exfat_img, sizes[2], [("/exfat.txt", b"third\n" * 100)])
    for start, volume in ((fat, fat_img), (ntfs, ntfs_img), (exfat, exfat_img)):
        fixture_checks.put_volume(disk, start, volume)
    return disk, files, starts


def set_mbr_entry(image, at, first=None, count=None, kind=None, status=None):
    """Changes the table entry at byte `at` of the image: its status byte, type, first sector or
    count."""
    with open(image, "r+b") as f:
        for offset, value, fmt in ((0, status, "<B"), (4, kind, "<B"), (8, first, "<I"), (12, count, "<I")):
            if value is not None:
                f.seek(at + offset)
                f.write(struct.pack(fmt, value))


def table_past_end_told(stderr, starts, sectors, where="image"):
    """Whether stderr tells each start as a volume the table names past the image's (the disk's) end:
    the line of detail, and the box's lines in the interface language: its first that the image (the
    disk) ends too early, and one for each start."""
    ok = True
    key = "LostTablePastImageEnd" if where == "image" else "LostTablePastDiskEnd"
    for start in starts:
        detail = f"fsprobe: the partition table names a volume at LBA {start}, past the {where}'s end ({sectors} sectors)"
        boxed = {"fsprobe: \u2022 " + t.replace("%s", str(start), 1).replace("%s", str(sectors), 1)
                 for t in fixture_checks.lang_texts(key)}
        ok = ok and detail in stderr and any(b in stderr.splitlines() for b in boxed)
    # The box opens with the line of a device that ends too early, not with damaged folders.
    head = {"fsprobe: " + t for t in fixture_checks.lang_texts("ParseImageCut" if where == "image" else "ParseDiskCut")}
    lines = stderr.splitlines()
    ok = ok and (not starts or any(h in lines for h in head)) and \
        not any("fsprobe: " + t in lines for t in fixture_checks.lang_texts("ParseStructureBroken"))
    return ok and stderr.count("fsprobe: the partition table names") == len(starts)


def cut_table_cases(exe, work):
    """Tables that name volumes past the image's end, each told; the volumes on the image listed."""
    mbr, mbr_files, mbr_starts = three_volume_disk(exe, work, "dos")
    gpt, gpt_files, gpt_starts = three_volume_disk(exe, work, "gpt")
    fat, ntfs, ext, logical = mbr_starts
    sectors = os.path.getsize(mbr) // SECTOR
    past = sectors + 4096

    def cut_at(lba):
        return lambda img: os.truncate(img, lba * SECTOR)

    cases = [
        # what, source disk and files, damage, the starts told, the starts listed
        ("MBR cut where its extended partition starts", mbr, mbr_files, cut_at(ext), [ext], [fat, ntfs]),
        ("MBR whose first primary starts past the end", mbr, mbr_files,
         lambda img: set_mbr_entry(img, 446, first=past), [past], [ntfs, logical]),
        ("MBR cut where its logical partition starts", mbr, mbr_files, cut_at(logical), [logical], [fat, ntfs]),
        ("GPT cut where its third partition starts", gpt, gpt_files, cut_at(gpt_starts[2]), [gpt_starts[2]],
         gpt_starts[:2]),
        ("MBR with a fourth entry of no sectors past the end", mbr, mbr_files,
         lambda img: set_mbr_entry(img, 446 + 48, first=past, count=0, kind=0x07), [], [fat, ntfs, logical]),
        ("MBR with a fourth entry of text reaching past the end", mbr, mbr_files,
         lambda img: set_mbr_entry(img, 446 + 48, first=struct.unpack("<I", b"ror ")[0],
                                   count=struct.unpack("<I", b"ccur")[0], kind=ord("r"), status=ord("e")),
         [], [fat, ntfs, logical]),
    ]
    for what, source, files, damage, told, listed in cases:
        image = os.path.join(work, "table-damaged.img")
        subprocess.run(["cp", "--sparse=always", source, image], check=True)
        damage(image)
        held = os.path.getsize(image) // SECTOR
        r = fsprobe(exe, "list", image)
        parts = [l for l in r.stdout.splitlines() if l.startswith("# partition")]
        paths = {l.split("\t")[-1] for l in r.stdout.splitlines() if not l.startswith("#")}
        check(r.returncode == (1 if told else 0) and parts == [f"# partition {s} {files[s][0]}" for s in listed] and
              {files[s][1] for s in listed} <= paths, f"{what}: list exit {r.returncode}: {parts} {sorted(paths)} "
              f"{r.stderr}")
        check(table_past_end_told(r.stderr, told, held), f"{what}: list says {r.stderr!r}")
        r = fsprobe(exe, "parts", image, "--min", "1")
        check(r.returncode == (1 if told else 0) and table_past_end_told(r.stderr, told, held),
              f"{what}: parts exit {r.returncode}: {r.stderr!r}")
        if what.startswith("MBR cut where its extended"):
            # The same image as a block device: the disk's end.
            loop = subprocess.run(["losetup", "-f", "-r", "--show", image], capture_output=True, text=True)
            if loop.returncode != 0:
                print(f"{what}: no loop device ({loop.stderr.strip()}); the block device not checked")
                continue
            try:
                r = fsprobe(exe, "list", loop.stdout.strip())
                check(r.returncode == 1 and table_past_end_told(r.stderr, told, held, "disk"),
                      f"{what}, a block device: list exit {r.returncode}: {r.stderr!r}")
            finally:
                subprocess.run(["losetup", "-d", loop.stdout.strip()], capture_output=True)


def entry_type_cases(exe, work):
    """MBR entries whose type or status byte does not name the volume inside (Linux's fdisk leaves
    type 0x83 until the user changes it): list and parts list every volume, exit 0."""
    mbr, files, (fat, ntfs, ext, logical) = three_volume_disk(exe, work, "dos")
    linux = os.path.join(work, "linux-typed.img")
    [start] = fixture_checks.partitioned_disk(linux, "dos", [40 << 20], ["83"])
    vol = os.path.join(work, "linux-fat32.img")
    fixture_checks.fat32_volume(exe, work, vol, 40 << 20, "STICK", {"f32.txt": b"fourth\n" * 100})
    fixture_checks.put_volume(linux, start, vol)
    cases = [
        # what, source disk, its volumes {start: (fs, file)}, damage
        ("a FAT32 primary typed 0x83, as fdisk then mkfs.vfat leave it", linux, {start: ("FAT32", "/f32.txt")},
         None),
        ("the FAT16 primary typed 0x83", mbr, files, lambda img: set_mbr_entry(img, 446, kind=0x83)),
        ("the primaries typed 0x8C and 0xDE", mbr, files,
         lambda img: (set_mbr_entry(img, 446, kind=0x8C), set_mbr_entry(img, 462, kind=0xDE))),
        ("the NTFS primary typed 0x27 with status 0x01", mbr, files,
         lambda img: set_mbr_entry(img, 462, kind=0x27, status=0x01)),
        ("the extended entry's status 0x10", mbr, files, lambda img: set_mbr_entry(img, 478, status=0x10)),
    ]
    for what, source, volumes, damage in cases:
        image = os.path.join(work, "typed.img")
        subprocess.run(["cp", "--sparse=always", source, image], check=True)
        if damage:
            damage(image)
        r = fsprobe(exe, "list", image)
        parts = [l for l in r.stdout.splitlines() if l.startswith("# partition")]
        paths = {l.split("\t")[-1] for l in r.stdout.splitlines() if not l.startswith("#")}
        check(r.returncode == 0 and parts == [f"# partition {s} {fs}" for s, (fs, _) in sorted(volumes.items())] and
              {f for _, f in volumes.values()} <= paths, f"{what}: list exit {r.returncode}: {parts} {r.stderr}")
        r = fsprobe(exe, "parts", image, "--min", "1")
        rows = {(int(l.split("\t")[1]), l.split("\t")[4]) for l in r.stdout.splitlines()[1:]
                if l.split("\t")[3] == "partition"}
        check(r.returncode == 0 and {(s, fs) for s, (fs, _) in volumes.items()} <= rows,
              f"{what}: parts exit {r.returncode}: {r.stdout}{r.stderr}")


# ---- folders past a cut image's end ----

def past_end_told(stderr, where, paths, kind="image"):
    """Whether stderr names each path as a folder that lies past the image's (the disk's) end: the
    line of detail after `where` ("FAT32 volume at LBA 0: "), and the box's line in the interface
    language, under the box's first line of a device that ends too early; and names no folder as
    damaged."""
    lines = stderr.splitlines()
    past = fixture_checks.lang_texts("LostPastImageEnd" if kind == "image" else "LostPastDiskEnd")
    ok = any("fsprobe: " + t in lines for t in
             fixture_checks.lang_texts("ParseImageCut" if kind == "image" else "ParseDiskCut"))
    for path in paths:
        boxed = {f"fsprobe: \u2022 {f.replace('%s', path, 1)}: {t}"
                 for f, t in zip(fixture_checks.lang_texts("ParseLostFolder"), past)}
        ok = ok and f"fsprobe: {where}folder {path}: it lies past the {kind}'s end; what it held is missing" in lines \
            and any(b in lines for b in boxed)
    return ok and "holds no folder entries" not in stderr and "could not be read" not in stderr


def late_folders_steps(early):
    """A file of `early` bytes, then two folders with files (five live, one deleted) written after
    it: /Late photos and /Work files, as a user fills a stick."""
    data = lambda seed, n: random.Random(seed).randbytes(n)
    return [("/first.bin", b"written first\n" * (early // 14)),
            ("/Late photos", None), ("/Late photos/beach.jpg", data(81, 30000)),
            ("/Late photos/dune.jpg", data(82, 20000)), ("/Late photos/gone.jpg", data(83, 5000)),
            ("/Late photos/gone.jpg", fixture_checks.REMOVE),
            ("/Work files", None), ("/Work files/plan.txt", b"plan\n" * 900), ("/Work files/notes.txt", b"n\n" * 70),
            ("/Work files/sum.bin", data(84, 9000))]


def fat_late_volume(work, image, size, steps):
    """The steps of late_folders_steps on a FAT32 volume (mkfs.vfat -F 32) written by mtools in order."""
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.vfat", "-F", "32", image], check=True, capture_output=True)
    src = os.path.join(work, "late-src")
    for path, data in steps:
        target = "::" + path
        if data is None:
            subprocess.run(["mmd", "-i", image, target], check=True, capture_output=True, env=MTOOLS_ENV)
        elif data is fixture_checks.REMOVE:
            subprocess.run(["mdel", "-i", image, target], check=True, capture_output=True, env=MTOOLS_ENV)
        else:
            with open(src, "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-i", image, src, target], check=True, capture_output=True, env=MTOOLS_ENV)


def ntfs_late_volume(work, image, size, steps):
    """The same on an NTFS volume (mkntfs, a quick format) written through ntfs-3g."""
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", image], check=True, capture_output=True)
    mnt = tempfile.mkdtemp(dir=work)
    subprocess.run(["ntfs-3g", image, mnt], check=True, capture_output=True)
    try:
        for path, data in steps:
            target = os.path.join(mnt, path.lstrip("/"))
            if data is None:
                os.mkdir(target)
            elif data is fixture_checks.REMOVE:
                os.remove(target)
            else:
                with open(target, "wb") as f:
                    f.write(data)
            os.sync()
    finally:
        subprocess.run(["umount", mnt], capture_output=True)
        os.rmdir(mnt)


def cut_folder_cases(exe, work):
    """Volumes whose last folders lie past the image's end, each cut as a copy that ended early:
    a FAT32 volume (40 MiB) cut inside the file written before them; an MBR disk (sfdisk) of a
    FAT32 and an exFAT partition cut inside the exFAT's first file; an NTFS volume cut inside its
    $MFT, after the records of the files written before them. Each folder is
    named by its path as lying past the image's end, by list (exit 1) and model, and every file
    before the cut is listed."""
    steps = late_folders_steps(20 << 20)
    late = ["/Late photos", "/Work files"]
    fat = os.path.join(work, "late-fat32.img")
    fat_late_volume(work, fat, 40 << 20, steps)

    disk = os.path.join(work, "late-mbr.img")
    starts = fixture_checks.partitioned_disk(disk, "dos", (40 << 20, 64 << 20), ("c", "7"))
    vol = os.path.join(work, "late-vol.img")
    fixture_checks.fat32_volume(exe, work, vol, 40 << 20, "FIRST", {"kept.txt": b"on the first volume\n" * 50})
    fixture_checks.put_volume(disk, starts[0], vol)
    fixture_checks.exfat_volume(work, vol, 64 << 20, steps)
    fixture_checks.put_volume(disk, starts[1], vol)

    # Under NTFS in a folder of few entries, whose index stays in its own
    # record (the root's index blocks lie past any cut inside $MFT): its
    # index names the records lost.
    ntfs = os.path.join(work, "late-ntfs.img")
    ntfs_late_volume(work, ntfs, 16 << 20, [("/Photos", None), ("/Photos/first.bin", b"written first\n" * 100)] +
                     [("/Photos" + path, data) for path, data in steps[1:]])
    boot = open(ntfs, "rb").read(SECTOR)
    mft = struct.unpack_from("<Q", boot, 0x30)[0] * boot[13]
    folder_record = int(subprocess.run(["ifind", "-n", "Photos/Late photos", ntfs], capture_output=True, text=True,
                                       check=True).stdout.split("-")[0])
    # The MFT's records are 1,024 bytes: the cut keeps every record before the folder's.
    ntfs_cut = (mft + 2 * folder_record) * SECTOR

    cases = [
        # what, image, where the cut falls (bytes), the line's lead, the files before the cut, the folders past it
        ("FAT32 cut inside its first file", fat, 12 << 20, "FAT32 volume at LBA 0: ", ["/first.bin"], late),
        ("an MBR disk of FAT32 and exFAT cut inside the exFAT's first file", disk, (starts[1] * SECTOR) + (12 << 20),
         f"exFAT volume at LBA {starts[1]}: ", ["/kept.txt", "/first.bin"], late),
        ("NTFS cut inside its $MFT", ntfs, ntfs_cut, "NTFS volume at LBA 0: ", ["/Photos/first.bin"],
         ["/Photos" + path for path in late]),
    ]
    for what, source, cut, where, kept, late in cases:
        image = os.path.join(work, "late-cut.img")
        subprocess.run(["cp", "--sparse=always", source, image], check=True)
        os.truncate(image, cut)
        r = fsprobe(exe, "list", image)
        listed = {l.split("\t")[-1] for l in r.stdout.splitlines() if not l.startswith("#")}
        check(r.returncode == 1 and set(kept) <= listed and past_end_told(r.stderr, where, late),
              f"{what}: list exit {r.returncode}, listed {sorted(listed)}: {r.stderr!r}")
        r = fsprobe(exe, "model", image, "--view", "path")
        check(r.returncode == 1 and past_end_told(r.stderr, where, late),
              f"{what}: model exit {r.returncode}: {r.stderr!r}")


# ---- FAT32 ----

def fat32_cases(exe, work):
    """A FAT32 volume (512-byte clusters) with 73 files and SUB/ in its root (five clusters) and
    28 files in SUB/ (two clusters), patched four ways."""
    image = os.path.join(work, "fat32.img")
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", "-S", "512", "-n", "LOOPS", image], check=True,
                   capture_output=True)
    src = os.path.join(work, "fat32-files")
    os.mkdir(src)
    root = []
    for i in range(1, 74):
        root.append(os.path.join(src, f"F{i:02}.TXT"))
        open(root[-1], "w").write(f"file {i}\n")
    subprocess.run(["mcopy", "-i", image] + root + ["::"], check=True, capture_output=True, env=MTOOLS_ENV)
    subprocess.run(["mmd", "-i", image, "::SUB"], check=True, capture_output=True, env=MTOOLS_ENV)
    sub = []
    for i in range(1, 29):
        sub.append(os.path.join(src, f"S{i:02}.TXT"))
        open(sub[-1], "w").write(f"sub {i}\n")
    subprocess.run(["mcopy", "-i", image] + sub + ["::SUB/"], check=True, capture_output=True, env=MTOOLS_ENV)

    def listed(path):
        r = fsprobe(exe, "list", path)
        return r.returncode, {l.split("\t")[-1] for l in r.stdout.splitlines()[1:]}

    _, whole = listed(image)
    check(len(whole) == 1 + 73 + 1 + 28, f"FAT32: {len(whole)} nodes listed")
    img = bytes(open(image, "rb").read())
    reserved, nfats = struct.unpack_from("<HB", img, 14)
    fatsz = struct.unpack_from("<I", img, 36)[0]
    root_cluster = struct.unpack_from("<I", img, 44)[0]
    data = (reserved + nfats * fatsz) * SECTOR

    def entry(c):
        return struct.unpack_from("<I", img, reserved * SECTOR + 4 * c)[0] & 0x0FFFFFFF

    def chain(c):
        out = []
        while 2 <= c < 0x0FFFFFF8 and len(out) < 100:
            out.append(c)
            c = entry(c)
        return out

    def offset_of(name11):
        at = img.find(name11, data)
        while at % 32:
            at = img.find(name11, at + 1)
        return at

    root_chain = chain(root_cluster)
    sub_at = offset_of(b"SUB        ")
    sub_chain = chain(struct.unpack_from("<H", img, sub_at + 20)[0] << 16 | struct.unpack_from("<H", img, sub_at + 26)[0])
    check(len(root_chain) == 5 and len(sub_chain) == 2, f"FAT32: root {root_chain}, SUB {sub_chain}")

    def patched(fat=None, zero_entry=None):
        b = bytearray(img)
        for cluster, value in (fat or {}).items():
            for k in range(nfats):
                struct.pack_into("<I", b, (reserved + k * fatsz) * SECTOR + 4 * cluster, value)
        if zero_entry:
            at = offset_of(zero_entry)
            struct.pack_into("<H", b, at + 20, 0)
            struct.pack_into("<H", b, at + 26, 0)
        path = os.path.join(work, "patched.img")
        open(path, "wb").write(b)
        return path

    # Each loop keeps the clusters up to the repeat: 16 entries a cluster, the label first.
    per_cluster = 16
    kept_root = lambda clusters: {p for p in whole if p.startswith("/F") and int(p[2:4]) <= clusters * per_cluster - 1}
    cases = [
        ("root chain loops back to its start", {root_chain[-1]: root_chain[0]}, None, whole),
        ("root chain loops onto itself", {root_chain[-1]: root_chain[-1]}, None, whole),
        ("root chain loops in its middle", {root_chain[2]: root_chain[1]}, None, kept_root(3)),
        ("root chain runs on into SUB's first cluster", {root_chain[-1]: sub_chain[0]}, None, whole),
        ("a file in SUB's first sector with start cluster 0", None, b"S01     TXT", whole),
    ]
    for what, fat, zero, expected in cases:
        code, got = listed(patched(fat, zero))
        check(code == 0 and expected <= got, f"FAT32, {what}: exit {code}, missing {sorted(expected - got)[:5]}")


# ---- a picture too big to show ----

def huge_png(width, height):
    """A valid PNG of width x height black pixels; its rows compress to almost nothing."""
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    packer = zlib.compressobj(9)
    row = bytes(1 + 3 * width)
    pixels = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def huge_picture_case(exe, work):
    image = os.path.join(work, "huge-png.img")
    fixture_checks.fat16_volume(exe, work, image, 16 << 20, "HUGE", {"huge.png": huge_png(30000, 30000)})
    node = next(l.split("\t")[0] for l in fsprobe(exe, "list", image).stdout.splitlines() if l.endswith("/huge.png"))
    thumb = os.path.join(work, "huge.jpg")
    line = [exe, "thumb", image, "--node", node, "--out", thumb]
    tag = "a PNG of 30,000 x 30,000 pixels"
    r = subprocess.run(line, capture_output=True, text=True, timeout=300)
    check(r.returncode == 0 and r.stdout == "1\t0\t0\n" and not os.path.exists(thumb),
          f"{tag}: thumb exit {r.returncode}: {r.stdout!r} {r.stderr[-300:]}")
    if shutil.which("valgrind"):
        r = subprocess.run(["valgrind", "-q", "--error-exitcode=99"] + line, capture_output=True, text=True,
                           timeout=600)
        check(r.returncode == 0, f"{tag}: thumb under valgrind exit {r.returncode}: {r.stderr[:1500]}")


# ---- inputs no command can use ----

def command_lines(path, work):
    """Every command that reads an image (or a scan-state file), on path."""
    out = os.path.join(work, "bad-out")
    return {
        "list": ["list", path],
        "cat": ["cat", path, "--node", "2", "--out", os.path.join(work, "bad-cat")],
        "recover": ["recover", path, "--out", out],
        "parts": ["parts", path],
        "model": ["model", path, "--view", "path"],
        "carve": ["carve", path],
        "validate": ["validate", path, "--lba", "0"],
        "video": ["video", path],
        "load": ["load", path],
    }


def as_nobody():
    """The prefix that runs a command as nobody, when this runs as root (root reads a mode-000 file)."""
    if os.geteuid() != 0:
        return []
    runuser = shutil.which("setpriv")
    return [runuser, "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if runuser else None


def bad_input_cases(exe, work, volume):
    bad = os.path.join(work, "bad")
    os.mkdir(bad)
    os.chmod(bad, 0o755)  # nobody must reach the mode-000 file to be refused by it
    empty, one, locked = (os.path.join(bad, n) for n in ("empty.img", "one-byte.img", "locked.img"))
    open(empty, "wb").close()
    open(one, "wb").write(b"\xeb")
    shutil.copyfile(volume, locked)
    os.chmod(locked, 0)
    cases = [
        ("missing", os.path.join(bad, "missing.img"), "No such file or directory", []),
        ("a folder", bad, "Is a directory", []),
        ("/dev/null", "/dev/null", "empty", []),
        ("0 bytes", empty, "empty", []),
        ("1 byte", one, "shorter than one 512-byte sector", []),
    ]
    prefix = as_nobody()
    if check(prefix is not None, "bad input: no setpriv to read a mode-000 file as nobody"):
        cases.append(("mode 000", locked, "Permission denied", prefix))
    for what, path, reason, run_as in cases:
        for command, line in command_lines(path, bad).items():
            if command == "load" and reason.startswith(("empty", "shorter")):
                reason_here = "refused"  # a scan-state file too short to be one
            else:
                reason_here = reason
            r = subprocess.run(run_as + [exe] + line, capture_output=True, text=True, timeout=120)
            check(r.returncode != 0 and path in r.stderr and reason_here in r.stderr,
                  f"bad input {what}, {command}: exit {r.returncode}, said {r.stderr.strip()!r}")
            check("Sanitizer" not in r.stderr, f"bad input {what}, {command}: {r.stderr}")

    # Lengths that are no multiple of 512: a partial sector past the volume,
    # and the volume's last sector cut short; the results are the whole image's.
    for what, delta in (("300 bytes past the last sector", 300), ("its last sector cut by 212 bytes", -212)):
        odd = os.path.join(work, "odd.img")
        shutil.copyfile(volume, odd)
        os.truncate(odd, os.path.getsize(volume) + delta)
        for command in ("list", "parts", "model"):
            line = command_lines(odd, work)[command]
            sound = fsprobe(exe, command, volume, *line[2:])
            r = fsprobe(exe, *line)
            check((command == "parts" or r.returncode == 0) and r.returncode == sound.returncode and
                  r.stdout.replace(odd, volume) == sound.stdout and "cut" not in r.stderr,
                  f"odd length, {what}, {command}: exit {r.returncode}, {r.stderr.strip()!r}")
        out = os.path.join(work, "odd-out")
        r = fsprobe(exe, "recover", odd, "--out", out)
        check(r.returncode == 0 and "failed" not in r.stdout, f"odd length, {what}, recover: exit {r.returncode}: "
              f"{r.stdout}{r.stderr}")
        shutil.rmtree(out, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.vfat", "mcopy", "ifind", "icat", "mkntfs", "ntfscp", "sfdisk", "sgdisk",
                                         "mkfs.exfat", "mount.exfat-fuse", "losetup", "mmd", "mdel", "ntfs-3g"))
    if skip:
        print(skip, file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as work:
        volume = []
        fixture_checks.run_steps([lambda: ntfs_cases(a.fsprobe, a.fixtures, work),
                                  lambda: ntfs_record_cases(a.fsprobe, work),
                                  lambda: ntfs_folder_record_cases(a.fsprobe, a.fixtures, work),
                                  lambda: initialized_size_case(a.fsprobe, work),
                                  lambda: short_header_case(a.fsprobe, work),
                                  lambda: volume.append(fat16_cases(a.fsprobe, work)),
                                  lambda: mbr_loop_case(a.fsprobe, work, volume[0]),
                                  lambda: cut_disk_cases(a.fsprobe, work),
                                  lambda: cut_table_cases(a.fsprobe, work),
                                  lambda: entry_type_cases(a.fsprobe, work),
                                  lambda: cut_folder_cases(a.fsprobe, work),
                                  lambda: bad_input_cases(a.fsprobe, work, volume[0]),
                                  lambda: fat32_cases(a.fsprobe, work),
                                  lambda: huge_picture_case(a.fsprobe, work)], check)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
