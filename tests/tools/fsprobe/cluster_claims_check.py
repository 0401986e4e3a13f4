#!/usr/bin/env python3
"""fsprobe on volumes where one file's clusters are another's too, or where a
file's data holds none of its content: the bytes read there may belong to
the other file, or stand in for bytes kept elsewhere, so the file is not
counted whole (cat and
recover exit 1 and name it, and thumb marks it as the views do before any
read of it), while every other file stays whole, unmarked and
byte-exact. Each volume is made by the tools' defaults, then written by the
file system's own driver or changed in one entry:

- exFAT (mkfs.exfat, exfat-fuse): OLD.BIN deleted and SUB/NEW.BIN written
  over its clusters; B.BIN's first cluster set to A.BIN's (its set's
  checksum made anew, as a system wrote it). OLD.BIN, A.BIN and B.BIN are
  not whole. The same volume with its allocation bitmap's
  first sector unreadable: `list` says so and exits 1, and the files are
  still told apart by what the live files claim; with SUB's first sector
  unreadable as well, OLD.BIN, whose clusters SUB/NEW.BIN took, is still
  not whole, marked for the bitmap that could not be read;
- NTFS (mkntfs, ntfs-3g): OLD.BIN deleted and NEW.BIN written over its
  clusters once the volume is full; INMFT.BIN's run pointed at $MFT's first
  cluster and INDIR.BIN's at the root folder's index block. OLD.BIN,
  INMFT.BIN, $MFT and INDIR.BIN are not whole;
- NTFS with a fragmented file: its second run's offset one bit off, into free clusters, is
  not whole; one cleared $Bitmap bit calls no file damaged;
- NTFS with $Bitmap's first sector and a live file's FILE record
  unreadable: the deleted files where the rest of the bitmap says free are
  whole, the one under the lost sector is not; a folder's index run length
  one bit off calls none of its files damaged;
- NTFS (mkntfs, ntfs-3g) with files compressed by Windows, cloud files
  not downloaded, and deduplicated or placeholder files whose data holds no
  cluster, by their reparse points: not whole, beside a plain sparse file,
  a downloaded cloud file and a tagged file over its own data that are;
- FAT16 and FAT32 (mkfs.vfat, mtools): B.BIN's first cluster set to A.BIN's:
  both are not whole;
- a FAT32 camera card filled to its last clusters (mkfs.vfat, mtools, photos
  made by ImageMagick): HOLE.BIN deleted and NEW.JPG written into its hole,
  on at the card's end. A photo carved from NEW.JPG's first piece would run
  on into P2.JPG's clusters: it is left out as the live NEW.JPG's copy;
  the carved copy of P1.JPG is whole and byte-exact, nothing is named;
- deleted files that claim one cluster (FAT32, mkfs.vfat, mtools): B.BIN's
  start set to A.BIN's, both deleted and of one size, as a cleared high word
  puts it: neither is whole; OTHER.BIN deleted, then NEWER.BIN written over
  its clusters and deleted, its last sector filled exactly: NEWER.BIN is
  whole, OTHER.BIN is not;
- a FAT32 card of more than 65,536 clusters (mkfs.vfat, mtools, photos made
  by ImageMagick): A.JPG (about 20,000 bytes) and BB.JPG deleted, their
  entries' high words cleared as Windows clears them, A.JPG's clusters
  written over with text; at its low-word start a photo of about 1,000
  bytes and the zeros after it. A.JPG is not whole (its check finds that
  photo's end well before its last cluster: no proof of its start); BB.JPG,
  found at its place by its bytes, and PAD.BIN are whole.

Usage: cluster_claims_check.py --fsprobe FSPROBE --faultyfs SERVER.
Exit 77 without the tools, root, loop devices or /dev/fuse."""
import argparse, contextlib, os, shutil, struct, subprocess, sys, tempfile, zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
ENV = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1")
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


content = fixture_checks.content


def run(exe, *args):
    return subprocess.run([exe] + [str(a) for a in args], capture_output=True, text=True, timeout=600, env=ENV)


def listing(fsprobe, image):
    """path -> (node id, kind, start LBA), and the run."""
    r = run(fsprobe, "list", image)
    nodes = {}
    for line in r.stdout.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 8:
            nodes[cols[7]] = (int(cols[0]), cols[2], int(cols[4]))
    return nodes, r


def patch(image, edits):
    with open(image, "r+b") as f:
        for offset, data in edits:
            f.seek(offset)
            f.write(data)


def read_at(image, offset, size):
    with open(image, "rb") as f:
        f.seek(offset)
        return f.read(size)


# ---- the volumes ----

def make_exfat(work):
    """8 MiB exFAT: SUB/, OLD.BIN (deleted), KEEP.BIN, A.BIN, B.BIN, C.BIN,
    then SUB/NEW.BIN, which takes OLD.BIN's freed clusters."""
    image = os.path.join(work, "exfat.img")
    files = (("OLD.BIN", 9000), ("KEEP.BIN", 5000), ("A.BIN", 8192), ("B.BIN", 12288), ("C.BIN", 4000))
    steps = [("SUB", None)] + [(name, content(name, size)) for name, size in files]
    steps += [("OLD.BIN", fixture_checks.REMOVE), ("SUB/NEW.BIN", content("NEW.BIN", 20000))]
    fixture_checks.exfat_volume(work, image, 8 << 20, steps)
    return image


def exfat_root(image):
    """Byte offset and length of the root folder's first cluster."""
    boot = read_at(image, 0, SECTOR)
    heap, root = struct.unpack_from("<I", boot, 0x58)[0], struct.unpack_from("<I", boot, 0x60)[0]
    spc = 1 << boot[0x6D]
    return (heap + (root - 2) * spc) * SECTOR, spc * SECTOR


def exfat_stream_entry(image, name):
    """Byte offset of the stream entry of the live file `name` in the root."""
    start, size = exfat_root(image)
    root = read_at(image, start, size)
    at = root.find(b"\xc1\x00" + name.encode("utf-16-le"))
    if at < 64 or at % 32 or root[at - 32] != 0xC0:
        raise RuntimeError(f"no live entry set of {name} in the root")
    return start + at - 32


def exfat_set_checksum(image, at, edits):
    """The checksum of the entry set whose file entry lies at `at`, with `edits` made."""
    entries = bytearray(read_at(image, at, 32 * 19))
    for offset, data in edits:
        if 0 <= offset - at < len(entries):
            entries[offset - at:offset - at + len(data)] = data
    total = 0
    for i in range(32 * (entries[1] + 1)):
        if i not in (2, 3):
            total = (((total & 1) << 15) + (total >> 1) + entries[i]) & 0xFFFF
    return struct.pack("<H", total)


def exfat_bitmap_lba(image):
    start, size = exfat_root(image)
    root = read_at(image, start, size)
    boot = read_at(image, 0, SECTOR)
    heap, spc = struct.unpack_from("<I", boot, 0x58)[0], 1 << boot[0x6D]
    for slot in range(0, len(root), 32):
        if root[slot] == 0x81:
            return heap + (struct.unpack_from("<I", root, slot + 20)[0] - 2) * spc
    raise RuntimeError("no bitmap entry in the root")


@contextlib.contextmanager
def mounted_ntfs(work, name, size=16 << 20, options=()):
    """A new NTFS of `size` bytes in WORK/NAME as mkntfs makes it, mounted by ntfs-3g (with
    `options`) while the block runs: (image, mount point)."""
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", image], check=True, capture_output=True)
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    subprocess.run(["ntfs-3g", *options, image, mnt], check=True, capture_output=True)
    try:
        yield image, mnt
    finally:
        subprocess.run(["umount", mnt], capture_output=True)


