"""What the fixture check scripts share: running their steps and telling what failed, reading
the fixture folder's tables, running fsprobe over an image, serving an image with bad sectors.
Scripts import it by path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
    import fixture_checks
"""
import collections
import csv
import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time


def run_steps(steps, check, *args):
    """Calls each step with args, in order. A step that raises is a failure, said through
    check(False, message) with the step's name (a lambda's has none), and the steps after it still
    run: one failed step must not hide the others."""
    for step in steps:
        try:
            step(*args)
        except Exception as e:
            name = getattr(step, "__name__", "<lambda>")
            check(False, f"{e!r}" if name == "<lambda>" else f"{name}: {e!r}")


def missing_tools(tools, fuse=False):
    """Why a check cannot run here, for its skip (exit 77): the first of tools (programs) not on
    PATH, or with fuse, not root or no /dev/fuse (a loop device mounted through FUSE). None when
    it can run."""
    for tool in tools:
        if not shutil.which(tool):
            return f"{tool} is missing"
    if fuse and (os.geteuid() != 0 or not os.path.exists("/dev/fuse")):
        return "needs root and /dev/fuse"
    return None


def report(failures):
    """Prints the failures (messages) and how many there are; the check's exit code."""
    for f in failures:
        print(f)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


def read_tsv(path):
    """The rows of a tab-separated table with a header line (images.tsv, a manifest) as dicts."""
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def content(name, size):
    """size bytes that stand for the file `name`: the same for the same name, unlike any other's."""
    seed = hashlib.sha256(name.encode()).digest()
    data = bytearray()
    i = 0
    while len(data) < size:
        data += hashlib.sha256(seed + i.to_bytes(8, "little")).digest()
        i += 1
    return bytes(data[:size])


def lang_texts(key):
    """The text of `key` in each of the program's language files, Chinese and English."""
    texts = []
    lang = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "package", "Lang")
    for name in ("CN.txt", "EN.txt"):
        with open(os.path.join(lang, name), encoding="utf-16") as f:
            texts += [l.split(":", 1)[1].strip() for l in f if l.split(":", 1)[0].strip() == key]
    return texts


def thumb_marks(fsprobe, image, nodes, work, env=None):
    """`fsprobe thumb` of the nodes (ids, two or more) as the thumbnail view asks for them: id ->
    the lines after its state line (why the views mark the file, or how much of its thumbnail
    could be read; none when it is not marked), and the run."""
    out = tempfile.mkdtemp(dir=work)
    command = [fsprobe, "thumb", image, "--out", out]
    for node in nodes:
        command += ["--node", str(node)]
    r = subprocess.run(command, capture_output=True, text=True, timeout=600, env=env)
    marks = {str(node): [] for node in nodes}
    seen = set()
    for line in r.stdout.splitlines():
        node, _, rest = line.partition("\t")
        if node in seen:
            marks[node].append(rest)
        seen.add(node)
    return marks, r


