#!/usr/bin/env python3
"""fsprobe on FAT volumes with one unusual directory entry, as a failing
stick, a camera or another system's driver leaves one. Each volume is made
by mkfs.vfat with its defaults and filled by mtools: three files with long
names, a file with an 8.3 name only, a folder SUB (the same four files, a
folder DEEPER with one file), a deleted file in the root and in SUB, and a
folder MANY of 24 files with long names, over more than one cluster; then
one field of one entry in a folder's first sector is changed, one at a time,
in a FAT32 root, a FAT32 sub-folder and a FAT16 root: the 8.3 name holds
":", begins with a blank, is all blanks or reads ".."; a last-access date
with month 13, a creation time with hour 25, one long-name part's checksum
byte, one long-name part's order byte, a deleted entry's bytes made garbage,
the deleted entry's write time 22:62 or a name byte "/", a zero where an
entry starts (a long-name part's order 1, a short entry's first byte); and
a zero where an entry starts in MANY's second cluster.
`list` names every live file of the volume (the long name, or the short one
when the long name broke; an odd 8.3 name as the recovery writes it: "_" for
no name or a lost first byte, "_.." for "..", ":" as it stands, which the
recovery writes as a blank) and exits 0; `recover` writes every live file
and the deleted one byte-exact and exits 0.

FAT32 folders sharing a cluster (SUB's entry starting on the root's cluster,
SUB/DEEPER's on SUB's), SUB's first cluster written over with a file's
bytes, SUB/DEEPER's entry starting past the volume's last cluster, and
SUB's entry starting on cluster 0 (also in FAT16, where 0 would be the root
region), MANY's chain running into the root's cluster (FAT32) or into
SUB's first cluster (FAT16), and a FAT32 root cluster past the volume's
last (both boot sectors): `list` tells the folder lost by its path on
stderr, lists every other file (and MANY the files of its first cluster)
and exits 1; `recover` writes every other file byte-exact. The deep scan
of that last volume still finds the root's files in a lost folder.

A FAT32 (2 KiB clusters) and a FAT16 volume labelled MYDISK, with a folder
of 120 photos with long names over six clusters: the first, a middle or
the last sector of the folder's second cluster zeroed, its whole third
cluster, the slot after "." and "..", or the root's slot after its label:
`list` names every file whose short entry the zeros left (by its 8.3 name
when they took a part of its long name), nothing else, tells the folder
("part of its entries read as zeros") and exits 1; `recover` writes every
file listed byte-exact. The folder's chain run on into two free clusters of
zeros: every file, nothing told, exit 0. The folder's last cluster holding
a text file's lines past its end entry (right after it, after a stretch of
zeros, its last slot passing an entry's slot tests, zeros after it): `list` and the
deep scan name every file and nothing more, tell nothing, and exit 0.

The deep scan (`carve`) of the FAT32 volume with both FATs' first sectors
zeroed and ":" in an 8.3 name of the root finds the volume at its boot
sector with the root's files; of random data it finds no folder sector and
no record but the carved files'.

Usage: odd_fat_entries_check.py --fsprobe FSPROBE.
Exit 77 without mkfs.vfat or mtools."""
import argparse, os, random, shutil, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
ENV = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
failures = []

LONG = ["Alpha report.txt", "Beta notes long.txt", "Gamma picture.bin"]
PLAIN = "PLAIN.TXT"
SIZES = {"Alpha report.txt": 5000, "Beta notes long.txt": 700, "Gamma picture.bin": 9000, PLAIN: 1200}
DEEP = "Deeper file.txt"
MANY = ["Many file %02d.txt" % i for i in range(24)]


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


def run(exe, *args):
    return subprocess.run([exe] + [str(a) for a in args], capture_output=True, text=True, timeout=600, env=ENV)


def content(folder, name):
    return fixture_checks.content(folder + "/" + name, SIZES.get(name, 3000))


# ---- the volumes ----

