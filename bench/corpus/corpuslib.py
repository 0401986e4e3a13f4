"""What the corpus scripts share: running tools with a set clock, the kinds
of files by their first bytes, manifests, staging trees under names every
file system takes, writing volumes the way their own drivers write them
(mtools, exfat-fuse, ntfs-3g), and reading FAT32 and exFAT folders back,
deleted entries too, to find the fields the mutants change."""

import calendar
import csv
import hashlib
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time
import zipfile

SECTOR = 512
MiB = 1 << 20
EPOCH = 1709388900  # 2024-03-02 14:15:00 UTC: the clock every volume is written under
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8", LANG="C.UTF-8", MTOOLS_SKIP_CHECK="1")
MANIFEST_COLUMNS = ("path", "size", "sha256", "state", "generation", "signature", "kind", "intact", "source")


def run(cmd, env=None, **kw):
    """Runs a tool; its output is kept, a failure raises with what it said."""
    r = subprocess.run([str(c) for c in cmd], capture_output=True, env=env or ENV, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd[:4]))}... exited {r.returncode}: "
                           f"{r.stderr.decode(errors='replace')[-800:]}")
    return r


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                return h.hexdigest()
            h.update(b)


# ---- kinds of files ----

def kind_of(head):
    """The kind a file's first bytes show: one with a signature the deep scan looks for
    (jpeg, png, gif, zip, pdf, mp4, ...) or text/data, which have none."""
    if head[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if head[:8] == b"\x89PNG\r\n\x1a\n":
        return "png"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if head[:4] in (b"PK\x03\x04", b"PK\x05\x06"):
        return "zip"
    if head[:5] == b"%PDF-":
        return "pdf"
    if head[4:8] == b"ftyp":
        return "mp4"
    if head[:4] == b"RIFF":
        return "riff"
    if head[:2] == b"BM" and len(head) >= 14 and head[6:10] == b"\0\0\0\0":
        return "bmp"
    if head[:4] in (b"II*\0", b"MM\0*"):
        return "tiff"
    if head[:4] == b"OggS":
        return "ogg"
    if head[:3] == b"ID3":
        return "mp3"
    if head[:6] == b"7z\xbc\xaf\x27\x1c":
        return "7z"
    if head[:4] == b"Rar!":
        return "rar"
    if head[:8] == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
        return "ole"
    if head[:5] == b"{\\rtf":
        return "rtf"
    if head[:4] == b"8BPS":
        return "psd"
    if head[:4] == b"\xca\xfe\xba\xbe":
        return "class"
    if head[:2] == b"MZ":
        return "exe"
    if not head or all(b in b"\t\n\r\f\x1b" or 32 <= b < 127 or b >= 128 for b in head):
        return "text"
    return "data"


def file_kind(path):
    with open(path, "rb") as f:
        return kind_of(f.read(16))


def typed(kind):
    return kind not in ("text", "data")


# ---- manifests ----

def write_manifest(path, rows):
    """rows: dicts with MANIFEST_COLUMNS, written sorted by path."""
    tmp = path + ".tmp"
    with open(tmp, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, delimiter="\t", lineterminator="\n")
        w.writerow(MANIFEST_COLUMNS)
        for r in sorted(rows, key=lambda r: r["path"]):
            w.writerow([r.get(c, "") for c in MANIFEST_COLUMNS])
    os.replace(tmp, path)


def read_manifest(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for r in rows:
        r["size"] = int(r["size"])
        r["generation"] = int(r["generation"] or 1)
    return rows


def manifest_row(path, src, state="live", generation=1, source=None):
    """The manifest's line of the file at `path` on the volume, whose bytes are src's."""
    kind = file_kind(src)
    return dict(path=path, size=os.path.getsize(src), sha256=sha256_file(src), state=state, generation=generation,
                signature="yes" if typed(kind) else "no", kind=kind, intact="", source=source or src)


# ---- staging trees ----

FAT_SAFE = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&'()+,-.;=@[]^_`{}~")


def safe_name(name):
    """A name FAT, exFAT and NTFS all keep as it is: ASCII, none of the characters FAT refuses, no
    trailing dot or blank, at most 120 characters."""
    out = "".join(c if c in FAT_SAFE else "_" for c in name)[:120].rstrip(". ")
    return out or "_"


def stage(items, dest):
    """Hard links (copies across file systems) of items, (source file, path below dest) pairs, in
    dest under safe names, unique in each folder whatever the case: [(staged path, source)] sorted."""
    taken = {}
    staged = []
    for src, rel in sorted(items, key=lambda x: x[1]):
        parts = [safe_name(p) for p in rel.split("/") if p]
        folder = ""
        for i, p in enumerate(parts):
            key = (folder, p.lower())
            if i < len(parts) - 1:
                # A folder keeps the name it got the first time.
                seen = taken.setdefault(("dir",) + key, None)
                if seen is None:
                    name = p
                    n = 2
                    while (folder, name.lower()) in taken:
                        name = f"{p}_{n}"
                        n += 1
                    taken[(folder, name.lower())] = True
                    taken[("dir",) + key] = name
                    seen = name
                folder = f"{folder}/{seen}" if folder else seen
            else:
                base, ext = os.path.splitext(p)
                name, n = p, 2
                while (folder, name.lower()) in taken:
                    name = f"{base}_{n}{ext}"
                    n += 1
                taken[(folder, name.lower())] = True
                path = f"{folder}/{name}" if folder else name
        target = os.path.join(dest, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target):
            try:
                os.link(src, target)
            except OSError:
                shutil.copyfile(src, target)
        staged.append((path, src))
    return staged


def files_under(root, prune=()):
    """Regular files (no links) below root: absolute paths, sorted."""
    out = []
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if os.path.join(d, x) not in prune)
        for n in sorted(files):
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                out.append(p)
    return out


def walk_order(tree):
    """(folder relative to tree, [file names]) top-down, sorted: the order the volumes are written in."""
    for d, dirs, files in os.walk(tree):
        dirs.sort()
        yield os.path.relpath(d, tree).replace(os.sep, "/").lstrip("."), sorted(files)


# ---- making volumes ----

def new_image(path, size):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.truncate(size)


def mkfs_fat32(image, size, cluster, label):
    new_image(image, size)
    run(["mkfs.vfat", "-F", "32", "-s", str(cluster // SECTOR), "-i", "1D2C3B4A", "-n", label, image])


def mkfs_fat32_default(image, size, label):
    new_image(image, size)
    run(["mkfs.vfat", "-F", "32", "-i", "1D2C3B4A", "-n", label, image])


def mtools(*args, at=EPOCH):
    """An mtools command stamping its entries with the clock `at` (seconds since 1970)."""
    return run(list(args), env=dict(ENV, SOURCE_DATE_EPOCH=str(at)))


def chunks(seq, n=400):
    for i in range(0, len(seq), n):
        yield seq[i:i + n]


def mtools_tree(image, tree, at=EPOCH):
    """Copies tree into the FAT image's root through mtools, folder after folder in walk order,
    each folder's files by one mcopy in name order."""
    for folder, files in walk_order(tree):
        if folder:
            mtools("mmd", "-i", image, "::/" + folder, at=at)
        for part in chunks(files):
            mtools("mcopy", "-i", image, *(os.path.join(tree, folder, n) for n in part),
                   "::/" + folder + ("/" if folder else ""), at=at)


def set_next_free(image, cluster):
    """FAT32's FSInfo hint of the next free cluster: mtools looks for free clusters from there, as a
    camera fills the first holes of a card."""
    with open(image, "r+b") as f:
        boot = f.read(SECTOR)
        fsinfo = struct.unpack_from("<H", boot, 0x30)[0]
        f.seek(fsinfo * SECTOR + 0x1EC)
        f.write(struct.pack("<I", cluster))


class Clock:
    """The file libfaketime reads the time from (frozen where it says, UTC)."""

    def __init__(self, folder, at=EPOCH):
        self.path = os.path.join(folder, "clock")
        self.set(at)

    def set(self, at):
        with open(self.path, "w") as f:
            f.write(time.strftime("%Y-%m-%d %H:%M:%S\n", time.gmtime(at)))

    def env(self):
        return dict(ENV, LD_PRELOAD=FAKETIME_LIB, FAKETIME_TIMESTAMP_FILE=self.path, FAKETIME_NO_CACHE="1")


class Mounted:
    """An exFAT (mkfs.exfat, exfat-fuse on a loop device) or NTFS (mkntfs, ntfs-3g) volume on a
    sparse image of `size` bytes, made with the tools' defaults and mounted under the clock while
    the block runs: `with Mounted(...) as m:` m.root is the mount point, m.clock the clock."""

    def __init__(self, fs, image, size, work, at=EPOCH, label="VOLUME"):
        self.fs, self.image, self.size, self.label = fs, image, size, label
        self.work = tempfile.mkdtemp(prefix="mnt-", dir=work)
        self.root = os.path.join(self.work, "root")
        os.mkdir(self.root)
        self.clock = Clock(self.work, at)
        self.loop = None

    def __enter__(self):
        new_image(self.image, self.size)
        try:
            if self.fs == "exfat":
                run(["mkfs.exfat", "-L", self.label, self.image])
                self.loop = run(["losetup", "-f", "--show", self.image]).stdout.decode().strip()
                run(["mount.exfat-fuse", self.loop, self.root], env=self.clock.env())
            else:
                run(["mkntfs", "-F", "-Q", "-q", "-L", self.label, self.image])
                run(["ntfs-3g", self.image, self.root], env=self.clock.env())
        except Exception:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        os.sync()
        for _ in range(20):
            if subprocess.run(["umount", self.root], capture_output=True).returncode == 0:
                break
            time.sleep(0.5)
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def copy_tree(self, tree):
        for folder, files in walk_order(tree):
            if folder:
                os.mkdir(os.path.join(self.root, folder))
            for n in files:
                shutil.copyfile(os.path.join(tree, folder, n), os.path.join(self.root, folder, n))


def normalise_zip(path, when=(2024, 3, 2, 14, 15, 0)):
    """Writes a ZIP (docx, xlsx, odt) anew with its members in the same order and one date, so that
    the same content gives the same bytes."""
    with zipfile.ZipFile(path) as z:
        members = [(i, z.read(i.filename)) for i in z.infolist()]
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for info, data in members:
            fresh = zipfile.ZipInfo(info.filename, when)
            fresh.compress_type = info.compress_type
            fresh.external_attr = 0o644 << 16
            z.writestr(fresh, data)
    os.replace(tmp, path)


# ---- reading FAT32 and exFAT folders back ----

def read_at(image, offset, size):
    with open(image, "rb") as f:
        f.seek(offset)
        return f.read(size)


def fat_date_time(raw):
    """Seconds since 1970 (UTC) of a FAT time and date pair (4 bytes, time first); None when odd."""
    t, d = struct.unpack("<HH", raw)
    try:
        return calendar.timegm((1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2))
    except (OverflowError, ValueError):
        return None


def fat_stamp(seconds):
    tm = time.gmtime(max(seconds, 315532800))
    t = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec // 2)
    d = ((min(tm.tm_year, 2107) - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday
    return struct.pack("<HH", t, d)


class FatVolume:
    """FAT32's layout and every entry below the root: path -> dict(deleted, offset of the entry in
    the image, start cluster, size, ...). Deleted entries get their long names back through the
    checksum of their short names; their first letter, when no long name is left, is '?'."""

    def __init__(self, image):
        self.image = image
        boot = read_at(image, 0, SECTOR)
        self.spc = boot[13]
        reserved, fats = struct.unpack_from("<HB", boot, 14)
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        total = struct.unpack_from("<I", boot, 32)[0] or struct.unpack_from("<H", boot, 19)[0]
        self.root_cluster = struct.unpack_from("<I", boot, 44)[0]
        self.data = reserved + fats * fat_sectors
        self.cluster_bytes = self.spc * SECTOR
        self.clusters = (total - self.data) // self.spc
        raw = read_at(image, reserved * SECTOR, fat_sectors * SECTOR)
        self.fat = [v & 0x0FFFFFFF for v in struct.unpack_from(f"<{len(raw) // 4}I", raw)]

    def cluster_offset(self, cluster):
        return (self.data + (cluster - 2) * self.spc) * SECTOR

    def chain(self, first):
        out, c = [], first
        while 2 <= c < self.clusters + 2 and c not in out and len(out) <= self.clusters:
            out.append(c)
            c = self.fat[c] if c < len(self.fat) else 0
        return out

    def entries(self):
        found = {}
        self._walk(self.root_cluster, "", found, 0)
        return found

    def _walk(self, first, folder, found, depth):
        if depth > 32:
            return
        slots = []  # (image offset, 32 bytes)
        with open(self.image, "rb") as f:
            for c in self.chain(first):
                f.seek(self.cluster_offset(c))
                block = f.read(self.cluster_bytes)
                slots += [(self.cluster_offset(c) + i, block[i:i + 32]) for i in range(0, len(block), 32)]
        lfn = []
        for off, e in slots:
            if e[0] == 0:
                break
            if e[11] == 0x0F:
                lfn.append(e)
                continue
            pending, lfn = lfn, []
            if e[11] & 0x08 or e[:2] in (b". ", b".."):
                continue
            deleted = e[0] == 0xE5
            name = self._long_name(e, pending, deleted) or self._short_name(e, deleted)
            path = f"{folder}/{name}" if folder else name
            start = struct.unpack_from("<H", e, 0x14)[0] << 16 | struct.unpack_from("<H", e, 0x1A)[0]
            info = dict(deleted=deleted, offset=off, start=start, size=struct.unpack_from("<I", e, 0x1C)[0],
                        folder=bool(e[11] & 0x10), ctime=fat_date_time(e[0x0E:0x12]),
                        mtime=fat_date_time(e[0x16:0x1A]))
            found.setdefault(path if path not in found else path + "\0deleted", info)
            if info["folder"] and not deleted:
                self._walk(start, path, found, depth + 1)

    @staticmethod
    def _checksum(short):
        s = 0
        for b in short:
            s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
        return s

    def _long_name(self, e, pending, deleted):
        if not pending:
            return None
        want = pending[0][13]
        if any(p[13] != want for p in pending):
            return None
        if deleted:
            if not any(self._checksum(bytes([c]) + e[1:11]) == want for c in range(1, 256)):
                return None
        elif self._checksum(e[:11]) != want:
            return None
        chars = b"".join(p[1:11] + p[14:26] + p[28:32] for p in reversed(pending))
        name = chars.decode("utf-16-le", errors="replace").split("\0", 1)[0]
        return name or None

    @staticmethod
    def _short_name(e, deleted):
        base = e[0:8].decode("latin-1").rstrip()
        ext = e[8:11].decode("latin-1").rstrip()
        if e[12] & 0x08:
            base = base.lower()
        if e[12] & 0x10:
            ext = ext.lower()
        if deleted:
            base = "?" + base[1:]
        return base + ("." + ext if ext else "")


def entry_of(entries, path):
    """The entry of path as FatVolume or ExfatVolume read it: a deleted FAT entry with no long name
    has lost its first letter."""
    if path in entries:
        return entries[path]
    folder, _, name = path.rpartition("/")
    return entries.get(f"{folder}/?{name[1:]}" if folder else "?" + name[1:])


def exfat_timestamp(seconds):
    return struct.unpack("<I", fat_stamp(seconds))[0]


class ExfatVolume:
    """exFAT's layout and every entry set below the root: path -> dict(deleted, offset of the file
    entry, offset of the stream entry, first cluster, length, ...), each set's entries read as
    they lie even across clusters."""

    def __init__(self, image):
        self.image = image
        boot = read_at(image, 0, SECTOR)
        self.fat_offset = struct.unpack_from("<I", boot, 0x50)[0] * SECTOR
        self.heap = struct.unpack_from("<I", boot, 0x58)[0]
        self.clusters = struct.unpack_from("<I", boot, 0x5C)[0]
        self.root_cluster = struct.unpack_from("<I", boot, 0x60)[0]
        self.spc = 1 << boot[0x6D]
        self.cluster_bytes = self.spc * SECTOR
        raw = read_at(image, self.fat_offset, (self.clusters + 2) * 4)
        self.fat = struct.unpack_from(f"<{len(raw) // 4}I", raw)

    def cluster_offset(self, cluster):
        return (self.heap + (cluster - 2) * self.spc) * SECTOR

    def chain(self, first, length=None, contiguous=False):
        if contiguous:
            n = -(-length // self.cluster_bytes)
            return [c for c in range(first, first + n) if 2 <= c < self.clusters + 2]
        out, c = [], first
        while 2 <= c < self.clusters + 2 and c not in out and len(out) <= self.clusters:
            out.append(c)
            c = self.fat[c]
        return out

    def entries(self):
        found = {}
        self._walk(self.chain(self.root_cluster), "", found, 0)
        return found

    @staticmethod
    def set_checksum(entries):
        """The checksum of an entry set (bytes of its entries) as its writer computed it: over the
        entries in use, their types with the in-use bit set."""
        total = 0
        for i, b in enumerate(entries):
            if i in (2, 3):
                continue
            if i % 32 == 0:
                b |= 0x80
            total = (((total & 1) << 15) + (total >> 1) + b) & 0xFFFF
        return total

    def _walk(self, clusters, folder, found, depth):
        if depth > 32:
            return
        offsets, data = [], bytearray()
        with open(self.image, "rb") as f:
            for c in clusters:
                f.seek(self.cluster_offset(c))
                data += f.read(self.cluster_bytes)
                offsets.append(self.cluster_offset(c))

        def where(i):
            return offsets[i // self.cluster_bytes] + i % self.cluster_bytes

        i = 0
        while i + 32 <= len(data):
            t = data[i]
            if t == 0:
                break
            if t & 0x7F != 0x05:
                i += 32
                continue
            count = data[i + 1]
            if count < 2 or i + 32 * (count + 1) > len(data):
                i += 32
                continue
            entries = bytes(data[i:i + 32 * (count + 1)])
            deleted = not t & 0x80
            stream = entries[32:64]
            names = [entries[k:k + 32] for k in range(64, len(entries), 32)]
            ok = stream[0] & 0x7F == 0x40 and all(n[0] & 0x7F == 0x41 for n in names)
            ok = ok and all(bool(e[0] & 0x80) == (not deleted) for e in [stream] + names)
            ok = ok and self.set_checksum(entries) == struct.unpack_from("<H", entries, 2)[0]
            if not ok:
                i += 32
                continue
            name_length = stream[3]
            name = b"".join(n[2:32] for n in names).decode("utf-16-le", errors="replace")[:name_length]
            path = f"{folder}/{name}" if folder else name
            first = struct.unpack_from("<I", stream, 20)[0]
            length = struct.unpack_from("<Q", stream, 24)[0]
            info = dict(deleted=deleted, offset=where(i), stream=where(i + 32), count=count, start=first,
                        size=length, contiguous=bool(stream[1] & 2), folder=bool(entries[4] & 0x10),
                        ctime=struct.unpack_from("<I", entries, 8)[0],
                        set_offsets=[where(i + 32 * k) for k in range(count + 1)])
            key = path if path not in found else path + "\0deleted"
            found.setdefault(key, info)
            if info["folder"] and not deleted:
                self._walk(self.chain(first, length, info["contiguous"]), path, found, depth + 1)
            i += 32 * (count + 1)

    def read_set(self, info):
        return b"".join(read_at(self.image, o, 32) for o in info["set_offsets"])


def in_place(image, volume, info, data_sha, size):
    """Whether a deleted file's bytes still lie in order from its first cluster."""
    if size == 0:
        return True
    start = info["start"]
    if not 2 <= start < volume.clusters + 2:
        return False
    return hashlib.sha256(read_at(image, volume.cluster_offset(start), size)).hexdigest() == data_sha


def seeded(seed):
    return random.Random(seed)
