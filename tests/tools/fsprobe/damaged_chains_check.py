#!/usr/bin/env python3
"""fsprobe on FAT and exFAT volumes whose tables lost what ties a file's
clusters together: a file is written whole and byte-exact, or it is not
counted whole and the run does not exit 0; what could not be read is said.
Each volume is made by the tools' defaults (mkfs.exfat and exfat-fuse,
mkfs.vfat and mtools), then damaged by this script or served with bad
sectors by faulty_image_fs:

- exFAT: C.BIN written in two pieces with B.BIN between them, its FAT entry
  at the end of the first piece set free, end-of-chain, bad or out of range,
  or the FAT's first sector zeroed or unreadable: `list` names every file,
  `cat`, `recover` and `carve --files --out` keep C.BIN's first piece and
  exit 1, never B.BIN's bytes as C.BIN's; A.BIN and B.BIN (contiguous, no
  chain) are written whole; the unreadable FAT is said on stderr; the rest
  of C.BIN is lost as an unreadable sector's bytes are: `recover` with each
  read-error choice writes an empty file, the piece kept, or the piece and
  zeros up to C.BIN's size, and names C.BIN not whole;
- FAT32 (512-byte clusters) with the FAT sector that holds the middle of
  BIG.BIN's chain unreadable in both FATs: the chain breaks there, and
  `recover` with each read-error choice writes BIG.BIN as above;
- FAT16: a live file whose first FAT entry reads free in both copies (its
  clusters are guessed from the free ones, where a deleted file lies):
  recover and cat count it not whole and exit 1;
- FAT16 and FAT32 with both FATs' first sectors unreadable: list says so
  and exits 1; recover counts the files whose chains were guessed as not
  whole;
- exFAT: a folder of 120 photos (/big) made together with /other, whose
  FAT chain breaks (its first entry free, bad or out of range, a mid-chain
  entry back to its first cluster, its first entry into /other): `list`
  keeps /big's entries of the clusters before the break (the photo whose
  name entry lies past it as `_`: its stream entry is read), lists none of
  them under another folder nor another folder's under /big, tells the
  break on stderr and exits 1;
- exFAT with 512-byte clusters: /docs (two clusters) and /docs/sub, where
  /docs starts on the root's cluster, /docs/sub on /docs's first or second
  cluster (the one holding its own entry), /docs's chain ends at an end mark
  after one cluster, or /docs/sub's first cluster holds a file's bytes: the
  folder is told by its path on stderr, `list` and `recover` exit 1, every
  other folder keeps its files and every file listed is byte-exact; so is
  /docs/sub whose first cluster is 0 or past the heap, and /docs whose
  d01.txt's stream entry has an odd type (`an entry could not be read`); one
  entry of a type the reader does not know beside s.txt's in /docs/sub's
  first sector loses nothing: no folder is given up, exit 0; nor does a name
  entry of an odd type: its file keeps the name read before it, or `_`;
- exFAT: DATA.BIN's stream entry with a valid-data length past its data
  length, or a data length past the volume, its set's checksum made anew:
  `cat` and `recover` write at most its data length (bounded by the
  volume), never count it whole and exit 1, every other file byte-exact;
  the data length past the volume with the checksum failing (one field
  damaged): written whole at its valid-data length, exit 0; with a
  valid-data length below its data length: listed at its data length,
  written as its bytes up to the valid length then zeros, whole, exit 0;
- exFAT: one type byte 0x00 where an entry starts (in the root's first
  sector, in /big's second cluster), /big's valid-data length 0 or half its
  data length, /big's file entry of an odd type: every other file is
  listed; a lost stream entry costs only its file, told by its folder's
  path (exit 1); /big's first cluster's last sector all zeros: the photos
  of the other sectors and clusters are listed, the folder told as "part
  of its entries read as zeros" (exit 1); one bit of a photo's data length
  flipped (its checksum failing): every file written whole and byte-exact,
  exit 0; a copy of DATA.BIN's set after /other's end entry: listed as a
  deleted file, DATA.BIN whole and byte-exact, the copy named not whole;
- FAT32 with 512-byte clusters, its root holding files before cluster
  65,536 and past it, most of them deleted by mdel, which keeps the high
  word of their start clusters: after the deep scan (`carve --files --out`)
  every file is byte-exact and the run exits 0, none moved 65,536 clusters
  by the entries near it; with the deleted entries' high words cleared (as
  other systems delete), late.zip past 65,536, whose start the scan's find
  of a ZIP confirms, is still byte-exact and whole, and every other file is
  byte-exact or named not whole (its start a guess from its neighbours),
  the run exiting 1 when one is;
- FAT32 with 512-byte clusters: WW.TXT at cluster 0x10003, deleted as
  other systems delete (its entry reads cluster 3), where OTHER.TXT, deleted
  before it and of the same size, began; on a stick of one system and on
  one where another deleted entry kept its high word: neither `recover` nor
  the deep scan's `carve --files --out` writes one as whole with the
  other's bytes;
- the deep scan (`carve`) of the exFAT volume with its first FAT sector
  zeroed or unreadable, and of the FAT16 and FAT32 volumes with both FATs'
  first sectors zeroed or unreadable, finds the volume and its files as
  `list` does.

Usage: damaged_chains_check.py --fsprobe FSPROBE --faultyfs SERVER.
Exit 77 without the tools, root, loop devices or /dev/fuse."""
import argparse, gzip, io, os, random, shutil, struct, subprocess, sys, tempfile, zipfile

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
    """path -> (node id, start LBA) of the files `list` gives, and the run."""
    r = run(fsprobe, "list", image)
    files = {}
    for line in r.stdout.splitlines()[1:]:
        cols = line.split("\t")
        if cols[2] == "file":
            files[cols[7]] = (int(cols[0]), int(cols[4]))
    return files, r


def failed_count(stdout):
    line = next((l for l in stdout.splitlines() if l.startswith("failed\t")), "failed\t0 files")
    return int(line.split("\t")[1].split()[0])


# ---- the volumes ----

EXFAT_FILES = {"A.BIN": 8192, "B.BIN": 12288, "C.BIN": 40960}
C_FIRST = 20480  # C.BIN's first piece; B.BIN follows it on the volume


def make_exfat(work):
    """An 8 MiB exFAT (mkfs.exfat's defaults: 4 KiB clusters) where C.BIN
    lies in two pieces, B.BIN between them."""
    image = os.path.join(work, "exfat.img")
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    try:
        subprocess.run(["mount.exfat-fuse", loop, mnt], check=True, capture_output=True)
        try:
            c = content("C.BIN", EXFAT_FILES["C.BIN"])
            steps = [("A.BIN", content("A.BIN", EXFAT_FILES["A.BIN"]), "wb"), ("C.BIN", c[:C_FIRST], "wb"),
                     ("B.BIN", content("B.BIN", EXFAT_FILES["B.BIN"]), "wb"), ("C.BIN", c[C_FIRST:], "ab")]
            for name, data, mode in steps:
                with open(os.path.join(mnt, name), mode) as f:
                    f.write(data)
                os.sync()
        finally:
            subprocess.run(["umount", mnt], capture_output=True)
    finally:
        subprocess.run(["losetup", "-d", loop], capture_output=True)
    return image