def make_volume(work, name, fat_bits, size_mib):
    """The volume described above; its live files: path -> bytes."""
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(size_mib << 20)
    subprocess.run(["mkfs.vfat", "-F", str(fat_bits), image], check=True, capture_output=True, env=ENV)
    files = {}

    def put(folder, fname, data):
        local = os.path.join(work, "put.bin")
        with open(local, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", image, local, "::" + folder + "/" + fname], check=True, capture_output=True,
                       env=ENV)
        return data

    def mtools(*cmd):
        subprocess.run([cmd[0], "-i", image] + list(cmd[1:]), check=True, capture_output=True, env=ENV)

    for folder in ("", "/SUB"):
        if folder:
            mtools("mmd", "::/SUB")
        for n in LONG + [PLAIN]:
            files[folder + "/" + n] = put(folder, n, content(folder, n))
        put(folder, "Gone away.txt", content(folder, "Gone away.txt"))
    mtools("mmd", "::/SUB/DEEPER")
    files["/SUB/DEEPER/" + DEEP] = put("/SUB/DEEPER", DEEP, content("/SUB/DEEPER", DEEP))
    mtools("mmd", "::/MANY")
    for n in MANY:
        files["/MANY/" + n] = put("/MANY", n, content("/MANY", n)[:100])
    # Deleted last, so that no file takes their clusters: every file of the volume is whole.
    for folder in ("", "/SUB"):
        mtools("mdel", "::" + folder + "/Gone away.txt")
    return image, files


class Layout:
    """A FAT image's bytes and where its parts lie, in bytes: the FATs, the data area and the root."""

    def __init__(self, image):
        with open(image, "rb") as f:
            self.img = bytearray(f.read())
        lay = fixture_checks.fat_layout(image)
        self.spc, self.fats, self.clusters, self.root_cluster = lay.spc, lay.fats, lay.clusters, lay.root_cluster
        self.fat16 = lay.root_entries != 0
        self.fat = lay.reserved * SECTOR
        self.fat_bytes = lay.fat_sectors * SECTOR
        self.data = lay.data * SECTOR
        root_region = lay.reserved + lay.fats * lay.fat_sectors
        self.root = root_region * SECTOR if self.fat16 else self.cluster(self.root_cluster)

    def last_cluster(self):
        return self.clusters + 1

    def cluster(self, c):
        return self.data + (c - 2) * self.spc * SECTOR

    def entry(self, folder_at, name11):
        """Offset of the short entry named name11 in the folder's first cluster."""
        for at in range(folder_at, folder_at + self.spc * SECTOR, 32):
            if self.img[at:at + 11] == name11:
                return at
        raise RuntimeError(f"no entry {name11!r}")

    def start(self, at):
        return struct.unpack_from("<H", self.img, at + 20)[0] << 16 | struct.unpack_from("<H", self.img, at + 26)[0]

    def folder(self, path):
        """The first cluster's offset of the folder at path ("" the root), and its cluster."""
        at, cluster = self.root, self.root_cluster
        for part in filter(None, path.split("/")):
            cluster = self.start(self.entry(at, part.ljust(11).encode()))
            at = self.cluster(cluster)
        return at, cluster

    def long_file(self, folder_at, n):
        """The short entry of the n-th file with a long name in the folder's first cluster."""
        found = [at for at in range(folder_at + 32, folder_at + self.spc * SECTOR, 32)
                 if self.img[at - 32 + 11] == 0x0F and self.img[at + 11] != 0x0F and self.img[at] not in (0, 0xE5)]
        return found[n]

    def chain(self, first):
        """The clusters of the chain from `first`, as the first FAT gives them."""
        out = [first]
        while len(out) < 64:
            at = self.fat + out[-1] * (2 if self.fat16 else 4)
            nxt = struct.unpack_from("<H" if self.fat16 else "<I", self.img, at)[0] & 0x0FFFFFFF
            if nxt < 2 or nxt > self.last_cluster():
                break
            out.append(nxt)
        return out

    def fat_edits(self, cluster, value):
        """The edits that set `cluster`'s entry to `value` in every FAT."""
        width, fmt = (2, "<H") if self.fat16 else (4, "<I")
        return [(self.fat + k * self.fat_bytes + cluster * width, struct.pack(fmt, value)) for k in range(self.fats)]

    def long_name(self, at):
        """The long name of the short entry at `at`, from the parts before it."""
        chars, p = "", at - 32
        while self.img[p + 11] == 0x0F:
            e = self.img[p:p + 32]
            chars += (e[1:11] + e[14:26] + e[28:32]).decode("utf-16-le")
            if e[0] & 0x40:
                break
            p -= 32
        return chars.split("\0")[0]

    def whole_entries(self, start, end):
        """(short entry offset, long name) of the files whose parts and short entry lie in [start, end)."""
        out = []
        for at in range(start + 64, end, 32):
            if self.img[at] not in (0, 0xE5) and self.img[at + 11] not in (0x0F, 0x10) and \
                    self.img[at - 32 + 11] == 0x0F and self.img[at - 64 + 11] == 0x0F and \
                    self.img[at - 64] & 0x40 and self.img[at - 64] != 0xE5:
                out.append((at, self.long_name(at)))
        return out

    def short_name(self, at):
        raw = self.img[at:at + 11].decode("latin-1")
        base, ext = raw[:8].rstrip(), raw[8:].rstrip()
        return base + ("." + ext if ext else "")

    def patched(self, work, name, edits):
        out = os.path.join(work, name)
        b = bytearray(self.img)
        for at, data in edits:
            b[at:at + len(data)] = data
        with open(out, "wb") as f:
            f.write(b)
        return out