def listing(fsprobe, image, start):
    """`fsprobe list` of the volume at LBA start: listed path -> its rows (a path may be listed
    more than once). RuntimeError when fsprobe fails."""
    out = subprocess.run([fsprobe, "list", image, "--start", str(start)], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("fsprobe list %s --start %d failed: %s" % (image, start, out.stderr.strip()))
    lines = out.stdout.splitlines()
    header = lines[0].split("\t")
    nodes = {}
    for line in lines[1:]:
        row = dict(zip(header, line.split("\t")))
        nodes.setdefault(row["path"], []).append(row)
    return nodes


def carve(fsprobe, image, out, fail, *options):
    """`fsprobe carve` of image into the folder out (TZ=UTC, an English locale, so the folders of
    the document kinds have their English names), with more options if given: its lines by start
    LBA, each a dict of type, folder, size and name. When fsprobe fails, says so through
    fail(message) and gives {}."""
    p = subprocess.run([fsprobe, "carve", image, "--out", out] + list(options), capture_output=True, text=True,
                       env=dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8"), timeout=600)
    if p.returncode != 0:
        fail(f"{image}: carve {' '.join(options)} exited {p.returncode}: {p.stderr[-300:]}")
        return {}
    lines = {}
    for line in p.stdout.splitlines():
        _, type_id, folder, lba, size, name = line.split("\t")
        lines[int(lba)] = dict(type=int(type_id), folder=folder, size=int(size), name=name)
    return lines


def check_carved(line, where, type_id, name, fail):
    """Says through fail(message) where a carve line (from carve()) differs from the type and name
    expected; False when there is no line at all."""
    if not line:
        fail(f"{where}: not carved")
        return False
    if line["type"] != type_id:
        fail(f"{where}: type {line['type']}, expected {type_id}")
    if line["name"] != name:
        fail(f"{where}: named {line['name']!r}, expected {name!r}")
    return True


def read_error_choices(fsprobe, image, work, what, name, data, kept, others, check, options=(), more=None):
    """`fsprobe recover` of image (with options) and each read-error choice, where the file `name`
    (of `data`) is lost after its first `kept` bytes: 0 writes it empty, 1 those bytes, 2 those and
    zeros up to its size. Each run exits 1 with one file not written whole, that file named so on
    stderr, and the files `others` (name -> bytes) byte-exact; what differs is said through
    check(ok, message). more(what, run), when given, checks more of each run."""
    def sha(b):
        return hashlib.sha256(b).hexdigest()[:16]

    for choice, want in ((0, b""), (1, data[:kept]), (2, data[:kept] + bytes(len(data) - kept))):
        tag = f"{what}, read-error choice {choice}"
        out = tempfile.mkdtemp(dir=work)
        r = subprocess.run([fsprobe, "recover", image, "--out", out, "--on-read-error", str(choice), *options],
                           capture_output=True, text=True, timeout=600, env=dict(os.environ, TZ="UTC"))
        got = files_below(out)
        check(r.returncode == 1 and "failed\t1 file not written whole" in r.stdout,
              f"{tag}: exit {r.returncode}: {r.stdout[-300:]}{r.stderr[-300:]}")
        check(any(l.endswith(f"/{name} is not whole") for l in r.stderr.splitlines()),
              f"{tag}: {name} is not named on stderr: {r.stderr[-300:]!r}")
        written = got.get(name)
        shown = "not written" if written is None else f"{len(written)} bytes (sha256 {sha(written)})"
        check(written == want, f"{tag}: {name} is {shown}, expected {len(want)} bytes (sha256 {sha(want)})")
        for n, d in others.items():
            check(got.get(n) == d, f"{tag}: {n} is not byte-exact")
        if more:
            more(tag, r)


def fat16_volume(fsprobe, work, image, size, label, files):
    """A FAT16 volume (mkfs.vfat, 2 KiB clusters) of size bytes at image, holding files
    (name -> bytes) copied in order by mtools: the start LBA of each, as fsprobe lists them.
    RuntimeError when a tool fails or a file is not listed."""
    return fat_volume(fsprobe, work, image, size, label, files, ["-F", "16", "-s", "4", "-S", "512"])


def fat32_volume(fsprobe, work, image, size, label, files):
    """The same as a FAT32 volume with mkfs.vfat's own cluster size, as a stick is formatted."""
    return fat_volume(fsprobe, work, image, size, label, files, ["-F", "32"])


def fat_volume(fsprobe, work, image, size, label, files, options):
    """A FAT volume made by mkfs.vfat with options on a sparse image of size bytes; see fat16_volume."""
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkfs.vfat"] + options + ["-g", "255/63", "-n", label, image], check=True, capture_output=True)
    for name, content in files.items():
        src = os.path.join(work, name)
        with open(src, "wb") as f:
            f.write(content)
        subprocess.run(["mcopy", "-i", image, src, "::" + name], check=True, capture_output=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    starts = {}
    for path, rows in listing(fsprobe, image, 0).items():
        starts[path.lstrip("/")] = int(rows[0]["start_lba"])
    missing = [n for n in files if n not in starts]
    if missing:
        raise RuntimeError(f"not listed: {missing}")
    return starts


# A step of exfat_volume that deletes the file at its path.
REMOVE = object()


# The clock library the FUSE drivers run under where a check sets the times they stamp.
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def exfat_volume(work, image, size, steps, options=(), clock=None):
    """An exFAT volume made by mkfs.exfat with its defaults and `options` on a sparse image of size
    bytes, then written as a user does through exfat-fuse on a loop device: steps in order, each
    (path, bytes) for a file, (path, None) for a folder or (path, REMOVE) to delete a file, synced
    one by one so that the driver places them in that order; a step that is a function is called
    there. With `clock` (a file holding "YYYY-MM-DD HH:MM:SS", UTC) the driver runs under
    libfaketime and stamps what it creates with the time in that file when it creates it: a
    function step may write the file anew. RuntimeError when a tool fails."""
    with open(image, "wb") as f:
        f.truncate(size)
    mnt = tempfile.mkdtemp(dir=work)
    try:
        subprocess.run(["mkfs.exfat", *options, image], check=True, capture_output=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                              text=True).stdout.strip()
        try:
            env = None if clock is None else dict(os.environ, TZ="UTC", LD_PRELOAD=FAKETIME_LIB,
                                                  FAKETIME_TIMESTAMP_FILE=clock, FAKETIME_NO_CACHE="1")
            subprocess.run(["mount.exfat-fuse", loop, mnt], check=True, capture_output=True, env=env)
            try:
                for step in steps:
                    if callable(step):
                        step()
                        continue
                    path, data = step
                    target = os.path.join(mnt, path.lstrip("/"))
                    if data is None:
                        os.mkdir(target)
                    elif data is REMOVE:
                        os.remove(target)
                    else:
                        with open(target, "wb") as f:
                            f.write(data)
                    os.sync()
            finally:
                subprocess.run(["umount", mnt], capture_output=True)
        finally:
            subprocess.run(["losetup", "-d", loop], capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        raise RuntimeError(f"cannot make the exFAT volume: {e}")
    finally:
        os.rmdir(mnt)


FatLayout = collections.namedtuple("FatLayout", "spc reserved fats fat_sectors root_entries data root_cluster clusters")


def fat_layout(image):
    """Where the parts of a FAT12/16/32 image of 512-byte sectors lie, as its boot sector says, in
    sectors: spc (sectors per cluster), reserved (the first FAT's first sector), fats (how many
    FATs), fat_sectors (each FAT's), root_entries (of FAT12/16's root region, which follows the
    FATs; 0 on FAT32), data (cluster 2's first sector), root_cluster (FAT32's root folder; 0 on
    FAT12/16) and clusters (how many the data area holds)."""
    with open(image, "rb") as f:
        boot = f.read(512)
    spc, reserved, fats, root_entries = boot[13], *struct.unpack_from("<HBH", boot, 14)
    fat_sectors = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
    total = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
    data = reserved + fats * fat_sectors + (root_entries * 32 + 511) // 512
    root_cluster = 0 if root_entries else struct.unpack_from("<I", boot, 44)[0]
    return FatLayout(spc, reserved, fats, fat_sectors, root_entries, data, root_cluster, (total - data) // spc)


def exfat_layout(image):
    """(FAT's first byte, the heap's first sector, sectors per cluster) of an exFAT image."""
    with open(image, "rb") as f:
        boot = f.read(512)
    fat = int.from_bytes(boot[0x50:0x54], "little")
    heap = int.from_bytes(boot[0x58:0x5C], "little")
    return fat * 512, heap, 1 << boot[0x6D]


def ntfs_volume(work, image, size, label, files, hidden=0, options=()):
    """An NTFS volume (mkntfs, a quick format with its defaults and `options`) of size bytes at
    image, whose boot sector tells `hidden` sectors before it (the start of the partition it is to
    lie in), holding files (name -> bytes) in its root, copied in order by ntfscp."""
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-s", "512", "-p", str(hidden), "-H", "255", "-S", "63",
                    *options, "-L", label, image], check=True, capture_output=True)
    for name, content in files.items():
        src = os.path.join(work, name)
        with open(src, "wb") as f:
            f.write(content)
        subprocess.run(["ntfscp", image, src, name], check=True, capture_output=True)


def partitioned_disk(image, label, sizes, types, tail=1 << 20):
    """A sparse disk image partitioned by sfdisk (label "dos") or sgdisk (label "gpt") with their
    defaults: one partition of each size (bytes, whole MiB) after the other, of the MBR type or GPT
    type code given for it, and `tail` bytes free after them. The partitions' start LBAs as the tool
    placed them."""
    with open(image, "wb") as f:
        f.truncate((1 << 20) + sum(sizes) + tail)
    if label == "dos":
        script = "".join(f"size={size // 512}, type={kind}\n" for size, kind in zip(sizes, types))
        subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", image], input=script.encode(),
                       check=True, capture_output=True)
    else:
        cmd = ["sgdisk", "-o"]
        for n, (size, kind) in enumerate(zip(sizes, types), 1):
            cmd += [f"-n{n}:0:+{size >> 10}K", f"-t{n}:{kind}"]
        subprocess.run(cmd + [image], check=True, capture_output=True)
    return partition_starts(image)


def partition_starts(image):
    """The start LBAs of the partitions of a disk image's table, as sfdisk lists them (under MBR an
    extended partition before its logical ones)."""
    table = json.loads(subprocess.run(["sfdisk", "--json", image], check=True, capture_output=True,
                                      text=True).stdout)
    return [p["start"] for p in table["partitiontable"]["partitions"]]


def put_volume(image, lba, volume):
    """Copies the volume image into the disk image at LBA lba; blocks of zeros are left as holes."""
    block = 1 << 20
    with open(volume, "rb") as src, open(image, "r+b") as dst:
        at = lba * 512
        while True:
            data = src.read(block)
            if not data:
                break
            if data.count(0) != len(data):
                dst.seek(at)
                dst.write(data)
            at += len(data)


def files_below(folder):
    """Every file below folder: its name -> its bytes."""
    got = {}
    for d, _, names in os.walk(folder):
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                got[n] = f.read()
    return got


class FaultyImage:
    """The image served by faulty_image_fs (`server`, a FUSE file system of
    the tests' own) with the 512-byte sectors `bad` failing as a disk's bad
    sectors do, while the block runs; the block gets the served path.
    RuntimeError when FUSE cannot mount in `work`."""

    def __init__(self, server, image, work, bad):
        self.mnt = tempfile.mkdtemp(dir=work)
        self.proc = subprocess.Popen([server, image, self.mnt, ",".join(map(str, bad))], stderr=subprocess.PIPE)
        self.served = os.path.join(self.mnt, "disk.img")

    def __enter__(self):
        for _ in range(200):
            if os.path.exists(self.served) or self.proc.poll() is not None:
                break
            time.sleep(0.02)
        if not os.path.exists(self.served):
            self.__exit__()
            raise RuntimeError("FUSE cannot mount here: " + self.proc.stderr.read().decode(errors="replace")[-300:])
        return self.served

    def __exit__(self, *exc):
        subprocess.run(["fusermount3", "-u", self.mnt], capture_output=True)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