def exfat_geometry(image):
    """(FAT's first sector, the heap's first sector, sectors per cluster) of an exFAT image."""
    fat, heap, spc = fixture_checks.exfat_layout(image)
    return fat // SECTOR, heap, spc


def exfat_break_cluster(image, c_lba):
    """The cluster that ends C.BIN's first piece, and where its FAT entry lies."""
    fat, heap, spc = exfat_geometry(image)
    first = (c_lba - heap) // spc + 2
    last = first + C_FIRST // (spc * SECTOR) - 1
    return last, fat * SECTOR + last * 4


class Served:
    """The image as it is, or served by faulty_image_fs with the sectors `bad` failing."""

    def __init__(self, server, image, work, bad):
        self.image = image
        self.faulty = fixture_checks.FaultyImage(server, image, work, bad) if bad else None

    def __enter__(self):
        return self.faulty.__enter__() if self.faulty else self.image

    def __exit__(self, *exc):
        if self.faulty:
            self.faulty.__exit__(*exc)


def patched(image, work, name, edits):
    out = os.path.join(work, name)
    shutil.copyfile(image, out)
    with open(out, "r+b") as f:
        for offset, data in edits:
            f.seek(offset)
            f.write(data)
    return out


def mkfs_vfat(image, size_mib, *options):
    with open(image, "wb") as f:
        f.truncate(size_mib << 20)
    subprocess.run(["mkfs.vfat", *options, image], check=True, capture_output=True, env=ENV)


def mcopy(image, name, data, work):
    local = os.path.join(work, "put.bin")
    with open(local, "wb") as f:
        f.write(data)
    subprocess.run(["mcopy", "-i", image, local, "::/" + name], check=True, capture_output=True, env=ENV)


def make_fat(work, name, size_mib, *options):
    """A FAT volume by mkfs.vfat and mtools: KEEP.BIN, then GONE.BIN (deleted
    afterwards), then LIVE.BIN; GONE.BIN's freed clusters lie where a guess of
    LIVE.BIN's chain looks first."""
    image = os.path.join(work, name)
    mkfs_vfat(image, size_mib, *options)
    files = {"KEEP.BIN": 3000, "GONE.BIN": 6000, "LIVE.BIN": 9000, "TAIL.BIN": 5000}
    for n in ("KEEP.BIN", "LIVE.BIN", "GONE.BIN", "TAIL.BIN"):
        mcopy(image, n, content(n, files[n]), work)
    subprocess.run(["mdel", "-i", image, "::/GONE.BIN"], check=True, capture_output=True, env=ENV)
    del files["GONE.BIN"]
    return image, files


# ---- the checks ----

def exfat_cases(a, work, image):
    files, clean = listing(a.fsprobe, image)
    if not check(clean.returncode == 0 and set(EXFAT_FILES) <= {p.lstrip("/") for p in files},
                 f"exFAT: the clean volume lists {sorted(files)}: {clean.stderr}"):
        return
    c_id, c_lba = files["/C.BIN"]
    last, entry = exfat_break_cluster(image, c_lba)
    fat, heap, spc = exfat_geometry(image)
    with open(image, "rb") as f:
        f.seek(entry)
        following = struct.unpack("<I", f.read(4))[0]
    check(following != last + 1, f"exFAT: C.BIN is not in two pieces (cluster {last} leads to {following})")
    # The clean volume: every file whole, exit 0.
    out = os.path.join(work, "exfat-clean")
    os.mkdir(out)
    r = run(a.fsprobe, "recover", image, "--out", out)
    got = fixture_checks.files_below(out)
    check(r.returncode == 0 and all(got.get(n) == content(n, s) for n, s in EXFAT_FILES.items()),
          f"exFAT clean: recover exit {r.returncode}: {r.stdout[-300:]}")

    fat_sector = [(fat * SECTOR, bytes(SECTOR))]
    cases = [
        ("free entry", patched(image, work, "x-free.img", [(entry, struct.pack("<I", 0))]), []),
        ("end-of-chain entry", patched(image, work, "x-eoc.img", [(entry, struct.pack("<I", 0xFFFFFFFF))]), []),
        ("bad-cluster entry", patched(image, work, "x-bad.img", [(entry, struct.pack("<I", 0xFFFFFFF7))]), []),
        ("out-of-range entry", patched(image, work, "x-range.img", [(entry, struct.pack("<I", 0x00FFFFFF))]), []),
        ("first FAT sector zeroed", patched(image, work, "x-zeroed.img", fat_sector), []),
        ("first FAT sector unreadable", image, [fat]),
    ]
    for name, img, bad in cases:
        with Served(a.faultyfs, img, work, bad) as served:
            exfat_damaged(a, work, name, served, c_id, unreadable=bool(bad))


def exfat_damaged(a, work, name, served, c_id, unreadable):
    what = "exFAT " + name
    files, r = listing(a.fsprobe, served)
    check(set("/" + n for n in EXFAT_FILES) <= set(files), f"{what}: list gives {sorted(files)}")
    check(r.returncode == (1 if unreadable else 0), f"{what}: list exit {r.returncode}: {r.stderr}")
    if unreadable:
        check("FAT" in r.stderr and "could not be read" in r.stderr, f"{what}: nothing said: {r.stderr!r}")
    c = content("C.BIN", EXFAT_FILES["C.BIN"])
    # cat: the first piece, then the file is not whole.
    cat = os.path.join(work, "cat.bin")
    r = run(a.fsprobe, "cat", served, "--node", c_id, "--out", cat)
    data = open(cat, "rb").read() if os.path.exists(cat) else b""
    check(r.returncode != 0 and "not whole" in r.stderr, f"{what}: cat exit {r.returncode}: {r.stderr}")
    # Its first piece, or with the FAT's first sector gone its first cluster.
    kept = 4096 if "FAT sector" in name else C_FIRST
    check(len(data) >= kept and data == c[:len(data)] and data != c,
          f"{what}: cat gives {len(data)} bytes, not the start of C.BIN")
    check(content("B.BIN", EXFAT_FILES["B.BIN"])[:4096] not in data, f"{what}: cat gives B.BIN's bytes as C.BIN's")
    # recover and carve --files --out: A and B whole, C not counted whole.
    for command in ("recover", "carve"):
        out = tempfile.mkdtemp(dir=work)
        r = run(a.fsprobe, *(["recover", served, "--out", out] if command == "recover"
                             else ["carve", served, "--files", "--out", out]))
        got = fixture_checks.files_below(out)
        check(r.returncode == 1, f"{what}: {command} exit {r.returncode}: {r.stdout[-300:]} {r.stderr[-300:]}")
        for n in ("A.BIN", "B.BIN"):
            check(got.get(n) == content(n, EXFAT_FILES[n]), f"{what}: {command}: {n} is not byte-exact")
        check(got.get("C.BIN") != c, f"{what}: {command}: C.BIN whole?")
        if command == "recover":
            check(failed_count(r.stdout) == 1, f"{what}: recover: {r.stdout[-300:]}")
        check(content("B.BIN", EXFAT_FILES["B.BIN"])[:4096] not in got.get("C.BIN", b""),
              f"{what}: {command} wrote B.BIN's bytes as C.BIN's")
    fixture_checks.read_error_choices(a.fsprobe, served, work, what, "C.BIN", c, kept,
                                      {n: content(n, EXFAT_FILES[n]) for n in ("A.BIN", "B.BIN")}, check)
    if "FAT sector" in name:
        deep_scan(a, served, what, {"/" + n for n in EXFAT_FILES})