def listing(fsprobe, image):
    r = run(fsprobe, "list", image)
    files = {}
    for line in r.stdout.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 8 and cols[2] == "file":
            files[cols[7]] = int(cols[3])
    return files, r


def recovered(fsprobe, image, work):
    """The files `recover` writes: path below the record's folder (OUT/RecoveredFiles/RECORD) ->
    bytes; and the run."""
    out = tempfile.mkdtemp(dir=work)
    r = run(fsprobe, "recover", image, "--out", out)
    got = {}
    for d, _, names in os.walk(out):
        for n in names:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, out).split(os.sep, 2)[-1]
            with open(p, "rb") as f:
                got["/" + rel] = f.read()
    shutil.rmtree(out)
    return got, r


# ---- single-entry changes ----

def entry_changes(lay, folder_path):
    """(what, edits, renamed) for each change in the folder's first sector; renamed maps a live
    file's path to the path it is listed under afterwards."""
    folder_at, _ = lay.folder(folder_path)
    p = folder_path
    plain = lay.entry(folder_at, b"PLAIN   TXT")
    alpha = lay.long_file(folder_at, 0)
    beta = lay.long_file(folder_at, 1)
    gamma = lay.long_file(folder_at, 2)
    gone = next(at for at in range(folder_at, folder_at + SECTOR, 32)
                if lay.img[at] == 0xE5 and lay.img[at + 11] != 0x0F)
    lost_first = lambda at: p + "/_" + lay.short_name(at)[1:]
    short = lambda at: p + "/" + lay.short_name(at)
    # Month 13 (bits 8-5), day 1, 2010; hour 25 (bits 15-11).
    bad_date = struct.pack("<H", (30 << 9) | (13 << 5) | 1)
    bad_time = struct.pack("<H", (25 << 11) | (10 << 5))
    garbage = bytes([0xE5]) + b"\x01*?<\x02|\"\x03:\x04" + bytes([0x20, 0]) + random.Random(68).randbytes(19)
    return [
        ("an 8.3 name with ':'", [(plain + 2, b":")], {p + "/PLAIN.TXT": p + "/PL:IN.TXT"}),
        ("an 8.3 name led by a blank", [(plain, b" ")], {p + "/PLAIN.TXT": p + "/ LAIN.TXT"}),
        ("an 8.3 name of blanks", [(plain, b" " * 11)], {p + "/PLAIN.TXT": p + "/_"}),
        ("an 8.3 name '..' among the files", [(plain, b"..         ")], {p + "/PLAIN.TXT": p + "/_.."}),
        ("a last-access date with month 13", [(alpha + 18, bad_date)], {}),
        ("a creation time with hour 25", [(beta + 14, bad_time)], {}),
        ("a long-name part's checksum byte", [(gamma - 32 + 13, bytes([lay.img[gamma - 32 + 13] ^ 0x5A]))],
         {p + "/" + LONG[2]: short(gamma)}),
        ("a long-name part's order byte", [(alpha - 32, bytes([0x03]))], {p + "/" + LONG[0]: short(alpha)}),
        ("a deleted entry's bytes made garbage", [(gone, garbage)], {}),
        # A deleted file with one odd field is kept whole, under its long name.
        ("a deleted entry's write time 22:62", [(gone + 22, struct.pack("<H", (22 << 11) | (62 << 5)))], {}),
        ("a deleted entry's name byte '/'", [(gone + 3, b"/")], {}),
        # A zero where an entry starts, after sound entries: that entry only, not the folder's end.
        ("a long-name part's order byte 1 made 0", [(beta - 32, b"\0")], {p + "/" + LONG[1]: short(beta)}),
        ("a short entry's first byte made 0", [(plain, b"\0")], {p + "/PLAIN.TXT": lost_first(plain)}),
    ]