def make_ntfs(work):
    """16 MiB NTFS: KEEP.BIN, OLD.BIN, INMFT.BIN, INDIR.BIN, an empty
    NEW.BIN, FILL.BIN over all the space left; then OLD.BIN deleted and
    NEW.BIN written, into the only free clusters: OLD.BIN's."""
    with mounted_ntfs(work, "ntfs.img") as (image, mnt):
        for name, size in (("KEEP.BIN", 5000), ("OLD.BIN", 9000), ("INMFT.BIN", 9000), ("INDIR.BIN", 4000),
                           ("NEW.BIN", 0)):
            with open(os.path.join(mnt, name), "wb") as f:
                f.write(content(name, size))
        with open(os.path.join(mnt, "FILL.BIN"), "wb") as f:
            try:
                while True:
                    f.write(bytes(65536))
                    f.flush()
            except OSError:
                pass
        os.sync()
        os.remove(os.path.join(mnt, "OLD.BIN"))
        os.sync()
        with open(os.path.join(mnt, "NEW.BIN"), "wb") as f:
            f.write(content("NEW.BIN", 9000))
        os.sync()
    return image


class Ntfs:
    def __init__(self, image):
        self.image = image
        boot = read_at(image, 0, SECTOR)
        self.cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
        self.mft_lcn = struct.unpack_from("<Q", boot, 0x30)[0]

    def record_offset(self, number):
        return self.mft_lcn * self.cluster + number * 1024

    def attribute(self, number, attr_type):
        """(offset in the image of the attribute's mapping pairs, their length) of a non-resident attribute."""
        base = self.record_offset(number)
        rec = read_at(self.image, base, 1024)
        off = struct.unpack_from("<H", rec, 0x14)[0]
        while off + 16 <= 1024:
            t, length = struct.unpack_from("<II", rec, off)
            if t == 0xFFFFFFFF or length == 0:
                break
            if t == attr_type and rec[off + 8]:
                runs = struct.unpack_from("<H", rec, off + 0x20)[0]
                return base + off + runs, length - runs
            off += length
        raise RuntimeError(f"record {number} has no non-resident attribute {attr_type:#x}")

    def first_lcn(self, number, attr_type):
        at, _ = self.attribute(number, attr_type)
        pairs = read_at(self.image, at, 17)
        lb, ob = pairs[0] & 15, pairs[0] >> 4
        return int.from_bytes(pairs[1 + lb:1 + lb + ob], "little", signed=True)

    def point_data_at(self, number, size, lcn):
        """The record's $DATA of `size` bytes made one run at `lcn` (as a run header changed by one
        byte would put it), the record's update sequence left alone."""
        at, room = self.attribute(number, 0x80)
        clusters = -(-size // self.cluster)
        pairs = bytes([0x21, clusters]) + lcn.to_bytes(2, "little", signed=True) + b"\0"
        if room < len(pairs) or lcn >= 1 << 15:
            raise RuntimeError(f"record {number}: the run list has no room for the change")
        inside = (at - self.record_offset(number)) % SECTOR
        if inside + len(pairs) > SECTOR - 2:
            raise RuntimeError(f"record {number}: the run list crosses a sector's update sequence")
        patch(self.image, [(at, pairs)])


def make_fat(fsprobe, work, name, maker):
    """A FAT volume of A.BIN, B.BIN, C.BIN with B.BIN's first cluster set to A.BIN's."""
    image = os.path.join(work, name + ".img")
    # B.BIN no longer than A.BIN: its new chain covers its size, as A.BIN's does.
    files = {"A.BIN": content("A.BIN", 9000), "B.BIN": content("B.BIN", 6000), "C.BIN": content("C.BIN", 3000)}
    maker(fsprobe, work, image, 64 << 20 if name == "FAT32" else 16 << 20, "CLAIMS", files)
    with open(image, "rb") as f:
        data = f.read(4 << 20)
    a, b = data.find(b"A       BIN\x20"), data.find(b"B       BIN\x20")
    if a < 0 or b < 0:
        raise RuntimeError(f"{name}: the entries of A.BIN and B.BIN are not found")
    patch(image, [(b + 20, data[a + 20:a + 22]), (b + 26, data[a + 26:a + 28])])
    return image, files


# ---- the checks ----

def cat(fsprobe, image, node, work):
    out = os.path.join(work, "cat.bin")
    if os.path.exists(out):
        os.remove(out)
    r = run(fsprobe, "cat", image, "--node", node, "--out", out)
    return r, open(out, "rb").read() if os.path.exists(out) else b""


def check_volume(a, work, what, image, want, not_whole, also_not_whole=(), lost=False, why=None):
    """`cat` of each listed path in want (path -> bytes) and `recover` of the volume: the files
    of not_whole are written but not whole (exit 1, named), the others whole and byte-exact;
    also_not_whole names files of the volume whose bytes the check does not know. `thumb` marks
    the files of not_whole as the views mark them, and no other: as sharing clusters, or for the
    reason (a language key) `why` gives for the path. With `lost` the parse lost something: every
    command exits 1, saying so."""
    nodes, r = listing(a.fsprobe, image)
    for path, data in want.items():
        if not check(path in nodes, f"{what}: {path} is not listed: {sorted(nodes)}"):
            continue
        rc, got = cat(a.fsprobe, image, nodes[path][0], work)
        if path in not_whole:
            check(rc.returncode == 1 and "not whole" in rc.stderr and len(got) == len(data),
                  f"{what}: cat {path} exit {rc.returncode}, {len(got)} bytes: {rc.stderr.strip()}")
        else:
            check(rc.returncode == (1 if lost else 0) and "not whole" not in rc.stderr and got == data,
                  f"{what}: cat {path} exit {rc.returncode}, byte-exact {got == data}: {rc.stderr.strip()}")
    # The views mark the same files before any read of them (thumb reads
    # no .BIN: its type has no content check), saying why.
    listed = [p for p in want if p in nodes]
    marks, r = fixture_checks.thumb_marks(a.fsprobe, image, [nodes[p][0] for p in listed], work, ENV)
    for path in listed:
        got = marks[str(nodes[path][0])]
        texts = fixture_checks.lang_texts((why or {}).get(path, "FileClustersShared"))
        check(len(got) == 1 and got[0] in texts if path in not_whole else got == [],
              f"{what}: thumb {path} marks it {got} (exit {r.returncode}: {r.stderr.strip()})")
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", image, "--out", out)
    named = {line.split("fsprobe: ", 1)[1].rsplit(" is not whole", 1)[0].rsplit("/", 1)[-1]
             for line in r.stderr.splitlines() if line.endswith(" is not whole")}
    expected = {p.rsplit("/", 1)[-1] for p in list(not_whole) + list(also_not_whole)}
    check(r.returncode == (1 if expected or lost else 0) and named == expected,
          f"{what}: recover exit {r.returncode}, names {sorted(named)} not whole, not {sorted(expected)}")
    got = fixture_checks.files_below(out)
    for path, data in want.items():
        name = path.rsplit("/", 1)[-1]
        if path not in not_whole:
            check(got.get(name) == data, f"{what}: recover: {name} is not byte-exact")
        else:
            check(name in got, f"{what}: recover did not write {name}")


def exfat_cases(a, work):
    image = make_exfat(work)
    nodes, r = listing(a.fsprobe, image)
    if not check(r.returncode == 0 and nodes.get("/OLD.BIN", (0, "", -1))[1:] ==
                 ("deleted-file", nodes.get("/SUB/NEW.BIN", (0, "", -2))[2]),
                 f"exFAT: SUB/NEW.BIN was not written over OLD.BIN: {nodes} {r.stderr}"):
        return
    a_entry, b_entry = exfat_stream_entry(image, "A.BIN"), exfat_stream_entry(image, "B.BIN")
    # As a system wrote it (a cross-linked volume): the set's checksum made anew. A set whose
    # checksum fails is damaged, and claims nothing against a sound one.
    edits = [(b_entry + 20, read_at(image, a_entry + 20, 4))]
    patch(image, edits + [(b_entry - 30, exfat_set_checksum(image, b_entry - 32, edits))])
    new = content("NEW.BIN", 20000)
    want = {"/OLD.BIN": new[:9000], "/KEEP.BIN": content("KEEP.BIN", 5000), "/A.BIN": content("A.BIN", 8192),
            "/B.BIN": b"?" * 12288, "/C.BIN": content("C.BIN", 4000), "/SUB/NEW.BIN": new}
    not_whole = {"/OLD.BIN", "/A.BIN", "/B.BIN"}
    check_volume(a, work, "exFAT", image, want, not_whole)
    # The bitmap unreadable: told, and the live files' claims still tell OLD.BIN apart.
    with fixture_checks.FaultyImage(a.faultyfs, image, work, [exfat_bitmap_lba(image)]) as served:
        _, r = listing(a.fsprobe, served)
        check(r.returncode == 1 and "allocation bitmap" in r.stderr and "could not be read" in r.stderr,
              f"exFAT, bitmap unreadable: list exit {r.returncode}: {r.stderr.strip()}")
        check_volume(a, work, "exFAT, bitmap unreadable", served, want, not_whole, lost=True)
    # And SUB's first sector too: no live claim holds OLD.BIN's clusters now, yet
    # SUB/NEW.BIN, lost with SUB, does.
    with fixture_checks.FaultyImage(a.faultyfs, image, work, [exfat_bitmap_lba(image), nodes["/SUB"][2]]) as served:
        _, r = listing(a.fsprobe, served)
        check(r.returncode == 1 and "folder /SUB" in r.stderr, f"exFAT, bitmap and SUB unreadable: list exit "
              f"{r.returncode}: {r.stderr.strip()}")
        lost_sub = {path: data for path, data in want.items() if not path.startswith("/SUB/")}
        check_volume(a, work, "exFAT, bitmap and SUB unreadable", served, lost_sub, not_whole, lost=True,
                     why={"/OLD.BIN": "FileBitmapUnread"})


def exfat_bitmap_cases(a, work):
    """A live file whose clusters the allocation bitmap calls free: on a volume cleanly unmounted,
    its entry points where it should not (one bit of MOVED.BIN's first cluster flipped, into
    free clusters, its set's checksum now failing): not whole, marked as a damaged record; with
    the checksum made anew (as a system wrote it), marked for the bitmap. A volume whose boot
    sector says it was not
    cleanly unmounted may have a bitmap behind its entries (KEEP.BIN's bits cleared): no alarm
    there, one there is when the volume says it was unmounted cleanly. One bit of the bitmap
    cleared is the bitmap's flaw, no alarm: ONE.BIN's only cluster, between clusters in use, or
    one of MOVED.BIN's."""
    image = os.path.join(work, "exfat-moved.img")
    one, keep, moved = content("ONE.BIN", 3000), content("KEEP.BIN", 5000), content("MOVED.BIN", 50000)
    fixture_checks.exfat_volume(work, image, 8 << 20, [("ONE.BIN", one), ("KEEP.BIN", keep), ("MOVED.BIN", moved)])
    check(read_at(image, 106, 2) == b"\0\0", f"exFAT: the tools left VolumeFlags {read_at(image, 106, 2).hex()}")
    spc = 1 << read_at(image, 0, SECTOR)[0x6D]
    keep_entry, moved_entry = exfat_stream_entry(image, "KEEP.BIN"), exfat_stream_entry(image, "MOVED.BIN")
    first = struct.unpack_from("<I", read_at(image, moved_entry + 20, 4))[0]
    keep_first = struct.unpack_from("<I", read_at(image, keep_entry + 20, 4))[0]
    bitmap = exfat_bitmap_lba(image) * SECTOR
    # KEEP.BIN's 5000 bytes in clusters of at least 4 KiB: at most two bits, in one byte or two.
    keep_bits = [keep_first - 2 + i for i in range(-(-5000 // (spc * SECTOR)))]
    cleared = {bitmap + b // 8: read_at(image, bitmap + b // 8, 1)[0] for b in keep_bits}
    for b in keep_bits:
        cleared[bitmap + b // 8] &= ~(1 << (b % 8))
    keep_free = [(at, bytes([v])) for at, v in cleared.items()]
    flags = lambda v: [(106, struct.pack("<H", v)), (106 + 12 * SECTOR, struct.pack("<H", v))]
    moved_off = [(moved_entry + 20, struct.pack("<I", first ^ 0x200))]

    def bit_cleared(cluster):
        at = bitmap + (cluster - 2) // 8
        return [(at, bytes([read_at(image, at, 1)[0] & ~(1 << ((cluster - 2) % 8))]))]
    one_first = struct.unpack_from("<I", read_at(image, exfat_stream_entry(image, "ONE.BIN") + 20, 4))[0]
    whole = {"/ONE.BIN": one, "/KEEP.BIN": keep, "/MOVED.BIN": moved}
    # (what, the edits, the files and their bytes, the files not whole, why they are marked)
    for what, edits, want, not_whole, why in (
            ("MOVED.BIN's first cluster one bit off, into free clusters", moved_off,
             dict(whole, **{"/MOVED.BIN": bytes(50000)}), {"/MOVED.BIN"}, "FileRecordDamaged"),
            ("MOVED.BIN's first cluster one bit off, into free clusters, its set's checksum made anew",
             moved_off + [(moved_entry - 30, exfat_set_checksum(image, moved_entry - 32, moved_off))],
             dict(whole, **{"/MOVED.BIN": bytes(50000)}), {"/MOVED.BIN"}, "FileClustersFree"),
            ("KEEP.BIN's bits clear in the bitmap of a volume not cleanly unmounted", keep_free + flags(2),
             whole, set(), "FileClustersFree"),
            ("KEEP.BIN's bits clear in the bitmap of a volume cleanly unmounted", keep_free, whole, {"/KEEP.BIN"},
             "FileClustersFree"),
            ("ONE.BIN's only bit clear in the bitmap", bit_cleared(one_first), whole, set(), "FileClustersFree"),
            ("one of MOVED.BIN's bits clear in the bitmap", bit_cleared(first + 5), whole, set(),
             "FileClustersFree")):
        damaged = os.path.join(work, "exfat-moved-damaged.img")
        shutil.copyfile(image, damaged)
        patch(damaged, edits)
        check_volume(a, work, "exFAT, " + what, damaged, want, not_whole, why={p: why for p in not_whole})


def ntfs_bitmap_cases(a, work, image, nodes):
    """$Bitmap's cluster unreadable: told, and OLD.BIN still told apart by NEW.BIN's claim. With
    NEW.BIN's FILE record unreadable too, nothing says which clusters are free: OLD.BIN is
    written, never whole."""
    v = Ntfs(image)
    spc = v.cluster // SECTOR
    bitmap = list(range(v.first_lcn(6, 0x80) * spc, (v.first_lcn(6, 0x80) + 1) * spc))
    record = v.record_offset(nodes["/NEW.BIN"][0]) // SECTOR
    new, keep = content("NEW.BIN", 9000), content("KEEP.BIN", 5000)
    # (what, bad sectors, files and their bytes, files not whole besides OLD.BIN: $MFT holds the
    # record; why OLD.BIN is marked)
    for what, bad, want, also, why in (
            ("$Bitmap unreadable", bitmap, {"/OLD.BIN": new, "/NEW.BIN": new, "/KEEP.BIN": keep}, ["/$Bitmap"],
             "FileClustersShared"),
            ("$Bitmap and NEW.BIN's record unreadable", bitmap + [record, record + 1],
             {"/OLD.BIN": new, "/KEEP.BIN": keep}, ["/$Bitmap", "/$MFT"], "FileBitmapUnread")):
        with fixture_checks.FaultyImage(a.faultyfs, image, work, bad) as served:
            _, r = listing(a.fsprobe, served)
            check(r.returncode == 1 and "$Bitmap: " in r.stderr and "could not be read" in r.stderr,
                  f"NTFS, {what}: list exit {r.returncode}: {r.stderr.strip()}")
            check_volume(a, work, "NTFS, " + what, served, want, {"/OLD.BIN"}, also, lost=True,
                         why={"/OLD.BIN": why})


def ntfs_cases(a, work):
    image = make_ntfs(work)
    nodes, r = listing(a.fsprobe, image)
    if not check(r.returncode == 0 and nodes.get("/OLD.BIN", (0, "", -1))[1:] ==
                 ("deleted-file", nodes.get("/NEW.BIN", (0, "", -2))[2]),
                 f"NTFS: NEW.BIN was not written over OLD.BIN: {nodes} {r.stderr}"):
        return
    ntfs_bitmap_cases(a, work, image, nodes)
    v = Ntfs(image)
    # Into $MFT's first clusters, and into the root folder's index block (one of 4 KiB: no further).
    v.point_data_at(nodes["/INMFT.BIN"][0], 9000, v.mft_lcn)
    v.point_data_at(nodes["/INDIR.BIN"][0], 4000, v.first_lcn(5, 0xA0))
    new = content("NEW.BIN", 9000)
    want = {"/OLD.BIN": new, "/NEW.BIN": new, "/KEEP.BIN": content("KEEP.BIN", 5000),
            "/INMFT.BIN": b"?" * 9000, "/INDIR.BIN": b"?" * 4000}
    check_volume(a, work, "NTFS", image, want, {"/OLD.BIN", "/INMFT.BIN", "/INDIR.BIN"}, ["/$MFT"])


def make_ntfs_spread(work):
    """32 MiB NTFS (4 KiB clusters: $Bitmap's first sector stands for the first 16 MiB): KEEP.BIN,
    D1.BIN-D4.BIN and BIG.BIN, which fills the volume up to its last 1.5 MiB, so that LOW.BIN goes
    below the first 16 MiB; then D1.BIN-D4.BIN and LOW.BIN deleted. The deleted files' clusters:
    path -> (first cluster, bytes)."""
    names = ["KEEP.BIN", "D1.BIN", "D2.BIN", "D3.BIN", "D4.BIN", "BIG.BIN", "LOW.BIN"]
    with mounted_ntfs(work, "ntfs-spread.img", size=32 << 20) as (image, mnt):
        for name in names:
            with open(os.path.join(mnt, name), "wb") as f:
                f.write(content(name, 14 << 20 if name == "BIG.BIN" else 30000))
            os.sync()
        for name in ("D1.BIN", "D2.BIN", "D3.BIN", "D4.BIN", "LOW.BIN"):
            os.remove(os.path.join(mnt, name))
            os.sync()
    return image


def ntfs_bitmap_sector_cases(a, work):
    """The first sector of $Bitmap and KEEP.BIN's FILE record unreadable: only the clusters that
    sector stands for may be a lost record's file's. The deleted files the readable rest of the
    bitmap calls free come back whole; LOW.BIN, under the lost sector, is not, for that reason."""
    image = make_ntfs_spread(work)
    nodes, r = listing(a.fsprobe, image)
    v = Ntfs(image)
    spc = v.cluster // SECTOR
    lcn = lambda path: (nodes[path][2] // spc) if path in nodes else -1
    deleted = ["/D1.BIN", "/D2.BIN", "/D3.BIN", "/D4.BIN"]
    if not check(r.returncode == 0 and all(4096 <= lcn(p) for p in deleted) and 0 <= lcn("/LOW.BIN") < 4096 - 8,
                 f"NTFS spread: the deleted files are not where the case needs them: {nodes} {r.stderr}"):
        return
    record = v.record_offset(nodes["/KEEP.BIN"][0]) // SECTOR
    bad = [v.first_lcn(6, 0x80) * spc, record, record + 1]
    want = {p: content(p[1:], 30000) for p in deleted + ["/LOW.BIN"]}
    with fixture_checks.FaultyImage(a.faultyfs, image, work, bad) as served:
        check_volume(a, work, "NTFS, $Bitmap's first sector and KEEP.BIN's record unreadable", served, want,
                     {"/LOW.BIN"}, ["/$Bitmap", "/$MFT"], lost=True, why={"/LOW.BIN": "FileBitmapUnread"})


def ntfs_index_run_case(a, work):
    """A folder's index run length one bit off (1 cluster -> 17): DIR's 40 files, written one by
    one so that its index blocks lie between them in runs of one cluster, stay whole; so does
    README.TXT. The run claims only the blocks that read as index blocks."""
    want = {"/README.TXT": content("README.TXT", 3000)}
    with mounted_ntfs(work, "ntfs-index.img") as (image, mnt):
        with open(os.path.join(mnt, "README.TXT"), "wb") as f:
            f.write(want["/README.TXT"])
        os.mkdir(os.path.join(mnt, "DIR"))
        for i in range(40):
            name = f"FILE{i:03d}" + "x" * 60 + ".BIN"
            want["/DIR/" + name] = content(name, 3000)
            with open(os.path.join(mnt, "DIR", name), "wb") as f:
                f.write(want["/DIR/" + name])
            os.sync()
    nodes, r = listing(a.fsprobe, image)
    v = Ntfs(image)
    at, _ = v.attribute(nodes["/DIR"][0], 0xA0)
    pairs = read_at(image, at, 2)
    if not check(pairs[0] & 15 == 1 and pairs[1] == 1 and read_at(image, at + 1 + 1 + (pairs[0] >> 4), 1) != b"\0",
                 f"NTFS: DIR's index is not in runs of one cluster: {read_at(image, at, 16).hex()}"):
        return
    patch(image, [(at + 1, bytes([17]))])
    check_volume(a, work, "NTFS, DIR's first index run 17 clusters long", image, want, set())


def make_ntfs_fragmented(work):
    """16 MiB NTFS (mkntfs, ntfs-3g): FRAG.BIN of 40,960 bytes written in four pieces between
    GAP0.BIN-GAP3.BIN of 8,192 bytes each, so that it lies in four runs; then GAP1.BIN and GAP3.BIN
    deleted. Path -> bytes of the live files."""
    frag = content("FRAG.BIN", 40960)
    with mounted_ntfs(work, "ntfs-frag.img") as (image, mnt):
        for i in range(4):
            with open(os.path.join(mnt, f"GAP{i}.BIN"), "wb") as f:
                f.write(content(f"GAP{i}.BIN", 8192))
            os.sync()
            with open(os.path.join(mnt, "FRAG.BIN"), "ab") as f:
                f.write(frag[i * 10240:(i + 1) * 10240])
            os.sync()
        for i in (1, 3):
            os.remove(os.path.join(mnt, f"GAP{i}.BIN"))
        os.sync()
    return image, {"/FRAG.BIN": frag, "/GAP0.BIN": content("GAP0.BIN", 8192), "/GAP2.BIN": content("GAP2.BIN", 8192)}


def ntfs_fragmented_cases(a, work):
    """One bit flipped in FRAG.BIN's second run's offset moves that run and those after it into
    clusters $Bitmap calls free: not FRAG.BIN's, so it is not whole, marked for it. One bit of
    $Bitmap cleared, over one of FRAG.BIN's clusters or one of GAP0.BIN's, is the bitmap's flaw:
    every file stays whole."""
    image, want = make_ntfs_fragmented(work)
    nodes, r = listing(a.fsprobe, image)
    v = Ntfs(image)
    at, _ = v.attribute(nodes["/FRAG.BIN"][0], 0x80)
    pairs = read_at(image, at, 16)
    first_len = pairs[0] & 15
    second = 1 + first_len + (pairs[0] >> 4)  # the second run's header
    lcn = int.from_bytes(pairs[1 + first_len:second], "little", signed=True)
    if not check(r.returncode == 0 and pairs[second] == 0x11 and 0 < pairs[second + 2] < 0x40,
                 f"NTFS: FRAG.BIN's second run is not one of one-byte fields: {pairs.hex()} {r.stderr}"):
        return
    bitmap = v.first_lcn(6, 0x80) * v.cluster

    def bit_cleared(cluster):
        return [(bitmap + cluster // 8, bytes([read_at(image, bitmap + cluster // 8, 1)[0] & ~(1 << cluster % 8)]))]
    moved = dict(want, **{"/FRAG.BIN": b"?" * 40960})
    for what, edits, files, not_whole in (
            ("FRAG.BIN's second run one bit off, into free clusters",
             [(at + second + 2, bytes([pairs[second + 2] ^ 0x40]))], moved, {"/FRAG.BIN"}),
            ("a $Bitmap bit of FRAG.BIN's second run cleared", bit_cleared(lcn + pairs[second + 2]), want, set()),
            ("a $Bitmap bit of GAP0.BIN's cleared", bit_cleared(nodes["/GAP0.BIN"][2] // (v.cluster // SECTOR)),
             want, set())):
        damaged = os.path.join(work, "ntfs-frag-damaged.img")
        shutil.copyfile(image, damaged)
        patch(damaged, edits)
        check_volume(a, work, "NTFS, " + what, damaged, files, not_whole,
                     why={p: "FileClustersFree" for p in not_whole})


def ntfs_reparse_cases(a, work):
    """Files whose content is not in their data (mkntfs, ntfs-3g with streams as extended
    attributes): WOF.BIN compressed by Windows (reparse tag 0x80000017, its data sparse at full
    size, the compressed bytes in its named stream WofCompressedData) and two cloud files (tag
    0x9000601A), one not downloaded at all, one in part: not whole, each marked for its reason.
    So are files of any other tag whose data holds no cluster while their size is not 0: a
    deduplicated file (0x80000013) and a projected placeholder (0x9000001C). Beside them a plain
    sparse file, a cloud file downloaded whole, a file with another reparse tag over data of its
    own and a deduplicated file of no bytes stay whole."""
    wof_point = struct.pack("<IHHIIII", 0x80000017, 16, 0, 1, 2, 1, 1)  # version 1, file provider, LZX
    cloud_point = struct.pack("<IHHQ", 0x9000601A, 8, 0, 1)
    other_point = struct.pack("<IHHQ", 0x8000001B, 8, 0, 1)  # another tag: the data is the content
    dedup_point = struct.pack("<IHHQ", 0x80000013, 8, 0, 1)
    projected_point = struct.pack("<IHHQ", 0x9000001C, 8, 0, 1)
    hydrated, part, tagged = content("HYDRATED.BIN", 30000), content("PART.BIN", 8192), content("TAGGED.BIN", 9000)
    with mounted_ntfs(work, "ntfs-reparse.img", options=("-o", "streams_interface=xattr")) as (image, mnt):
        for name, size, data, point in (("WOF.BIN", 40000, b"", wof_point), ("SPARSE.BIN", 40000, b"", None),
                                        ("CLOUD.BIN", 30000, b"", cloud_point),
                                        ("HYDRATED.BIN", 30000, hydrated, cloud_point),
                                        ("PART.BIN", 30000, part, cloud_point), ("TAGGED.BIN", 9000, tagged, other_point),
                                        ("DEDUP.BIN", 50000, b"", dedup_point), ("DEDUP0.BIN", 0, b"", dedup_point),
                                        ("PROJ.BIN", 20000, b"", projected_point)):
            target = os.path.join(mnt, name)
            with open(target, "wb") as f:
                f.write(data)
                f.truncate(size)
            if name == "WOF.BIN":
                os.setxattr(target, "user.WofCompressedData", content("WofCompressedData", 12000))
            if point:
                os.setxattr(target, "system.ntfs_reparse_data", point)
            os.sync()
    want = {"/WOF.BIN": bytes(40000), "/SPARSE.BIN": bytes(40000), "/CLOUD.BIN": bytes(30000),
            "/HYDRATED.BIN": hydrated, "/PART.BIN": part + bytes(30000 - 8192), "/TAGGED.BIN": tagged,
            "/DEDUP.BIN": bytes(50000), "/DEDUP0.BIN": b"", "/PROJ.BIN": bytes(20000)}
    check_volume(a, work, "NTFS, content elsewhere", image, want,
                 {"/WOF.BIN", "/CLOUD.BIN", "/PART.BIN", "/DEDUP.BIN", "/PROJ.BIN"},
                 why={"/WOF.BIN": "FileKeptCompressed", "/CLOUD.BIN": "FileStoredOnline",
                      "/PART.BIN": "FileStoredOnline", "/DEDUP.BIN": "FileKeptElsewhere",
                      "/PROJ.BIN": "FileKeptElsewhere"})


def fat_cases(a, work):
    for name, maker in (("FAT16", fixture_checks.fat16_volume), ("FAT32", fixture_checks.fat32_volume)):
        image, files = make_fat(a.fsprobe, work, name, maker)
        want = {"/" + n: data for n, data in files.items()}
        check_volume(a, work, name, image, want, {"/A.BIN", "/B.BIN"})


def set_next_free(image, cluster):
    """FAT32's FSInfo hint of the next free cluster: mtools looks for free clusters from there, as
    a camera fills the first holes of a card."""
    boot = read_at(image, 0, SECTOR)
    fsinfo = struct.unpack_from("<H", boot, 0x30)[0]
    patch(image, [(fsinfo * SECTOR + 0x1EC, struct.pack("<I", cluster))])


def mtools(*args, at=None):
    """An mtools command; `at` (seconds since 1970) is the clock it stamps its entries with."""
    env = ENV if at is None else dict(ENV, SOURCE_DATE_EPOCH=str(at))
    subprocess.run(list(args), check=True, capture_output=True, env=env)


def photo(work, name, size, seed):
    path = os.path.join(work, name)
    subprocess.run(["convert", "-seed", str(seed), "-size", size, "plasma:fractal", "-quality", "92", path],
                   check=True, capture_output=True)
    return open(path, "rb").read()


def card_case(a, work):
    """P1.JPG, HOLE.BIN (4 KiB), P2.JPG, then FILL.BIN up to the card's last 60 clusters of 512
    bytes; HOLE.BIN deleted, NEW.JPG (about 26 KiB) written from the first free cluster on: its
    first piece fills the hole, the rest goes to the card's end. A carved photo starts at every
    JPEG header: P1.JPG's is its copy, NEW.JPG's would run over P2.JPG, a live file, and is
    left out."""
    image = os.path.join(work, "card.img")
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["mkfs.vfat", "-F", "32", "-n", "CARD", image], check=True, capture_output=True)
    files = {"P1.JPG": photo(work, "P1.JPG", "160x120", 1), "HOLE.BIN": content("HOLE.BIN", 4096),
             "P2.JPG": photo(work, "P2.JPG", "96x64", 2)}
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        mtools("mcopy", "-i", image, os.path.join(work, name), "::" + name)
    free = int(subprocess.run(["mdir", "-i", image, "::"], capture_output=True, text=True, env=ENV, check=True)
               .stdout.rsplit("bytes free", 1)[0].splitlines()[-1].replace(" ", ""))
    with open(os.path.join(work, "FILL.BIN"), "wb") as f:
        f.write(b"F" * (free - 60 * SECTOR))
    mtools("mcopy", "-i", image, os.path.join(work, "FILL.BIN"), "::FILL.BIN")
    mtools("mdel", "-i", image, "::HOLE.BIN")
    set_next_free(image, 2)
    photo(work, "NEW.JPG", "200x150", 3)
    mtools("mcopy", "-i", image, os.path.join(work, "NEW.JPG"), "::NEW.JPG")
    nodes, r = listing(a.fsprobe, image)
    hole = nodes.get("/P1.JPG", (0, "", 0))[2] + -(-len(files["P1.JPG"]) // SECTOR)
    if not check(nodes.get("/NEW.JPG", (0, "", -1))[2] == hole and nodes.get("/P2.JPG", (0, "", 0))[2] == hole + 8,
                 f"card: NEW.JPG is not in the hole before P2.JPG: {nodes} {r.stderr}"):
        return
    out = os.path.join(work, "card-out")
    r = run(a.fsprobe, "carve", image, "--out", out)
    carved = {}
    for line in r.stdout.splitlines():
        cols = line.split("\t")
        if len(cols) == 6:
            carved[int(cols[3])] = cols[5]
    named = {l.split("fsprobe: ", 1)[1].split(" is not whole", 1)[0] for l in r.stderr.splitlines()
             if " is not whole" in l}
    p1 = carved.get(nodes["/P1.JPG"][2])
    check(p1 is not None and p1 not in named and open(os.path.join(out, p1), "rb").read() == files["P1.JPG"],
          f"card: P1.JPG's carved copy {p1} is not whole and byte-exact ({sorted(named)})")
    # NEW.JPG lies in pieces: a carve read in one piece from its start would run on over P2.JPG. It
    # is the live file again, which its entry lists whole: left out, nothing lost.
    check(hole not in carved, f"card: a photo is carved at NEW.JPG's start: {carved.get(hole)}")
    check(r.returncode == 0 and not named, f"card: carve exit {r.returncode}, names {sorted(named)} not whole")


def zip_runs_case(a, work):
    """A healthy FAT32 stick (mkfs.vfat, mtools, 512-byte clusters) whose live ZIP lies in three
    runs around live files: ONE.BIN and THREE.BIN deleted, the ZIP written from the first free
    cluster on, so that it fills ONE's hole, jumps the live TWO.BIN, fills THREE's hole and goes on
    after FOUR.BIN. Its members are stored so that a member's local header opens each run. The
    scan meets a ZIP at each: at the first, the live archive again, which lies in pieces; past
    it, pieces of the live archive (no reader opens one alone). All are left out; the archive
    comes back whole, no carved file is named."""
    image = os.path.join(work, "zip-runs.img")
    fixture_checks.fat32_volume(a.fsprobe, work, image, 64 << 20, "ZIPRUNS", {})
    hole = 4 * SECTOR
    for name in ("ONE.BIN", "TWO.BIN", "THREE.BIN", "FOUR.BIN"):
        with open(os.path.join(work, name), "wb") as f:
            f.write(content(name, hole))
        mtools("mcopy", "-i", image, os.path.join(work, name), "::" + name)
    mtools("mdel", "-i", image, "::ONE.BIN", "::THREE.BIN")
    archive = os.path.join(work, "RUNS.ZIP")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        # Each member's header and data fill one run: the next header opens the next run.
        for i in range(4):
            name = f"part{i}.txt"
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), content(name, hole - 30 - len(name)))
    data = open(archive, "rb").read()
    set_next_free(image, 2)
    mtools("mcopy", "-i", image, archive, "::RUNS.ZIP")
    nodes, r = listing(a.fsprobe, image)
    blob = read_at(image, 0, 64 << 20)
    heads = [m for m in range(0, len(blob), SECTOR) if blob[m:m + 4] == b"PK\x03\x04"]
    first = nodes.get("/RUNS.ZIP", (0, "", 0))[2] * SECTOR
    if not check(len(heads) == 4 and heads[0] == first and heads[1] - heads[0] > hole,
                 f"zip runs: RUNS.ZIP does not lie in runs with a header opening each: {heads} {nodes}"):
        return
    out = os.path.join(work, "zip-runs-out")
    r = run(a.fsprobe, "carve", image, "--out", out, "--files")
    carved = {int(cols[3]) * SECTOR for cols in (l.split("\t") for l in r.stdout.splitlines()) if len(cols) == 6}
    # THREE.BIN, deleted and written over, is named; no carved file is.
    named = [l for l in r.stderr.splitlines() if "not whole" in l and "of the volume at" not in l]
    check(not carved & set(heads[1:]), f"zip runs: pieces of RUNS.ZIP carved as files at {sorted(carved & set(heads[1:]))}")
    check(not named, f"zip runs: carve exit {r.returncode}, {named}")
    got = [p for p in fixture_checks.files_below(out).items() if p[0].endswith("RUNS.ZIP")]
    check(any(v == data for _, v in got), "zip runs: RUNS.ZIP is not written whole and byte-exact")


def deleted_cases(a, work):
    """Deleted files of one FAT32 volume that claim the same clusters."""
    # WW.BIN's start set to OTHER.BIN's, both deleted, of one size: what a cleared high word does.
    image = os.path.join(work, "deleted-one-size.img")
    files = {"KEEP.BIN": content("KEEP.BIN", 5000), "OTHER.BIN": content("OTHER.BIN", 3000),
             "WW.BIN": content("WW.BIN", 3000)}
    fixture_checks.fat32_volume(a.fsprobe, work, image, 64 << 20, "DELETED", files)
    mtools("mdel", "-i", image, "::OTHER.BIN", "::WW.BIN")
    with open(image, "rb") as f:
        data = f.read(4 << 20)
    at, wt = data.find(b"\xe5THER   BIN\x20"), data.find(b"\xe5W      BIN\x20")
    if not check(at > 0 and wt > 0, "deleted, one size: the deleted entries are not found"):
        return
    patch(image, [(wt + 20, data[at + 20:at + 22]), (wt + 26, data[at + 26:at + 28])])
    nodes, r = listing(a.fsprobe, image)
    deleted = sorted(p for p, n in nodes.items() if n[1] == "deleted-file")
    if check(len(deleted) == 2 and nodes[deleted[0]][2] == nodes[deleted[1]][2],
             f"deleted, one size: the two entries do not name one cluster: {nodes} {r.stderr}"):
        # The bytes there are OTHER.BIN's: WW.BIN would be written with them.
        want = {path: files["OTHER.BIN"] for path in deleted}
        want["/KEEP.BIN"] = files["KEEP.BIN"]
        check_volume(a, work, "deleted, one size", image, want, set(deleted))

    # OTHER.BIN deleted; NEWER.BIN written from its first cluster on (its tail ends in OTHER.BIN's
    # last sector, past OTHER.BIN's own tail: that sector ends exactly at NEWER.BIN's size), deleted.
    image = os.path.join(work, "deleted-newer.img")
    other, newer, keep = content("OTHER.BIN", 3000), content("NEWER.BIN", 3024), content("KEEP.BIN", 5000)
    fixture_checks.fat32_volume(a.fsprobe, work, image, 64 << 20, "DELETED", {"KEEP.BIN": keep})
    mtools("mmd", "-i", image, "::OLD")
    for name, data in (("OTHER.BIN", other), ("NEWER.BIN", newer)):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    mtools("mcopy", "-i", image, os.path.join(work, "OTHER.BIN"), "::OLD/OTHER.BIN", at=EPOCH)
    mtools("mdel", "-i", image, "::OLD/OTHER.BIN")
    set_next_free(image, 2)
    mtools("mcopy", "-i", image, os.path.join(work, "NEWER.BIN"), "::NEWER.BIN", at=EPOCH + 4)
    mtools("mdel", "-i", image, "::NEWER.BIN")
    nodes, r = listing(a.fsprobe, image)
    old = [p for p, n in nodes.items() if n[1] == "deleted-file" and p.startswith("/OLD/")]
    new = [p for p, n in nodes.items() if n[1] == "deleted-file" and p.count("/") == 1]
    if not check(len(old) == 1 and len(new) == 1 and nodes[old[0]][2] == nodes[new[0]][2],
                 f"deleted, newer: NEWER.BIN was not written over OTHER.BIN: {nodes} {r.stderr}"):
        return
    want = {old[0]: newer[:3000], new[0]: newer, "/KEEP.BIN": keep}
    check_volume(a, work, "deleted, newer", image, want, {old[0]})


def around_live_cases(a, work):
    """FAT writes around what is live: OLD1 deleted, NEW written a few seconds later from OLD1's
    hole on, past the live GAP and on after it; then GAP and NEW deleted. NEW's chain is gone:
    read in one piece it runs over GAP's clusters, and its time alone does not make them its own
    (GAP's first sector, in the middle of what NEW claims, still opens GAP or shows nothing either
    way). Neither is whole, with untyped bytes and with an MP4 header at the start of each file.
    GAP fills its last sector: no fill of its tail speaks for it."""
    head = b"\0\0\0\x18ftypisom\0\0\x02\0isomiso2"
    for kind, ext, lead in (("untyped", "BIN", b""), ("MP4", "MP4", head)):
        what = f"around a live file, {kind}"
        image = os.path.join(work, f"around-{ext}.img")
        data = {n: lead + content(n + ext, size - len(lead)) for n, size in (("OLD1", 2048), ("GAP", 3072),
                                                                             ("NEW", 5000))}
        keep = content("KEEP.BIN", 5000)
        fixture_checks.fat32_volume(a.fsprobe, work, image, 64 << 20, "AROUND", {"KEEP.BIN": keep})
        for name, bytes_ in data.items():
            with open(os.path.join(work, f"{name}.{ext}"), "wb") as f:
                f.write(bytes_)
        mtools("mcopy", "-i", image, *(os.path.join(work, f"{n}.{ext}") for n in ("OLD1", "GAP")), "::", at=EPOCH)
        mtools("mdel", "-i", image, f"::OLD1.{ext}")
        set_next_free(image, 2)
        mtools("mcopy", "-i", image, os.path.join(work, f"NEW.{ext}"), "::", at=EPOCH + 4)
        mtools("mdel", "-i", image, f"::GAP.{ext}", f"::NEW.{ext}")
        nodes, r = listing(a.fsprobe, image)
        # A deleted entry keeps its name but its first letter; NEW took OLD1's slot.
        paths = {n: next((p for p, node in nodes.items() if node[1] == "deleted-file" and p.endswith(f"{n[1:]}.{ext}")),
                         None) for n in ("GAP", "NEW")}
        if not check(None not in paths.values() and nodes[paths["GAP"]][2] == nodes[paths["NEW"]][2] + 4,
                     f"{what}: NEW is not written around GAP: {nodes} {r.stderr}"):
            continue
        want = {paths[n]: data[n] for n in paths}
        want["/KEEP.BIN"] = keep
        check_volume(a, work, what, image, want, set(paths.values()))


EPOCH = 1700000000  # the clock of the generations a case writes, a few seconds apart


def generations_cases(a, work):
    """Three generations of deleted files on FAT32 (512-byte clusters, mtools), each written a few
    seconds after the last, each in a folder of its own (mtools takes a deleted entry's slot):
    PAD.BIN (8 clusters) and OLDEST.TXT after it, deleted; MIDDLE (5,000 bytes) at PAD.BIN's
    start, over OLDEST.TXT's, deleted; NEWEST.TXT (1,024 bytes) there too, over MIDDLE's start,
    deleted. MIDDLE is text, then a photo. Each file
    owns what was written last: NEWEST.TXT is whole and byte-exact; MIDDLE, whose first sectors are
    NEWEST.TXT's, OLDEST.TXT and PAD.BIN are not whole. Then two deleted photos, the newer entry's
    start damaged to name the older photo's cluster: the older photo, whose check passes, is
    whole; the newer entry is not."""
    for variant in ("text", "photo"):
        image = os.path.join(work, "generations.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", "-n", "GENS", image], check=True, capture_output=True)
        middle = "MIDDLE.JPG" if variant == "photo" else "MIDDLE.TXT"
        files = {"PAD.BIN": content("PAD.BIN", 4096), "OLDEST.TXT": content("OLDEST.TXT", 3000),
                 middle: photo(work, middle, "96x80", 7) if variant == "photo" else content(middle, 5000),
                 "NEWEST.TXT": content("NEWEST.TXT", 1024)}
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        generations = ((EPOCH, ("PAD.BIN", "OLDEST.TXT")), (EPOCH + 4, (middle,)), (EPOCH + 8, ("NEWEST.TXT",)))
        for g in range(len(generations)):
            mtools("mmd", "-i", image, f"::G{g}", at=EPOCH)
        for g, (at, names) in enumerate(generations):
            set_next_free(image, 2)
            for name in names:
                mtools("mcopy", "-i", image, os.path.join(work, name), f"::G{g}/{name}", at=at)
            mtools("mdel", "-i", image, *(f"::G{g}/{n}" for n in names))
        nodes, r = listing(a.fsprobe, image)
        # A deleted entry's first letter is gone: "!" stands for it.
        by_name = {n[1:]: n for n in files}
        want = {p: files[by_name[p.rsplit("/", 1)[-1][1:]]] for p, n in nodes.items()
                if n[1] == "deleted-file" and p.rsplit("/", 1)[-1][1:] in by_name}
        starts = {p.rsplit("/", 1)[-1][1:]: nodes[p][2] for p in want}
        if not check(len(want) == 4 and starts.get(middle[1:]) == starts.get("EWEST.TXT") and
                     starts.get("LDEST.TXT", 0) == starts.get(middle[1:], 0) + 8,
                     f"generations, {variant}: the files do not lie as written: {nodes} {r.stderr}"):
            continue
        not_whole = {p for p in want if not p.endswith("EWEST.TXT")}
        newest = next(p for p in want if p not in not_whole)
        if variant == "text":
            check_volume(a, work, f"generations, {variant}", image, want, not_whole)
            continue
        # A photo's check reads the file: the views' marks wait for it, so only cat and recover.
        for path, data in want.items():
            rc, got = cat(a.fsprobe, image, nodes[path][0], work)
            whole = rc.returncode == 0 and "not whole" not in rc.stderr
            check(whole == (path not in not_whole) and (got == data or not whole),
                  f"generations, {variant}: cat {path} exit {rc.returncode}, byte-exact {got == data}")
        out = tempfile.mkdtemp(dir=work)
        r = run(a.fsprobe, "recover", image, "--out", out)
        named = {line.rsplit(" is not whole", 1)[0].rsplit("/", 1)[-1] for line in r.stderr.splitlines()
                 if line.endswith(" is not whole")}
        got = fixture_checks.files_below(out).get(newest.rsplit("/", 1)[-1])
        check(r.returncode == 1 and named == {p.rsplit("/", 1)[-1] for p in not_whole} and got == want[newest],
              f"generations, {variant}: recover exit {r.returncode}, names {sorted(named)}, "
              f"NEWEST.TXT byte-exact {got == want[newest]}")

    # Two deleted photos; the newer entry's start damaged to name the older one's cluster.
    image = os.path.join(work, "two-photos.img")
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", "-n", "PHOTOS", image], check=True, capture_output=True)
    older, newer = photo(work, "OLDER.JPG", "120x90", 11), photo(work, "NEWER.JPG", "100x70", 12)
    mtools("mcopy", "-i", image, os.path.join(work, "OLDER.JPG"), "::OLDER.JPG", at=EPOCH)
    mtools("mcopy", "-i", image, os.path.join(work, "NEWER.JPG"), "::NEWER.JPG", at=EPOCH + 4)
    mtools("mdel", "-i", image, "::OLDER.JPG", "::NEWER.JPG")
    data = read_at(image, 0, 4 << 20)
    ot, nt = data.find(b"\xe5LDER   JPG\x20"), data.find(b"\xe5EWER   JPG\x20")
    if not check(ot > 0 and nt > 0, "two photos: the deleted entries are not found"):
        return
    patch(image, [(nt + 20, data[ot + 20:ot + 22]), (nt + 26, data[ot + 26:ot + 28])])
    nodes, r = listing(a.fsprobe, image)
    paths = {p.rsplit("/", 1)[-1]: p for p, n in nodes.items() if n[1] == "deleted-file"}
    if not check(set(paths) == {"!LDER.JPG", "!EWER.JPG"}, f"two photos: not listed: {nodes} {r.stderr}"):
        return
    for name, own, whole_expected in (("!LDER.JPG", older, True), ("!EWER.JPG", newer, False)):
        rc, got = cat(a.fsprobe, image, nodes[paths[name]][0], work)
        whole = rc.returncode == 0 and "not whole" not in rc.stderr
        check(whole == whole_expected and (got == own or not whole),
              f"two photos: cat {name} exit {rc.returncode}, byte-exact {got == own}: {rc.stderr.strip()}")
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", image, "--out", out)
    named = {line.rsplit(" is not whole", 1)[0].rsplit("/", 1)[-1] for line in r.stderr.splitlines()
             if line.endswith(" is not whole")}
    got = fixture_checks.files_below(out)
    check(r.returncode == 1 and named == {"!EWER.JPG"} and got.get("!LDER.JPG") == older,
          f"two photos: recover exit {r.returncode}, names {sorted(named)}, "
          f"the older photo byte-exact {got.get('!LDER.JPG') == older}")


def high_word_cases(a, work):
    """Sticks of more than 65,536 clusters: OTHER.TXT (3,300 bytes at cluster 3) deleted, PAD.BIN up to
    cluster 0x10002, WW.TXT of the same size at 0x10003, deleted as Windows deletes it (the high
    word of its start cleared: its entry names cluster 3, OTHER.TXT's). On the Windows-only stick
    every deleted entry reads so; on the mixed one X.TXT, deleted on Linux after WW.TXT, kept its
    high word. WW.TXT is never written whole with OTHER.TXT's bytes; X.TXT is whole and exact."""
    for variant in ("Windows only", "mixed"):
        image = os.path.join(work, "high-word.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", "-n", "STICK", image], check=True, capture_output=True)
        files = {"OTHER.TXT": content("OTHER.TXT", 3300), "PAD.BIN": b"P" * (65529 * SECTOR),
                 "WW.TXT": content("WW.TXT", 3300), "X.TXT": content("X.TXT", 3300)}
        for name in files if variant == "mixed" else ("OTHER.TXT", "PAD.BIN", "WW.TXT"):
            with open(os.path.join(work, name), "wb") as f:
                f.write(files[name])
            mtools("mcopy", "-i", image, os.path.join(work, name), "::" + name)
        mtools("mdel", "-i", image, "::OTHER.TXT", "::WW.TXT", *(["::X.TXT"] if variant == "mixed" else []))
        data = read_at(image, 0, 4 << 20)
        ww = data.find(b"\xe5W      TXT\x20")
        if not check(ww > 0 and data[ww + 20:ww + 22] == b"\x01\x00" and data[ww + 26:ww + 28] == b"\x03\x00",
                     f"high word, {variant}: WW.TXT does not start at cluster 0x10003"):
            continue
        patch(image, [(ww + 20, b"\x00\x00")])
        nodes, r = listing(a.fsprobe, image)
        for path, node in nodes.items():
            name = path.rsplit("/", 1)[-1]
            own = {"!W.TXT": files["WW.TXT"], "!.TXT": files["X.TXT"]}.get(name)
            if own is None:
                continue
            rc, got = cat(a.fsprobe, image, node[0], work)
            whole = rc.returncode == 0 and "not whole" not in rc.stderr
            check(got == own if whole or name == "!.TXT" else True,
                  f"high word, {variant}: cat {path} exit {rc.returncode}, whole {whole}, byte-exact {got == own}")
            if name == "!.TXT":
                check(whole, f"high word, {variant}: X.TXT is called not whole: {rc.stderr.strip()}")
        check(any(p.endswith("/!W.TXT") for p in nodes), f"high word, {variant}: WW.TXT is not listed: {sorted(nodes)}")


def padded_start_case(a, work):
    """A deleted photo whose low-word start holds a shorter photo and zeros (see the docstring)."""
    image = os.path.join(work, "padded-start.img")
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", "-n", "CARD", image], check=True, capture_output=True)
    photos = {"A.JPG": photo(work, "A.JPG", "220x160", 5), "BB.JPG": photo(work, "BB.JPG", "120x90", 8)}
    small = photo(work, "SMALL.JPG", "28x20", 6)
    # The low word's clusters stay free for the small photo: PAD.BIN from cluster 64 up to where
    # A.JPG begins past 65,536, then BB.JPG.
    set_next_free(image, 64)
    pad = content("PAD.BIN", (0x10010 - 64) * SECTOR)
    for name, data in (("PAD.BIN", pad), *photos.items()):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        mtools("mcopy", "-i", image, os.path.join(work, name), "::" + name)
    mtools("mdel", "-i", image, "::A.JPG", "::BB.JPG")
    data = read_at(image, 0, 4 << 20)
    entry, other = data.find(b"\xe5       JPG\x20"), data.find(b"\xe5B      JPG\x20")
    start = struct.unpack_from("<H", data, entry + 20)[0] << 16 | struct.unpack_from("<H", data, entry + 26)[0]
    if not check(entry > 0 and other > 0 and start >> 16 == 1 and 2 < start & 0xFFFF < 24 and struct.unpack_from(
            "<I", data, entry + 28)[0] == len(photos["A.JPG"]), f"padded start: A.JPG is not at 0x1xxxx: {start:#x}"):
        return
    boot = read_at(image, 0, SECTOR)
    first = struct.unpack_from("<H", boot, 14)[0] + boot[16] * struct.unpack_from("<I", boot, 36)[0]
    lba = lambda cluster: first + cluster - 2  # one sector a cluster
    patch(image, [(entry + 20, b"\0\0"), (other + 20, b"\0\0"),
                  (lba(start) * SECTOR, (b"a newer file's text\n" * 2000)[:len(photos["A.JPG"])]),
                  (lba(start & 0xFFFF) * SECTOR, small)])
    # A deleted entry's first letter is gone: "!" stands for it.
    nodes, r = listing(a.fsprobe, image)
    if not check(nodes.get("/!.JPG", (0, "", 0))[1:] == ("deleted-file", lba(start & 0xFFFF)) and
                 nodes.get("/!B.JPG", (0, ""))[1] == "deleted-file",
                 f"padded start: the deleted photos are not listed as deleted: {nodes} {r.stderr}"):
        return
    rc, got = cat(a.fsprobe, image, nodes["/!.JPG"][0], work)
    check(rc.returncode == 1 and "not whole" in rc.stderr and got[:len(small)] == small,
          f"padded start: cat A.JPG exit {rc.returncode}: {rc.stderr.strip()}")
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", image, "--out", out)
    named = [l for l in r.stderr.splitlines() if l.endswith(" is not whole")]
    got = fixture_checks.files_below(out)
    check(r.returncode == 1 and len(named) == 1 and named[0].startswith("fsprobe: ") and
          named[0].endswith("/!.JPG is not whole"),
          f"padded start: recover exit {r.returncode}, {named}: A.JPG is not the one named not whole")
    check(got.get("!B.JPG") == photos["BB.JPG"] and got.get("PAD.BIN") == pad,
          "padded start: BB.JPG or PAD.BIN is not written whole and byte-exact")
    # After a deep scan the scan's photo at the low-word start points there too; it proves no more.
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "carve", image, "--files", "--out", out)
    named = [l for l in r.stderr.splitlines() if l.endswith(" is not whole")]
    check(r.returncode == 1 and any("!.JPG" in l for l in named),
          f"padded start, deep scan: carve exit {r.returncode}, {named}: A.JPG is not named not whole")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--faultyfs", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.exfat", "mount.exfat-fuse", "losetup", "mkntfs", "ntfs-3g", "mkfs.vfat",
                                         "mcopy", "convert"), fuse=True)
    if skip:
        print(f"cluster_claims_check: {skip}", file=sys.stderr)
        return 77
    work = tempfile.mkdtemp(prefix="cluster-claims-")
    try:
        steps = [exfat_cases, exfat_bitmap_cases, ntfs_cases, ntfs_bitmap_sector_cases, ntfs_index_run_case,
                 ntfs_fragmented_cases, ntfs_reparse_cases, fat_cases, card_case, deleted_cases,
                 generations_cases, high_word_cases, around_live_cases, zip_runs_case,
                 padded_start_case]
        fixture_checks.run_steps(steps, check, a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
