"""What the fixture check scripts share: reading the fixture folder's tables,
running fsprobe over an image, serving an image with bad sectors. Scripts import it by path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
    import fixture_checks
"""
import csv
import os
import subprocess
import tempfile
import time


def read_tsv(path):
    """The rows of a tab-separated table with a header line (images.tsv, a manifest) as dicts."""
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def lang_texts(key):
    """The text of `key` in each of the program's language files, Chinese and English."""
    texts = []
    lang = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "package", "Lang")
    for name in ("CN.txt", "EN.txt"):
        with open(os.path.join(lang, name), encoding="utf-16") as f:
            texts += [l.split(":", 1)[1].strip() for l in f if l.split(":", 1)[0].strip() == key]
    return texts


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