def single_entry_cases(fsprobe, work, tag, image, files, folder_path):
    lay = Layout(image)
    for what, edits, renamed in entry_changes(lay, folder_path):
        where = f"{tag} {folder_path or 'root'}, {what}"
        img = lay.patched(work, "changed.img", edits)
        listed, r = listing(fsprobe, img)
        want = {renamed.get(path, path): len(data) for path, data in files.items()}
        check(r.returncode == 0 and want.items() <= listed.items(),
              f"{where}: list exit {r.returncode}, missing {sorted(set(want) - set(listed))}: {r.stderr[-300:]}")
        got, r = recovered(fsprobe, img, work)
        bad = [path for path, data in files.items() if got.get(renamed.get(path, path).replace(":", " ")) != data]
        check(r.returncode == 0 and not bad, f"{where}: recover exit {r.returncode}, not byte-exact {bad}")
        if "garbage" not in what:
            gone = folder_path + "/Gone away.txt"
            check(got.get(gone) == content(folder_path, "Gone away.txt"), f"{where}: the deleted {gone} not byte-exact")


def second_cluster_cases(fsprobe, work, tag, image, files):
    """A zero where an entry starts in MANY's second cluster: that entry only."""
    lay = Layout(image)
    _, many = lay.folder("/MANY")
    clusters = lay.chain(many)
    start = lay.cluster(clusters[1])
    entries = lay.whole_entries(start, start + lay.spc * SECTOR)
    if not check(len(clusters) >= 2 and len(entries) >= 3, f"{tag}: MANY's chain {clusters}, {len(entries)} entries"):
        return
    (first, first_name), (second, second_name) = entries[1], entries[2]
    for what, edits, renamed in (
            ("a long-name part's order byte 1 made 0", [(first - 32, b"\0")],
             {"/MANY/" + first_name: "/MANY/" + lay.short_name(first)}),
            ("a short entry's first byte made 0", [(second, b"\0")],
             {"/MANY/" + second_name: "/MANY/_" + lay.short_name(second)[1:]})):
        where = f"{tag} MANY's second cluster, {what}"
        img = lay.patched(work, "changed.img", edits)
        listed, r = listing(fsprobe, img)
        want = {renamed.get(path, path): len(data) for path, data in files.items()}
        check(r.returncode == 0 and want.items() <= listed.items(),
              f"{where}: list exit {r.returncode}, missing {sorted(set(want) - set(listed))}: {r.stderr[-300:]}")
        got, r = recovered(fsprobe, img, work)
        bad = [path for path, data in files.items() if got.get(renamed.get(path, path)) != data]
        check(r.returncode == 0 and not bad, f"{where}: recover exit {r.returncode}, not byte-exact {bad}")


# ---- sectors of a folder that read as zeros ----

PHOTOS = "Photos 2023"