BIG = ["photo_%03d.jpg" % i for i in range(120)]
OTHER = ["other_%02d.txt" % i for i in range(8)]
DATA_SIZE = 150000


def make_exfat_folders(work):
    """/big and /other made one after the other, /other filled first, then
    /big's 120 photos: /other takes the cluster after /big's first, so /big,
    grown past it, gets a FAT chain. DATA.BIN (contiguous) last."""
    image = os.path.join(work, "exfat-folders.img")
    steps = [("/big", None), ("/other", None)]
    steps += [("/other/" + n, content(n, 100 + i)) for i, n in enumerate(OTHER)]
    steps += [("/big/" + n, content(n, 1280)) for n in BIG]
    steps.append(("/DATA.BIN", content("DATA.BIN", DATA_SIZE)))
    fixture_checks.exfat_volume(work, image, 8 << 20, steps)
    return image


def exfat_chain(image, first):
    fat, _, _ = fixture_checks.exfat_layout(image)
    chain = [first]
    with open(image, "rb") as f:
        while len(chain) < 64:
            f.seek(fat + chain[-1] * 4)
            nxt = struct.unpack("<I", f.read(4))[0]
            if nxt < 2 or nxt >= 0xFFFFFFF7:
                break
            chain.append(nxt)
    return chain


def set_names(image, clusters):
    """The names of the entry sets that lie whole in a folder's clusters given in order, and of
    the set cut by their end after its stream entry: the characters of its name entries read
    before the end, or "_" for none."""
    _, heap, spc = fixture_checks.exfat_layout(image)
    with open(image, "rb") as f:
        data = b""
        for c in clusters:
            f.seek((heap + (c - 2) * spc) * SECTOR)
            data += f.read(spc * SECTOR)
    names, i = [], 0
    while i + 32 <= len(data) and data[i] != 0:
        count = data[i + 1]
        if data[i] != 0x85:
            i += 32
            continue
        whole = i + 32 * (count + 1) <= len(data)
        if not whole and i + 64 > len(data):
            break
        chars = b"".join(data[i + 32 * k + 2:i + 32 * k + 32] for k in range(2, count + 1) if i + 32 * k < len(data))
        names.append(chars.decode("utf-16-le")[:data[i + 32 + 3]].rstrip("\0") or "_")
        if not whole:
            break
        i += 32 * (count + 1)
    return names


def set_entries(image, clusters):
    """(name, stream entry's image offset, first name entry's image offset) of each set whose
    file entry lies in the first of a folder's clusters (given in order)."""
    _, heap, spc = fixture_checks.exfat_layout(image)
    size = spc * SECTOR
    offsets = [(heap + (c - 2) * spc) * SECTOR for c in clusters[:2]]
    data = b""
    with open(image, "rb") as f:
        for at in offsets:
            f.seek(at)
            data += f.read(size)
    where = lambda i: offsets[i // size] + i % size
    out = []
    for i in range(0, size, 32):
        if data[i] == 0x85:
            name = b"".join(data[i + 32 * k + 2:i + 32 * k + 32] for k in range(2, data[i + 1] + 1))
            out.append((name.decode("utf-16-le")[:data[i + 35]], where(i + 32), where(i + 64)))
    return out


def stream_entry(image, first, folder=None):
    """The image offset of the stream entry whose first cluster is `first` in the folder of the
    clusters `folder` (the root's first cluster when None)."""
    _, heap, spc = fixture_checks.exfat_layout(image)
    with open(image, "rb") as f:
        if folder is None:
            folder = [struct.unpack_from("<I", f.read(SECTOR), 0x60)[0]]
        for c in folder:
            at = (heap + (c - 2) * spc) * SECTOR
            f.seek(at)
            entries = f.read(spc * SECTOR)
            for i in range(0, len(entries), 32):
                if entries[i] == 0xC0 and struct.unpack_from("<I", entries, i + 20)[0] == first:
                    return at + i
    raise RuntimeError(f"no stream entry of cluster {first} in the folder at {folder}")


def first_cluster(image, lba):
    _, heap, spc = fixture_checks.exfat_layout(image)
    return (lba - heap) // spc + 2


def folder_paths(fsprobe, image):
    r = run(fsprobe, "list", image)
    paths = [line.split("\t")[7] for line in r.stdout.splitlines()[1:] if line.count("\t") >= 7]
    return paths, r


def exfat_folder_cases(a, work, image):
    paths, clean = folder_paths(a.fsprobe, image)
    rows = {line.split("\t")[7]: line.split("\t") for line in clean.stdout.splitlines()[1:]}
    if not check(clean.returncode == 0 and {"/big/" + n for n in BIG} <= set(paths),
                 f"exFAT folders: the clean volume lists {len(paths)} paths: {clean.stderr}"):
        return
    big = first_cluster(image, int(rows["/big"][4]))
    other = first_cluster(image, int(rows["/other"][4]))
    chain = exfat_chain(image, big)
    # The layout the cases need: /big chained over three clusters, /other right after its first.
    if not check(len(chain) == 3 and other == big + 1 and chain[1] != big + 1,
                 f"exFAT folders: /big's chain {chain}, /other at {other}"):
        return
    fat, _, _ = fixture_checks.exfat_layout(image)
    cases = [
        ("first entry free", chain[0], 0, 1),
        ("first entry bad", chain[0], 0xFFFFFFF7, 1),
        ("first entry out of range", chain[0], 0x00FFFFFF, 1),
        ("a mid-chain entry back to the first", chain[1], chain[0], 2),
        ("first entry into /other", chain[0], other, 1),
    ]
    for name, cluster, value, kept in cases:
        what = "exFAT /big's chain: " + name
        img = patched(image, work, "folders-x.img", [(fat + cluster * 4, struct.pack("<I", value))])
        paths, r = folder_paths(a.fsprobe, img)
        check(r.returncode == 1, f"{what}: list exit {r.returncode}")
        big_files = {p[len("/big/"):] for p in paths if p.startswith("/big/")}
        check(big_files == set(set_names(image, chain[:kept])),
              f"{what}: /big lists {len(big_files)} entries, not those of its first {kept} clusters: "
              f"{sorted(big_files - set(BIG))[:5]}")
        check(sorted(p for p in paths if p.startswith("/other/")) == ["/other/" + n for n in OTHER],
              f"{what}: /other lists {[p for p in paths if p.startswith('/other/')]}")
        told = f"folder /big: its cluster chain breaks after {kept} cluster{'s' if kept > 1 else ''}"
        check(told in r.stderr, f"{what}: not told: {r.stderr!r}")


def exfat_length_cases(a, work, image):
    _, clean = folder_paths(a.fsprobe, image)
    rows = {line.split("\t")[7]: line.split("\t") for line in clean.stdout.splitlines()[1:]}
    data_id, data_lba = int(rows["/DATA.BIN"][0]), int(rows["/DATA.BIN"][4])
    entry = stream_entry(image, first_cluster(image, data_lba))
    data = content("DATA.BIN", DATA_SIZE)
    volume_bytes = os.path.getsize(image)
    # Lengths the set's checksum proves (made anew: as some system wrote them): damage that no
    # copy of the file can be whole with.
    cases = [
        ("valid-data length past the data length", DATA_SIZE + 1, DATA_SIZE, DATA_SIZE, True),
        ("data length past the volume", DATA_SIZE, 1 << 40, DATA_SIZE, True),
        ("both lengths past the volume", 1 << 40, 1 << 40, None, True),
        # One field changed, the checksum failing: the valid-data length, which fits the file's own
        # clusters, is its size; it is written whole.
        ("data length past the volume, the set's checksum failing", DATA_SIZE, 1 << 40, DATA_SIZE, False),
    ]
    for name, valid, length, kept, anew in cases:
        what = "exFAT DATA.BIN: " + name
        edits = [(entry + 8, struct.pack("<Q", valid)), (entry + 24, struct.pack("<Q", length))]
        if anew:
            edits.append((entry - 30, set_checksum(image, entry - 32, edits)))
        img = patched(image, work, "length-x.img", edits)
        whole = not anew
        cat = os.path.join(work, "data.bin")
        r = run(a.fsprobe, "cat", img, "--node", data_id, "--out", cat)
        got = open(cat, "rb").read() if os.path.exists(cat) else b""
        check(r.returncode == (0 if whole else 1) and ("not whole" in r.stderr) != whole,
              f"{what}: cat exit {r.returncode}: {r.stderr}")
        if kept is not None:
            check(got == data, f"{what}: cat wrote {len(got)} bytes, not DATA.BIN's {DATA_SIZE}")
        else:
            check(got[:DATA_SIZE] == data and len(got) < volume_bytes, f"{what}: cat wrote {len(got)} bytes")
        out = tempfile.mkdtemp(dir=work)
        r = run(a.fsprobe, "recover", img, "--out", out)
        files = fixture_checks.files_below(out)
        check(r.returncode == (0 if whole else 1) and failed_count(r.stdout) == (0 if whole else 1),
              f"{what}: recover exit {r.returncode}: {r.stdout[-300:]}")
        for n in BIG + OTHER:
            size = 1280 if n in BIG else 100 + OTHER.index(n)
            if not check(files.get(n) == content(n, size), f"{what}: recover: {n} is not byte-exact"):
                break


def set_checksum(image, at, edits):
    """The checksum of the entry set whose file entry lies at `at` in the image, with `edits`
    made: the system's sum over the set's entries but the checksum's own two bytes."""
    with open(image, "rb") as f:
        f.seek(at)
        entries = bytearray(f.read(32 * 19))
    for offset, data in edits:
        if 0 <= offset - at < len(entries):
            entries[offset - at:offset - at + len(data)] = data
    total = 0
    for i in range(32 * (entries[1] + 1)):
        if i not in (2, 3):
            total = (((total & 1) << 15) + (total >> 1) + entries[i]) & 0xFFFF
    return struct.pack("<H", total)


def exfat_entry_cases(a, work, image):
    """One byte of an entry changed: a type 0x00 where an entry starts (in the root's first sector,
    in /big's second cluster), /big's valid-data length 0 or half its data length, /big's file
    entry of an odd type. Every file whose entries are sound is listed; an entry that cannot be
    read is told by its folder's path (exit 1); nothing else is lost (exit 0). And DATA.BIN's
    valid-data length below its data length (its set's checksum made anew): listed at its data
    length, its bytes up to the valid length then zeros, and counted whole."""
    paths, clean = folder_paths(a.fsprobe, image)
    rows = {line.split("\t")[7]: line.split("\t") for line in clean.stdout.splitlines()[1:]}
    fat, heap, spc = fixture_checks.exfat_layout(image)
    with open(image, "rb") as f:
        root = struct.unpack_from("<I", f.read(SECTOR), 0x60)[0]
    big = exfat_chain(image, first_cluster(image, int(rows["/big"][4])))
    big_stream = stream_entry(image, big[0])
    other_stream = stream_entry(image, first_cluster(image, int(rows["/other"][4])))
    root_sector = heap + (root - 2) * spc
    second_at = (heap + (big[1] - 2) * spc) * SECTOR
    with open(image, "rb") as f:
        f.seek(second_at)
        second = f.read(spc * SECTOR)
    # A set that starts in /big's second cluster, after the one that crosses into it.
    in_second = second_at + next(i for i in range(0, len(second), 32) if second[i] == 0x85)
    if not check(clean.returncode == 0 and len(big) == 3 and big_stream // SECTOR == root_sector and
                 other_stream // SECTOR == root_sector,
                 f"exFAT entries: /big's chain {big}, its entry at {big_stream}, /other's at {other_stream}"):
        return
    with open(image, "rb") as f:
        f.seek(in_second + 66)
        lost_photo = f.read(30).decode("utf-16-le").rstrip("\0")
    big_length = struct.unpack_from("<Q", open(image, "rb").read()[big_stream:big_stream + 32], 24)[0]
    unread = ": an entry could not be read"
    # /big's first cluster's last sector reads as zeros: the sets whose stream entries lay there are lost,
    # the one whose name entry alone lay there is read as "_", the rest of /big is listed.
    first_at = (heap + (big[0] - 2) * spc) * SECTOR
    zeros_at = first_at + (spc - 1) * SECTOR
    big_sets = set_entries(image, big)
    in_zeros = [n for n, stream, name in big_sets if zeros_at <= stream < first_at + spc * SECTOR]
    named_in_zeros = [n for n, stream, name in big_sets if stream < zeros_at <= name < first_at + spc * SECTOR]
    cases = [
        ("/other's file entry's type 0x00 in the root's first sector", [(other_stream - 32, b"\0")], None, set()),
        ("/other's stream entry's type 0x00 in the root's first sector", [(other_stream, b"\0")],
         "the root folder" + unread, {"/other"} | {"/other/" + n for n in OTHER}),
        ("a file entry's type 0x00 in /big's second cluster", [(in_second, b"\0")], None, set()),
        ("a stream entry's type 0x00 in /big's second cluster", [(in_second + 32, b"\0")], "folder /big" + unread,
         {"/big/" + lost_photo}),
        ("/big's first cluster's last sector all zeros", [(zeros_at, bytes(SECTOR))],
         "folder /big: part of its entries read as zeros", {"/big/" + n for n in in_zeros + named_in_zeros}),
        ("/big's valid-data length 0", [(big_stream + 8, struct.pack("<Q", 0))], None, set()),
        ("/big's valid-data length half its data length", [(big_stream + 8, struct.pack("<Q", big_length // 2))],
         None, set()),
        ("/big's file entry's type 0x84", [(big_stream - 32, b"\x84")], None, set()),
        ("/big's file entry's type 0xC0", [(big_stream - 32, b"\xC0")], None, set()),
    ]
    for name, edits, told, lost in cases:
        what = "exFAT " + name
        img = patched(image, work, "entries-x.img", edits)
        got, r = folder_paths(a.fsprobe, img)
        if told:
            check(r.returncode == 1 and told in r.stderr, f"{what}: list exit {r.returncode}: {r.stderr!r}")
        else:
            check(r.returncode == 0 and not r.stderr, f"{what}: list exit {r.returncode}: {r.stderr!r}")
        want = set(paths) - lost
        if "last sector" in name and named_in_zeros:
            want.add("/big/_")
        check(set(got) == want, f"{what}: list misses {sorted(want - set(got))[:5]}, adds {sorted(set(got) - want)[:5]}")
    check(len(in_zeros) >= 4, f"exFAT: /big's first cluster's last sector holds {in_zeros}")

    valid = 70000  # inside a cluster, past the first ones
    what = "exFAT DATA.BIN's valid-data length below its data length"
    data_stream = stream_entry(image, first_cluster(image, int(rows["/DATA.BIN"][4])))
    # As the system writes a file it allocated ahead: its set's checksum holds.
    edits = [(data_stream + 8, struct.pack("<Q", valid))]
    img = patched(image, work, "valid-x.img", edits + [(data_stream - 30, set_checksum(image, data_stream - 32, edits))])
    # The system's driver reads zeros past the valid length (exfat-fuse and icat read the
    # clusters as they are: DATA.BIN's old bytes).
    want = content("DATA.BIN", DATA_SIZE)[:valid] + bytes(DATA_SIZE - valid)
    listed = {line.split("\t")[7]: line.split("\t") for line in run(a.fsprobe, "list", img).stdout.splitlines()[1:]}
    check(int(listed["/DATA.BIN"][3]) == DATA_SIZE, f"{what}: listed at {listed['/DATA.BIN'][3]} bytes")
    cat = os.path.join(work, "valid.bin")
    r = run(a.fsprobe, "cat", img, "--node", rows["/DATA.BIN"][0], "--out", cat)
    got = open(cat, "rb").read() if os.path.exists(cat) else b""
    check(r.returncode == 0 and got == want, f"{what}: cat exit {r.returncode}, {len(got)} bytes: {r.stderr}")
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", img, "--out", out)
    check(r.returncode == 0 and failed_count(r.stdout) == 0 and fixture_checks.files_below(out).get("DATA.BIN") == want,
          f"{what}: recover exit {r.returncode}: {r.stdout[-300:]}")

    # One flipped bit: photo_010.jpg's data length's bit 20 (its set's checksum now fails) would
    # have it hold the photos after it. Its valid-data length still gives its size: every file is
    # written whole and byte-exact, none named.
    what = "exFAT photo_010.jpg's data length's bit 20"
    photo_stream = stream_entry(image, first_cluster(image, int(rows["/big/photo_010.jpg"][4])), big)
    with open(image, "rb") as f:
        f.seek(photo_stream + 26)
        flipped = bytes([f.read(1)[0] ^ 0x10])
    img = patched(image, work, "length-bit.img", [(photo_stream + 26, flipped)])
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", img, "--out", out)
    files = fixture_checks.files_below(out)
    wrong = [n for n in BIG if files.get(n) != content(n, 1280)]
    check(r.returncode == 0 and not wrong and "not whole" not in r.stderr,
          f"{what}: recover exit {r.returncode}, not byte-exact {wrong[:5]}: {r.stderr[-300:]}")

    # A copy of DATA.BIN's set left after /other's end entry (a system that did not clear the
    # cluster): listed as a deleted file past /other's end, never a live one; DATA.BIN stays
    # whole and byte-exact, the copy (its clusters DATA.BIN's) is the one named not whole.
    what = "exFAT a copy of DATA.BIN's set after /other's end entry"
    other_at = (heap + (first_cluster(image, int(rows["/other"][4])) - 2) * spc) * SECTOR
    with open(image, "rb") as f:
        f.seek(other_at)
        other = f.read(spc * SECTOR)
        f.seek(data_stream - 32)
        data_set = f.read(96)
    end = next(i for i in range(0, len(other), 32) if other[i] == 0)
    img = patched(image, work, "stale.img", [(other_at + end + 32, data_set)])
    listed = {line.split("\t")[7]: line.split("\t") for line in run(a.fsprobe, "list", img).stdout.splitlines()[1:]}
    check(listed.get("/other/DATA.BIN", [""] * 3)[2] == "deleted-file" and listed["/DATA.BIN"][2] == "file",
          f"{what}: listed as {listed.get('/other/DATA.BIN')}")
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", img, "--out", out)
    named = [l for l in r.stderr.splitlines() if l.endswith("is not whole")]
    data_out = [os.path.join(d, f) for d, _, fs in os.walk(out) for f in fs if f == "DATA.BIN"]
    top = min(data_out, key=len) if data_out else None
    check(top is not None and open(top, "rb").read() == content("DATA.BIN", DATA_SIZE) and
          "/other/DATA.BIN is not whole" in r.stderr and len(named) == 1,
          f"{what}: recover exit {r.returncode}: {r.stderr[-400:]}")


DOCS = ["d%02d.txt" % i for i in range(6)]
ROOT_FILES = {"R%d.BIN" % i: 1500 + i for i in range(3)}
LONG = "notes-of-the-trip.txt"  # a name in two name entries


def make_exfat_shared(work):
    """An exFAT volume of 512-byte clusters (mkfs.exfat -c 512): /docs with six files and
    /docs/sub with s.txt, then three files and one of a longer name in the root, an empty folder
    and one whose only file was deleted. /docs outgrows its first cluster after its first files'
    data: its second cluster, further on, holds /docs/sub's entry."""
    image = os.path.join(work, "exfat-shared.img")
    steps = [("/docs", None)] + [("/docs/" + n, content(n, 700 + i)) for i, n in enumerate(DOCS)]
    steps += [("/docs/sub", None), ("/docs/sub/s.txt", content("s.txt", 900))]
    steps += [("/" + n, content(n, size)) for n, size in ROOT_FILES.items()]
    steps.append(("/" + LONG, content(LONG, 1600)))
    # Folders whose first cluster holds no live entry: sound, nothing lost.
    steps += [("/empty", None), ("/gone", None), ("/gone/x.txt", content("x.txt", 600)),
              ("/gone/x.txt", fixture_checks.REMOVE)]
    fixture_checks.exfat_volume(work, image, 8 << 20, steps, ("-c", "512"))
    return image


def exfat_shared_cases(a, work, image):
    """A folder that starts on another folder's cluster, a folder whose chain ends at an end mark
    before its length, a folder whose first cluster holds a file's bytes or is none of the
    volume's, a file whose stream entry is odd: the folder is told by its path, the run exits 1,
    and every file still listed is recovered byte-exact. One odd entry among sound ones in a
    folder's first sector, or in a file's name entries, gives nothing up (exit 0): the file keeps
    the name read before it, or "_"."""
    paths, clean = folder_paths(a.fsprobe, image)
    rows = {line.split("\t")[7]: line.split("\t") for line in clean.stdout.splitlines()[1:]}
    sizes = {**ROOT_FILES, **{n: 700 + i for i, n in enumerate(DOCS)}, "s.txt": 900, "x.txt": 600, LONG: 1600}
    want = {"/docs/sub/s.txt", "/empty", "/gone/x.txt", "/" + LONG} | {"/docs/" + n for n in DOCS}
    if not check(clean.returncode == 0 and want <= set(paths),
                 f"exFAT shared clusters: the clean volume lists {paths}: {clean.stderr}"):
        return
    fat, heap, spc = fixture_checks.exfat_layout(image)
    with open(image, "rb") as f:
        boot = f.read(SECTOR)
    root, cluster_count = struct.unpack_from("<I", boot, 0x60)[0], struct.unpack_from("<I", boot, 0x5C)[0]
    docs = exfat_chain(image, first_cluster(image, int(rows["/docs"][4])))
    sub = first_cluster(image, int(rows["/docs/sub"][4]))
    docs_entry = stream_entry(image, docs[0], exfat_chain(image, root))
    sub_entry = stream_entry(image, sub, docs)
    d01_entry = stream_entry(image, first_cluster(image, int(rows["/docs/d01.txt"][4])), docs)
    long_entry = stream_entry(image, first_cluster(image, int(rows["/" + LONG][4])), exfat_chain(image, root))
    sub_at = (heap + (sub - 2) * spc) * SECTOR
    with open(image, "rb") as f:
        f.seek(sub_at)
        sub_types = list(f.read(SECTOR)[:4 * 32:32])
    # The layout the cases need: /docs over two clusters, /docs/sub's entry in the second, and
    # s.txt's entries first in /docs/sub, then its end.
    if not check(len(docs) == 2 and docs[1] != docs[0] + 1 and sub_entry // SECTOR == heap + (docs[1] - 2) * spc and
                 sub_types == [0x85, 0xC0, 0xC1, 0x00],
                 f"exFAT shared clusters: /docs's chain {docs}, /docs/sub's entry at {sub_entry}, "
                 f"its entries {sub_types}"):
        return
    taken = "its first cluster belongs to another folder"
    in_docs = set(DOCS) | {"sub"}
    cases = [
        ("/docs starts on the root's cluster", [(docs_entry + 20, struct.pack("<I", root))], "/docs", taken, set()),
        ("/docs/sub starts on /docs's first cluster", [(sub_entry + 20, struct.pack("<I", docs[0]))],
         "/docs/sub", taken, in_docs),
        ("/docs/sub starts on /docs's second cluster, which holds its entry",
         [(sub_entry + 20, struct.pack("<I", docs[1]))], "/docs/sub", taken, in_docs),
        ("/docs's chain ends at an end mark after its first cluster",
         [(fat + docs[0] * 4, struct.pack("<I", 0xFFFFFFFF))], "/docs", "its cluster chain breaks after 1 cluster",
         set(set_names(image, docs[:1]))),
        ("/docs/sub's first cluster holds a file's bytes",
         [(sub_at, content("R0.BIN", ROOT_FILES["R0.BIN"])[:SECTOR])],
         "/docs/sub", "its first cluster holds no folder entries", in_docs),
        # A vendor's extension entry (a flipped bit would do the same) where s.txt's entries end.
        ("/docs/sub's first sector holds an entry of an unknown type after s.txt's",
         [(sub_at + 3 * 32, b"\xE0")], "/docs/sub", None, in_docs | {"sub/s.txt"}),
        # One bit of a name entry's type flipped (0xC1 to 0xC3): the name is lost as far as
        # that entry held it, the file and its folder are not.
        ("s.txt's only name entry of an odd type", [(sub_at + 2 * 32, b"\xC3")], "/docs/sub", None,
         in_docs | {"sub/_"}, {"/docs/sub/_": "s.txt"}),
        (LONG + "'s second name entry of an odd type", [(long_entry + 2 * 32, b"\xC3")], "/", None,
         in_docs | {"sub/s.txt"}, {"/" + LONG[:15]: LONG}),
        # One bit of a stream entry's type flipped (0xC0 to 0xC2): where the file lies is unknown.
        ("d01.txt's stream entry of an odd type", [(d01_entry, b"\xC2")], "/docs", "an entry could not be read",
         in_docs - {"d01.txt"} | {"sub/s.txt"}),
        ("/docs/sub's first cluster 0", [(sub_entry + 20, struct.pack("<I", 0))], "/docs/sub",
         "its first cluster lies outside the volume", in_docs),
        ("/docs/sub's first cluster past the heap", [(sub_entry + 20, struct.pack("<I", cluster_count + 2))],
         "/docs/sub", "its first cluster lies outside the volume", in_docs),
    ]
    for name, edits, folder, told, listed, *rest in cases:
        shown = rest[0] if rest else {}  # a file listed under another name: its path -> its name
        what = "exFAT " + name
        img = patched(image, work, "shared-x.img", edits)
        paths, r = folder_paths(a.fsprobe, img)
        if told:
            check(r.returncode == 1 and f"folder {folder}: {told}" in r.stderr,
                  f"{what}: list exit {r.returncode}: {r.stderr!r}")
        else:
            check(r.returncode == 0 and not r.stderr, f"{what}: list exit {r.returncode}: {r.stderr!r}")
        got = {p[len("/docs/"):] for p in paths if p.startswith("/docs/")}
        check(got == listed, f"{what}: /docs lists {sorted(got)}, not {sorted(listed)}")
        long_path = next((p for p, n in shown.items() if n == LONG), "/" + LONG)
        check(all("/" + n in paths for n in ROOT_FILES) and long_path in paths, f"{what}: the root lists {paths}")
        out = tempfile.mkdtemp(dir=work)
        r = run(a.fsprobe, "recover", img, "--out", out)
        files = fixture_checks.files_below(out)
        # What recover writes, by name: the file each stands for.
        want = {n: n for n in [*ROOT_FILES, LONG, "x.txt"]}
        want.update((n.split("/")[-1], n.split("/")[-1]) for n in listed if n != "sub")
        for path, n in shown.items():
            want.pop(n, None)
            want[path.split("/")[-1]] = n
        check(r.returncode == (1 if told else 0) and failed_count(r.stdout) == 0 and set(files) == set(want) and
              all(files[n] == content(o, sizes[o]) for n, o in want.items()),
              f"{what}: recover exit {r.returncode}, wrote {sorted(files)}, not {sorted(want)} byte-exact")


def carved_paths(stdout):
    return {"/" + cols[7] for cols in (line.split("\t") for line in stdout.splitlines())
            if len(cols) > 7 and cols[0] == "file" and cols[1] != "fs"}


def deep_scan(a, served, what, want):
    """The deep scan finds the volume a parse of it finds."""
    r = run(a.fsprobe, "carve", served, "--files")
    got = carved_paths(r.stdout)
    check(want <= got, f"{what}: carve finds {sorted(got)[:8]}, not {sorted(want - got)}")


def fat_guess_case(a, work):
    """FAT16: LIVE.BIN's first entry set free in both FATs."""
    image, files = make_fat(work, "fat16.img", 16)
    listed, r = listing(a.fsprobe, image)
    if not check(r.returncode == 0 and "/LIVE.BIN" in listed, f"FAT16: the clean volume: {r.stderr}"):
        return
    lay = fixture_checks.fat_layout(image)
    live_id, live_lba = listed["/LIVE.BIN"]
    first = (live_lba - lay.data) // lay.spc + 2
    edits = [((lay.reserved + k * lay.fat_sectors) * SECTOR + first * 2, b"\0\0") for k in range(lay.fats)]
    img = patched(image, work, "fat16-free.img", edits)
    what = "FAT16 live file's first entry free"
    listed2, r = listing(a.fsprobe, img)
    check(set(listed2) == set(listed), f"{what}: list gives {sorted(listed2)}")
    out = tempfile.mkdtemp(dir=work)
    r = run(a.fsprobe, "recover", img, "--out", out)
    got = fixture_checks.files_below(out)
    check(r.returncode == 1 and failed_count(r.stdout) >= 1, f"{what}: recover exit {r.returncode}: {r.stdout[-300:]}")
    for n in ("KEEP.BIN", "TAIL.BIN"):
        check(got.get(n) == content(n, files[n]), f"{what}: {n} is not byte-exact")
    cat = os.path.join(work, "live.bin")
    r = run(a.fsprobe, "cat", img, "--node", live_id, "--out", cat)
    check(r.returncode != 0 and "not whole" in r.stderr, f"{what}: cat exit {r.returncode}: {r.stderr}")


def fat_unreadable_cases(a, work):
    """Both FATs' first sectors unreadable or zeroed: said, not whole, and the deep scan finds the volume."""
    for name, size, options in (("FAT16", 16, ()), ("FAT32", 64, ("-F", "32"))):
        image, files = make_fat(work, name.lower() + "-both.img", size, *options)
        lay = fixture_checks.fat_layout(image)
        firsts = [lay.reserved + k * lay.fat_sectors for k in range(lay.fats)]
        clean, r = listing(a.fsprobe, image)
        zeroed = patched(image, work, name.lower() + "-zeroed.img", [(s * SECTOR, bytes(SECTOR)) for s in firsts])
        for how, img, bad in (("unreadable", image, firsts), ("zeroed", zeroed, [])):
            what = f"{name} both FATs' first sectors {how}"
            with Served(a.faultyfs, img, work, bad) as served:
                listed, r = listing(a.fsprobe, served)
                check(set(listed) == set(clean), f"{what}: list gives {sorted(listed)}, clean {sorted(clean)}")
                if bad:
                    check(r.returncode == 1 and "FAT" in r.stderr and "could not be read" in r.stderr,
                          f"{what}: list exit {r.returncode}: {r.stderr!r}")
                out = tempfile.mkdtemp(dir=work)
                r = run(a.fsprobe, "recover", served, "--out", out)
                got = fixture_checks.files_below(out)
                # Every file's chain starts in the lost sector: none is counted whole.
                check(r.returncode == 1 and failed_count(r.stdout) == len(files),
                      f"{what}: recover exit {r.returncode}: {r.stdout[-300:]}")
                check(all(n in got for n in files), f"{what}: recover wrote {sorted(got)}")
                deep_scan(a, served, what, set(clean))


def fat32_lost_chain_case(a, work):
    """FAT32: SMALL.BIN, then BIG.BIN, whose chain runs on from the first FAT sector into the
    second; that sector unreadable in both FATs."""
    image = os.path.join(work, "fat32-chain.img")
    mkfs_vfat(image, 64, "-F", "32")
    files = {"SMALL.BIN": content("SMALL.BIN", 3000), "BIG.BIN": content("BIG.BIN", 100000)}
    for n, data in files.items():
        mcopy(image, n, data, work)
    lay = fixture_checks.fat_layout(image)
    spc = lay.spc
    listed, r = listing(a.fsprobe, image)
    first = (listed["/BIG.BIN"][1] - lay.data) // spc + 2  # FAT32: no root region before the data
    per_sector = SECTOR // 4
    # Its clusters up to the first whose entry lies in the second sector.
    kept = (per_sector - first + 1) * spc * SECTOR
    if not check(r.returncode == 0 and first < per_sector and kept < len(files["BIG.BIN"]),
                 f"FAT32: BIG.BIN at cluster {first}, {spc} sectors a cluster: its chain is not in two FAT sectors"):
        return
    bad = [lay.reserved + k * lay.fat_sectors + 1 for k in range(lay.fats)]
    with Served(a.faultyfs, image, work, bad) as served:
        fixture_checks.read_error_choices(a.fsprobe, served, work, "FAT32 the FAT sector of BIG.BIN's chain unreadable",
                                          "BIG.BIN", files["BIG.BIN"], kept, {"SMALL.BIN": files["SMALL.BIN"]}, check)


# In the root in this order: changelog.gz and notes-2024.txt lie before
# cluster 65,536, filler.bin runs past it, late.zip and after.bin lie beyond;
# all but after.bin are deleted. Every name is told from the others by all
# but its first character, which a deleted short name loses.
HIGH_DELETED = ("changelog.gz", "notes-2024.txt", "filler.bin", "late.zip")


def stored_zip(name, data):
    """A ZIP archive holding `data` as `name`, stored, dated 2024-01-01."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), data)
    return out.getvalue()


def make_fat32_high(work):
    """A 34 MiB FAT32 with 512-byte clusters (mkfs.vfat -F 32 -s 1), the files copied into its root
    by mtools (filler.bin takes the data area up to past cluster 65,536), then mdel of
    HIGH_DELETED: name -> bytes of every file."""
    image = os.path.join(work, "fat32-high.img")
    mkfs_vfat(image, 34, "-F", "32", "-s", "1")
    files = {"changelog.gz": gzip.compress(content("changelog", 102000), mtime=0),
             "notes-2024.txt": content("notes", 30000),
             "filler.bin": random.Random(7).randbytes(33 << 20),
             "late.zip": stored_zip("late.bin", content("late", 40000)),
             "after.bin": content("after.bin", 30000)}
    for n, data in files.items():
        mcopy(image, n, data, work)
    for n in HIGH_DELETED:
        subprocess.run(["mdel", "-i", image, "::/" + n], check=True, capture_output=True, env=ENV)
    return image, files


def start_lbas(fsprobe, image):
    """path -> start LBA of everything `list` gives (folders too), and the run."""
    r = run(fsprobe, "list", image)
    rows = [l.split("\t") for l in r.stdout.splitlines()[1:]]
    return {cols[7]: int(cols[4]) for cols in rows}, r


def clear_deleted_high_words(image, folder_lba, spc, work):
    """A copy of image whose deleted entries in the folder's first cluster have their start
    cluster's high word cleared, as a system that clears them leaves them."""
    out = os.path.join(work, "fat32-high-cleared.img")
    shutil.copyfile(image, out)
    with open(out, "r+b") as f:
        f.seek(folder_lba * SECTOR)
        entries = bytearray(f.read(SECTOR * spc))
        for at in range(0, len(entries), 32):
            if entries[at] == 0xE5 and entries[at + 11] != 0x0F:
                entries[at + 20:at + 22] = b"\0\0"
        f.seek(folder_lba * SECTOR)
        f.write(entries)
    return out


def fat32_high_word_cases(a, work):
    """The FAT32 of make_fat32_high as mdel left it, and with the high words cleared."""
    image, files = make_fat32_high(work)
    listed, r = start_lbas(a.fsprobe, image)
    lay = fixture_checks.fat_layout(image)
    # By name without its first character, as the deleted short names are listed.
    cluster = {p.rsplit("/", 1)[1][1:]: (lba - lay.data) // lay.spc + 2 for p, lba in listed.items() if lba}
    below = [n for n in ("changelog.gz", "notes-2024.txt", "filler.bin") if cluster.get(n[1:], 1 << 20) < 0x10000]
    if not check(r.returncode == 0 and len(below) == 3 and cluster.get("ate.zip", 0) > 0xFFFF,
                 f"FAT32 high words: the files do not lie on both sides of cluster 65,536: {cluster} {r.stderr}"):
        return
    root = lay.data + (lay.root_cluster - 2) * lay.spc
    for what, served in (("kept", image), ("cleared", clear_deleted_high_words(image, root, lay.spc, work))):
        tag = f"FAT32 high words {what}"
        out = tempfile.mkdtemp(dir=work)
        r = run(a.fsprobe, "carve", served, "--files", "--out", out)
        got = {n[1:]: data for n, data in fixture_checks.files_below(out).items()}
        # "fsprobe: NAME of the volume at LBA is not whole"
        not_whole = {l.split(" of the volume")[0].split(": ", 1)[-1].rsplit("/", 1)[-1][1:]
                     for l in r.stderr.splitlines() if l.endswith(" is not whole")}
        for n, data in files.items():
            written, whole = got.get(n[1:]), n[1:] not in not_whole
            if written is None:
                check(False, f"{tag}: {n} not written")
            elif what == "kept" or n == "late.zip":
                check(written == data and whole, f"{tag}: {n} byte-exact {written == data}, counted whole {whole}")
            else:
                check(written == data or not whole, f"{tag}: {n} is counted whole with another's bytes")
        want = 1 if not_whole else 0
        check(r.returncode == want and (what == "cleared" or not not_whole),
              f"{tag}: carve exit {r.returncode}, not whole: {sorted(not_whole)} {r.stderr[-300:]}")


def fat32_same_low_word_cases(a, work):
    """A 40 MiB FAT32 with 512-byte clusters: OTHER.TXT at cluster 3, FILLER.BIN (kept) up to
    cluster 65,538, WW.TXT at 65,539 (0x10003), of OTHER.TXT's size; OTHER.TXT deleted, then
    WW.TXT, its high word cleared as other systems delete (its entry reads cluster 3); on the
    stick also used where high words are kept, KEPT.BIN deleted there too. `recover` (no scan)
    and `carve --files --out` (after the scan) never write WW.TXT or OTHER.TXT as whole with the
    other's bytes."""
    texts = {"OTHER.TXT": b"".join(b"other line %05d of the other text\n" % i for i in range(60)),
             "WW.TXT": b"".join(b"ww line %05d of the ww text!!!!!!\n" % i for i in range(60))}
    for mixed in (False, True):
        tag = "FAT32 same low word, " + ("a stick also used where high words are kept" if mixed else "one system")
        image = os.path.join(work, "same-low.img")
        mkfs_vfat(image, 40, "-F", "32", "-s", "1")
        mcopy(image, "OTHER.TXT", texts["OTHER.TXT"], work)
        mcopy(image, "FILLER.BIN", random.Random(3).randbytes((0x10003 - 8) * SECTOR), work)
        mcopy(image, "WW.TXT", texts["WW.TXT"], work)
        gone = ["OTHER.TXT", "WW.TXT"]
        if mixed:
            mcopy(image, "KEPT.BIN", random.Random(4).randbytes(3000), work)
            gone.append("KEPT.BIN")
        for n in gone:
            subprocess.run(["mdel", "-i", image, "::/" + n], check=True, capture_output=True, env=ENV)
        lay = fixture_checks.fat_layout(image)
        with open(image, "r+b") as f:
            root = (lay.data + (lay.root_cluster - 2) * lay.spc) * SECTOR
            f.seek(root)
            entries = bytearray(f.read(SECTOR))
            at = next(i for i in range(0, SECTOR, 32) if entries[i:i + 11] == b"\xe5W      TXT")
            if not check(entries[at + 20:at + 22] == b"\x01\x00" and entries[at + 26:at + 28] == b"\x03\x00",
                         f"{tag}: WW.TXT does not begin at 0x10003"):
                continue
            f.seek(root + at + 20)
            f.write(b"\0\0")
        for how in ("recover", "carve"):
            out = tempfile.mkdtemp(dir=work)
            if how == "recover":
                r = run(a.fsprobe, "recover", image, "--out", out)
            else:
                r = run(a.fsprobe, "carve", image, "--files", "--out", out)
            # By name without its first character, as the deleted short names are listed.
            got = {k[1:]: v for k, v in fixture_checks.files_below(out).items()}
            # "fsprobe: PATH is not whole", "fsprobe: NAME of the volume at LBA is not whole"
            not_whole = {l.split(": ", 1)[-1].split(" is not whole")[0].split(" of the volume")[0].rsplit("/", 1)[-1][1:]
                         for l in r.stderr.splitlines() if l.endswith(" is not whole")}
            for n, data in texts.items():
                whole = n[1:] not in not_whole
                check(n[1:] in got and (got[n[1:]] == data or not whole),
                      f"{tag}, {how}: {n} counted whole {whole}, its bytes its own {got.get(n[1:]) == data}")
            shutil.rmtree(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--faultyfs", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.exfat", "mount.exfat-fuse", "losetup", "mkfs.vfat", "mcopy", "mdel"),
                                        fuse=True)
    if skip:
        print(f"damaged_chains_check: {skip}", file=sys.stderr)
        return 77
    work = tempfile.mkdtemp(prefix="damaged-chains-")
    try:
        # Every exFAT volume first: a tool that cannot make one skips the run before any case
        # has failed, never after (a skip would hide those failures).
        try:
            exfat = make_exfat(work)
            folders = make_exfat_folders(work)
            shared = make_exfat_shared(work)
        except (subprocess.CalledProcessError, RuntimeError) as e:
            print(f"damaged_chains_check: {e}", file=sys.stderr)
            return 77
        fixture_checks.run_steps([lambda: exfat_cases(a, work, exfat),
                                  lambda: exfat_folder_cases(a, work, folders),
                                  lambda: exfat_length_cases(a, work, folders),
                                  lambda: exfat_entry_cases(a, work, folders),
                                  lambda: exfat_shared_cases(a, work, shared),
                                  lambda: fat_guess_case(a, work),
                                  lambda: fat_unreadable_cases(a, work),
                                  lambda: fat32_lost_chain_case(a, work),
                                  lambda: fat32_high_word_cases(a, work),
                                  lambda: fat32_same_low_word_cases(a, work)], check)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