def make_photos_volume(work, name, fat_bits, size_mib, *options):
    """mkfs.vfat with the label MYDISK (2 KiB clusters), three files with long names in the root,
    then the folder PHOTOS of 120 photos with long names (three slots each, over six clusters):
    the image and its files, path -> bytes."""
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(size_mib << 20)
    subprocess.run(["mkfs.vfat", "-F", str(fat_bits), "-n", "MYDISK", *options, image], check=True,
                   capture_output=True, env=ENV)
    files = {}
    for folder, names, size in (("", ["Root note %d.txt" % i for i in range(1, 4)], 300),
                                ("/" + PHOTOS, ["Photo %03d of the trip.jpg" % i for i in range(1, 121)], 600)):
        src = tempfile.mkdtemp(dir=work)
        for n in names:
            files[folder + "/" + n] = fixture_checks.content(folder + "/" + n, size)
            with open(os.path.join(src, n), "wb") as f:
                f.write(files[folder + "/" + n])
        if folder:
            subprocess.run(["mmd", "-i", image, "::" + folder], check=True, capture_output=True, env=ENV)
        subprocess.run(["mcopy", "-i", image] + [os.path.join(src, n) for n in names] + ["::" + folder + "/"],
                       check=True, capture_output=True, env=ENV)
        shutil.rmtree(src)
    return image, files


def folder_slots(lay, first):
    """The byte offset of each slot of the folder whose chain begins at `first` (None: the root,
    a FAT16 root's region), and (short entry slot, long-name part slots, long name, short name)
    of each live file in it."""
    if first is None and lay.fat16:
        offsets = [lay.root + 32 * i for i in range(512)]
    else:
        offsets = [lay.cluster(c) + 32 * i for c in lay.chain(first or lay.root_cluster)
                   for i in range(lay.spc * SECTOR // 32)]
    entries, parts = [], []
    for slot, at in enumerate(offsets):
        b0, attr = lay.img[at], lay.img[at + 11]
        if b0 == 0:
            break
        if attr == 0x0F:
            parts.append(slot)
            continue
        if b0 != 0xE5 and attr & 0x18 == 0:
            # The parts in the folder's order, last part first: they may lie in the cluster before.
            chars = "".join((e[1:11] + e[14:26] + e[28:32]).decode("utf-16-le")
                            for e in (lay.img[offsets[p]:offsets[p] + 32] for p in reversed(parts)))
            entries.append((slot, parts, chars.split("\0")[0] if parts else lay.short_name(at), lay.short_name(at)))
        parts = []
    return offsets, entries


def zeroed_sector_cases(fsprobe, work, tag, image, files):
    """Zeros in PHOTOS (the first, a middle and the last sector of its second cluster, its whole
    third cluster, the slot after "." and "..") and in the root (the slot after its label) hide
    only the entries they took: `list` names every other file (one whose long name lost a part by
    its 8.3 name), tells the folder by its path and exits 1; `recover` writes every file listed
    byte-exact. PHOTOS's chain run on into two free clusters of zeros: it ended, nothing told."""
    lay = Layout(image)
    first = lay.start(lay.entry(lay.root, b"PHOTOS~1   "))
    photos_offsets, photos = folder_slots(lay, first)
    root_offsets, root = folder_slots(lay, None)
    clusters = lay.chain(first)
    slots = lay.spc * SECTOR // 32
    sector = SECTOR // 32
    if not check(len(clusters) >= 4 and len(photos) == 120, f"{tag}: {PHOTOS} has {len(clusters)} clusters"):
        return
    # The volume's last two clusters: free, never written.
    free = [lay.last_cluster() - 1, lay.last_cluster()]
    if not check(all(lay.chain(c) == [c] and not any(lay.img[lay.cluster(c):lay.cluster(c) + lay.spc * SECTOR])
                     for c in free), f"{tag}: clusters {free} are not free"):
        return
    cases = [
        ("the first sector of its second cluster", "/" + PHOTOS, (slots, slots + sector), []),
        ("a middle sector of its second cluster", "/" + PHOTOS, (slots + 2 * sector, slots + 3 * sector), []),
        ("the last sector of its second cluster", "/" + PHOTOS, (2 * slots - sector, 2 * slots), []),
        ("its whole third cluster", "/" + PHOTOS, (2 * slots, 3 * slots), []),
        ("the slot after '.' and '..'", "/" + PHOTOS, (2, 3), []),
        ("the slot after the root's label", "", (1, 2), []),
        ("its chain run on into two free clusters of zeros", "/" + PHOTOS, (0, 0),
         lay.fat_edits(clusters[-1], free[0]) + lay.fat_edits(free[0], free[1]) +
         lay.fat_edits(free[1], 0xFFFF if lay.fat16 else 0x0FFFFFFF)),
    ]
    for what, folder, (start, end), edits in cases:
        where = f"{tag}, {what}"
        offsets, entries = (photos_offsets, photos) if folder else (root_offsets, root)
        edits = edits + [(offsets[i], bytes(32)) for i in range(start, end)]
        want = dict(files)
        for slot, parts, long, short in entries:
            path = folder + "/" + long
            if start <= slot < end:
                del want[path]
            elif any(start <= p < end for p in parts):
                want[folder + "/" + short] = want.pop(path)
        told = end > start
        # A sparse copy with the edits: the volume's free space stays a hole.
        img = os.path.join(work, "zeroed.img")
        subprocess.run(["cp", "--sparse=always", image, img], check=True)
        with open(img, "r+b") as f:
            for at, data in edits:
                f.seek(at)
                f.write(data)
        listed, r = listing(fsprobe, img)
        name = "the root folder" if not folder else "folder " + folder
        check(r.returncode == (1 if told else 0) and
              (f"{name}: part of its entries read as zeros" in r.stderr) == told,
              f"{where}: list exit {r.returncode}: {r.stderr[-300:]}")
        check({p: len(d) for p, d in want.items()} == listed,
              f"{where}: missing {sorted(set(want) - set(listed))}, more {sorted(set(listed) - set(want))}")
        got, r = recovered(fsprobe, img, work)
        bad = [p for p, d in want.items() if got.get(p) != d]
        check(r.returncode == (1 if told else 0) and not bad, f"{where}: recover exit {r.returncode}, not byte-exact {bad}")


def old_text_cases(fsprobe, work, tag, image, files):
    """PHOTOS's last cluster past its end entry holding a text file's lines, as a cluster a folder
    took over from a file keeps them (also after a stretch of zeros, and their last slot passing
    an entry's slot tests, zeros after it): `list` and the deep scan name every file and nothing
    more, tell nothing and exit 0."""
    lay = Layout(image)
    first = lay.start(lay.entry(lay.root, b"PHOTOS~1   "))
    offsets, photos = folder_slots(lay, first)
    end = next(i for i, at in enumerate(offsets) if lay.img[at] == 0)
    slots = lay.spc * SECTOR // 32
    last = (end // slots + 1) * slots  # the slot past the end entry's cluster
    line = b"2026-03-01;6;4074;2.007;is the value,with its termination.\r\n"
    text = (line * (SECTOR * lay.spc // len(line) + 1))[:(last - end - 1) * 32]
    passing = b"6;4074;2007 ;!2;4;1;2;;1;ination."[:32]
    # The old file's last slot passes the slot tests, and zeros follow it to the cluster's end.
    for what, past in (("right after its end entry", text), ("after a stretch of zeros", bytes(8 * 32) + text),
                       ("its last slot passing the slot tests", passing),
                       ("its last slot passing the slot tests, after zeros", bytes(8 * 32) + passing)):
        where = f"{tag}, old text in {PHOTOS} {what}"
        past = past[:(last - end - 1) * 32]
        img = lay.patched(work, "oldtext.img", [(offsets[end + 1 + i // 32], past[i:i + 32])
                                                for i in range(0, len(past), 32)])
        listed, r = listing(fsprobe, img)
        check(r.returncode == 0 and "read as zeros" not in r.stderr, f"{where}: list exit {r.returncode}: "
              f"{r.stderr[-300:]}")
        check({p: len(d) for p, d in files.items()} == listed,
              f"{where}: missing {sorted(set(files) - set(listed))}, more {sorted(set(listed) - set(files))}")
        r = run(fsprobe, "carve", img, "--records", "--files")
        found = {"/" + l.split("\t")[7] for l in r.stdout.splitlines()
                 if l.startswith("file\t") and l.split("\t")[2] == "0"}
        more = sorted(p for p in found - set(files) if p.startswith("/" + PHOTOS))
        check(not more, f"{where}: the deep scan lists {more[:8]}")


# ---- folders that are no folders ----
# ---- folders that are no folders ----

def lost_folder_cases(fsprobe, work, tag, image, files):
    lay = Layout(image)
    root_at, root_cluster = lay.folder("")
    sub_at, sub_cluster = lay.folder("/SUB")
    sub_entry = lay.entry(root_at, b"SUB        ")
    deeper_entry = lay.entry(sub_at, b"DEEPER     ")
    many_at, many = lay.folder("/MANY")
    # The files MANY keeps when its chain runs on elsewhere after its first cluster.
    many_first = {"/MANY/" + n for _, n in lay.whole_entries(many_at, many_at + lay.spc * SECTOR)}
    cluster = lambda at, c: [(at + 20, struct.pack("<H", c >> 16)), (at + 26, struct.pack("<H", c & 0xFFFF))]
    data = fixture_checks.content("overwrite", lay.spc * SECTOR)
    cases = [
        ("SUB starts on cluster 0", cluster(sub_entry, 0),
         "folder /SUB: its first cluster lies outside the volume", "/SUB/"),
    ]
    if lay.fat16:
        cases += [("MANY's chain runs into SUB's first cluster", lay.fat_edits(many, sub_cluster),
                   "folder /MANY: its cluster chain runs into folder /SUB", "/MANY/", many_first)]
    if not lay.fat16:
        cases += [
            ("SUB starts on the root's cluster", cluster(sub_entry, root_cluster),
             "folder /SUB: its first cluster belongs to the root folder", "/SUB/"),
            ("SUB/DEEPER starts on SUB's cluster", cluster(deeper_entry, sub_cluster),
             "folder /SUB/DEEPER: its first cluster belongs to folder /SUB", "/SUB/DEEPER/"),
            ("SUB's first cluster overwritten with a file's bytes", [(sub_at, data)],
             "folder /SUB: its first cluster holds no folder entries", "/SUB/"),
            ("SUB/DEEPER starts past the last cluster", cluster(deeper_entry, lay.last_cluster() + 1),
             "folder /SUB/DEEPER: its first cluster lies outside the volume", "/SUB/DEEPER/"),
            ("MANY's chain runs into the root's cluster", lay.fat_edits(many, root_cluster),
             "folder /MANY: its cluster chain runs into the root folder", "/MANY/", many_first),
            # The root cluster field of the boot sector and of its copy.
            ("the root's cluster lies past the last cluster",
             [(at, struct.pack("<I", lay.last_cluster() + 1)) for at in (44, 6 * SECTOR + 44)],
             "the root folder's cluster lies outside the volume", "/"),
        ]
    for what, edits, told, gone, *rest in cases:
        where = f"{tag}, {what}"
        img = lay.patched(work, "lost.img", edits)
        listed, r = listing(fsprobe, img)
        kept = {p: d for p, d in files.items() if not p.startswith(gone) or p in (rest[0] if rest else ())}
        check(r.returncode == 1 and told in r.stderr, f"{where}: list exit {r.returncode}: {r.stderr[-400:]}")
        check({p: len(d) for p, d in kept.items()}.items() <= listed.items(),
              f"{where}: missing {sorted(set(kept) - set(listed))}")
        got, r = recovered(fsprobe, img, work)
        bad = [p for p, d in kept.items() if got.get(p) != d]
        check(r.returncode == 1 and not bad, f"{where}: recover exit {r.returncode}, not byte-exact {bad}")


# ---- the deep scan ----

def carve_records(fsprobe, image, *options):
    r = run(fsprobe, "carve", image, "--records", "--stats", *options)
    records = [l.split("\t") for l in r.stdout.splitlines() if l[:1].isdigit()]
    stats = {l.split("\t")[1]: int(l.split("\t")[2]) for l in r.stdout.splitlines() if l.startswith("stat\t")}
    return records, stats, r


def deep_scan_cases(fsprobe, work, image, files):
    lay = Layout(image)
    root_at, _ = lay.folder("")
    plain = lay.entry(root_at, b"PLAIN   TXT")
    # Both FATs' first sectors zeroed: the root folder alone ties the boot
    # sector to the volume, and one odd entry must not untie it.
    fats = [(lay.fat + k * lay.fat_bytes, bytes(SECTOR)) for k in range(lay.fats)]
    img = lay.patched(work, "nofat.img", fats + [(plain + 2, b":")])
    r = run(fsprobe, "carve", img, "--records", "--files")
    found = {l.split("\t")[7] for l in r.stdout.splitlines() if l.startswith("file\t11\t0\t")}
    want = {p.lstrip("/") for p in files if p.count("/") == 1 and p != "/PLAIN.TXT"} | {"PL:IN.TXT"}
    check(want <= found, f"FAT32 without its FATs' first sectors, an odd root entry: the volume at LBA 0 misses "
          f"{sorted(want - found)}: {r.stdout[:300]}")

    # The root's cluster past the volume in both boot sectors: the deep scan
    # still finds the root's folder sectors, as a lost folder of the volume.
    img = lay.patched(work, "noroot.img", [(at, struct.pack("<I", lay.last_cluster() + 1))
                                            for at in (44, 6 * SECTOR + 44)])
    r = run(fsprobe, "carve", img, "--records", "--files")
    found = {l.split("\t")[7].split("/")[-1] for l in r.stdout.splitlines() if l.startswith("file\t11\t0\t")}
    want = set(LONG) | {PLAIN}
    check(want <= found and "the root folder's cluster lies outside the volume" in r.stderr,
          f"FAT32 whose root cluster lies outside: the deep scan misses {sorted(want - found)}: {r.stderr[-300:]}")

    noise = os.path.join(work, "random.img")
    with open(noise, "wb") as f:
        rnd = random.Random(6868)
        for _ in range(64):
            f.write(rnd.randbytes(1 << 20))
    records, stats, r = carve_records(fsprobe, noise)
    check(r.returncode == 0 and len(records) == 1 and records[0][4] == "0" and stats.get("fatDirSectors") == 0,
          f"random data: exit {r.returncode}, records {records}, {stats.get('fatDirSectors')} FAT folder sectors")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.vfat", "mcopy", "mmd", "mdel"))
    if skip:
        print(skip, file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as work:
        fat32, fat32_files = make_volume(work, "fat32.img", 32, 64)
        fat16, fat16_files = make_volume(work, "fat16.img", 16, 16)
        photos32, photos32_files = make_photos_volume(work, "photos32.img", 32, 140, "-s", "4")
        photos16, photos16_files = make_photos_volume(work, "photos16.img", 16, 16)
        steps = [
            lambda: single_entry_cases(a.fsprobe, work, "FAT32", fat32, fat32_files, ""),
            lambda: single_entry_cases(a.fsprobe, work, "FAT32", fat32, fat32_files, "/SUB"),
            lambda: single_entry_cases(a.fsprobe, work, "FAT16", fat16, fat16_files, ""),
            lambda: lost_folder_cases(a.fsprobe, work, "FAT32", fat32, fat32_files),
            lambda: lost_folder_cases(a.fsprobe, work, "FAT16", fat16, fat16_files),
            lambda: second_cluster_cases(a.fsprobe, work, "FAT32", fat32, fat32_files),
            lambda: second_cluster_cases(a.fsprobe, work, "FAT16", fat16, fat16_files),
            lambda: deep_scan_cases(a.fsprobe, work, fat32, fat32_files),
            lambda: zeroed_sector_cases(a.fsprobe, work, "FAT32", photos32, photos32_files),
            lambda: zeroed_sector_cases(a.fsprobe, work, "FAT16", photos16, photos16_files),
            lambda: old_text_cases(a.fsprobe, work, "FAT32", photos32, photos32_files),
            lambda: old_text_cases(a.fsprobe, work, "FAT16", photos16, photos16_files),
        ]
        fixture_checks.run_steps(steps, check)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
