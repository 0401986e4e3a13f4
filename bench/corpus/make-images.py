#!/usr/bin/python3
"""Builds the corpus the recovery rules are held against, in DATA (outside any
repository), each image beside its manifest (path, size, sha256, state,
generation, signature, kind, intact, source: one line per file ever written):

  A/TREE-FS.img   healthy volumes, nothing deleted: TREE one of doc
                  (/usr/share/doc), python (/usr/lib/python3.11 and
                  /usr/lib/python3/dist-packages with their __pycache__),
                  icons (/usr/share/icons), media (the PDFs, JARs and fonts
                  find / -xdev finds, and /usr/share/man without gcloud's
                  generated pages), source (/work/main
                  without its build folders), home (office files, photos, a
                  video, downloads) and stick (20,000 files of at most 16 KiB
                  from Debian's packages in 40 folders); FS one of fat32-4k and fat32-32k
                  (mkfs.vfat, mtools), exfat (mkfs.exfat, exfat-fuse) and ntfs
                  (mkntfs, ntfs-3g)
  A/zipruns-fat32-4k.img, A/zipruns-fat32-32k.img
                  live ZIPs in runs with other live files between: a ZIP,
                  fillers, an office file, fillers; half the fillers deleted,
                  then from the first free cluster on a big ZIP and a JAR over
                  their holes, and new fillers into the deleted entries' slots
                  until no deleted entry is left
  B/card-fat32.img, B/card-exfat.img (160 MiB), B/card-exfat-1g.img (1 GiB)
                  cards used twice: generation 1 (GEN1/<kind>/) copied, half
                  of it deleted, generation 2 (GEN2/<kind>/) copied four
                  seconds later into the holes from the first free cluster on,
                  half of it deleted; real files from Debian's packages (PNG,
                  GIF, JPEG, JAR/ZIP, PDF, text and other untyped files) and
                  ImageMagick photos and ffmpeg videos; 300 files on the small
                  cards, 3,134 on the big one (2,090 and 1,044)
  C/mutants.tsv   single-field mutants of the small cards' deleted entries
                  (FAT32: creation stamp, modify stamp, start high word, start
                  low word, size; exFAT: create stamp, first cluster, data
                  length, the set's checksum made anew): a fixed-seed sample

Everything is written under a set clock with the tools' defaults, file lists
sorted, samples drawn with fixed seeds. An image whose manifest exists is
kept (--force makes it anew). Needs root, loop devices and /dev/fuse.

Usage: make-images.py DATA [--only NAME ...] [--jobs N] [--force]"""

import argparse
import concurrent.futures
import datetime
import glob
import itertools
import os
import shutil
import struct
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpuslib as lib  # noqa: E402
from corpuslib import MiB, EPOCH  # noqa: E402

TREES = ("doc", "python", "icons", "media", "source", "home", "stick")
FILESYSTEMS = ("fat32-4k", "fat32-32k", "exfat", "ntfs")
CARD_KINDS = ("PHOTO", "IMAGE", "ARCHIVE", "DOC", "VIDEO", "TEXT")
SMALL_CARD = dict(PHOTO=40, jpeg=4, png=50, gif=6, zip=24, pdf=3, VIDEO=3, TEXT=170)  # 300: 200 + 100
BIG_CARD = dict(PHOTO=360, jpeg=8, png=600, gif=33, zip=250, pdf=3, VIDEO=8, TEXT=1872)  # 3,134: 2,090 + 1,044
MUTANTS_FAT, MUTANTS_EXFAT = 200, 150
PRUNE = ("/proc", "/sys", "/dev", "/run", "/tmp", "/work", "/root", "/var/lib/docker", "/var/tmp")

log_lock = threading.Lock()


def say(msg):
    with log_lock:
        print(time.strftime("%H:%M:%S"), msg, flush=True)


# ---- files made here ----

def make_photos(folder, prefix, count, geometry, seed):
    """count JPEGs as a camera writes them, from six plasma pictures rolled and saved at
    different qualities: the paths, in order."""
    os.makedirs(folder, exist_ok=True)
    w, h = map(int, geometry.split("x"))
    bases = []
    for k in range(6):
        base = os.path.join(folder, f"base-{geometry}-{seed + k}.png")
        if not os.path.exists(base):
            lib.run(["convert", "-size", geometry, "-seed", str(seed + k), "plasma:fractal", base + ".tmp.png"])
            os.replace(base + ".tmp.png", base)
        bases.append(base)

    def one(k):
        out = os.path.join(folder, f"{prefix}_{k:04d}.JPG")
        if not os.path.exists(out):
            lib.run(["convert", bases[k % 6], "-roll", f"+{(k * 211) % w}+{(k * 97) % h}", "-sampling-factor",
                     "2x2", "-quality", str(80 + (k * 7) % 16), "-set", "comment", f"photo {k}", out + ".tmp.jpg"])
            os.replace(out + ".tmp.jpg", out)
        return out

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return list(pool.map(one, range(1, count + 1)))


def make_videos(folder, count, geometry, seconds):
    """count short MP4 clips (H.264 and AAC), ffmpeg's test sources, bit-exact."""
    os.makedirs(folder, exist_ok=True)
    sources = ("testsrc2", "mandelbrot", "life", "smptehdbars", "rgbtestsrc", "cellauto")
    out = []
    for k in range(count):
        path = os.path.join(folder, f"VID_{geometry}_{k + 1:04d}.mp4")
        if not os.path.exists(path):
            d = seconds + k % 3
            lib.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     f"{sources[k % len(sources)]}=size={geometry}:rate=25", "-f", "lavfi", "-i",
                     f"sine=frequency={300 + 110 * k}", "-t", str(d), "-c:v", "libx264", "-preset", "veryfast",
                     "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-map_metadata", "-1",
                     "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                     path + ".tmp.mp4"])
            os.replace(path + ".tmp.mp4", path)
        out.append(path)
    return out


def words(seed):
    """Text from the machine's licences, for the office files."""
    text = []
    for p in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(p):
            text += open(p, errors="replace").read().split()
    rnd = lib.seeded(seed)
    start = rnd.randrange(max(1, len(text) - 3000))
    return text[start:start + 3000]


def make_office(folder, picture):
    """Word, Excel and OpenDocument files as a user's: python-docx, openpyxl and a hand-made ODF
    package, each ZIP written anew with one date."""
    import docx  # python3-docx
    import openpyxl  # python3-openpyxl
    os.makedirs(folder, exist_ok=True)
    out = []
    for k in range(1, 13):
        path = os.path.join(folder, f"report-{k:02d}.docx")
        if not os.path.exists(path):
            d = docx.Document()
            d.core_properties.created = d.core_properties.modified = datetime.datetime(2024, 3, 2)
            w = words(k)
            d.add_heading(" ".join(w[:6]).title(), 0)
            for p in range(8 + k):
                d.add_paragraph(" ".join(w[p * 60:(p + 1) * 60]))
            if k % 3 == 0:
                d.add_picture(picture, width=docx.shared.Inches(4))
            t = d.add_table(rows=6, cols=4)
            for r in range(6):
                for c in range(4):
                    t.cell(r, c).text = str((r + 1) * (c + 3) * k)
            d.save(path + ".tmp")
            lib.normalise_zip(path + ".tmp")
            os.replace(path + ".tmp", path)
        out.append(path)
    for k in range(1, 9):
        path = os.path.join(folder, f"budget-{k:02d}.xlsx")
        if not os.path.exists(path):
            wb = openpyxl.Workbook()
            wb.properties.created = wb.properties.modified = datetime.datetime(2024, 3, 2)
            rnd = lib.seeded(100 + k)
            for s in range(1 + k % 3):
                ws = wb.active if s == 0 else wb.create_sheet(f"Sheet{s + 1}")
                for r in range(1, 60 * k):
                    ws.append([r, rnd.randrange(10000) / 100, f"item {rnd.randrange(999)}", f"=A{r}*B{r}"])
            wb.save(path + ".tmp")
            lib.normalise_zip(path + ".tmp")
            os.replace(path + ".tmp", path)
        out.append(path)
    for k in range(1, 7):
        path = os.path.join(folder, f"letter-{k:02d}.odt")
        if not os.path.exists(path):
            w = words(50 + k)
            body = "".join(f"<text:p>{' '.join(w[p * 50:(p + 1) * 50])}</text:p>" for p in range(10 + 2 * k))
            body = body.replace("&", "&amp;").replace("<text:p>", "\0").replace("</text:p>", "\1")
            body = body.replace("<", "&lt;").replace(">", "&gt;").replace("\0", "<text:p>").replace("\1", "</text:p>")
            ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
            content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ns} office:version="1.2">'
                       f"<office:body><office:text>{body}</office:text></office:body></office:document-content>")
            manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest='
                        '"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                        '<manifest:file-entry manifest:full-path="/" manifest:media-type='
                        '"application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path='
                        '"content.xml" manifest:media-type="text/xml"/></manifest:manifest>')
            with zipfile.ZipFile(path + ".tmp", "w") as z:
                z.writestr(zipfile.ZipInfo("mimetype", (2024, 3, 2, 14, 15, 0)),
                           "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
                for name, data in (("content.xml", content), ("META-INF/manifest.xml", manifest)):
                    z.writestr(zipfile.ZipInfo(name, (2024, 3, 2, 14, 15, 0)), data,
                               compress_type=zipfile.ZIP_DEFLATED)
            os.replace(path + ".tmp", path)
        out.append(path)
    return out


def made_zip(path, sources, cwd, only=()):
    """A ZIP made by zip -X of sources (paths below cwd; with `only`, the files matching those
    patterns), as a user packs folders."""
    if not os.path.exists(path):
        pick = ["-i", *only] if only else []
        subprocess.run(["zip", "-q", "-X", "-r", path + ".tmp.zip", *sources, *pick], cwd=cwd, check=True)
        os.replace(path + ".tmp.zip", path)
    return path


def made_files(data):
    made = os.path.join(data, "made")
    dpkg_files(data)
    photos = make_photos(os.path.join(made, "home-photos"), "IMG", 60, "2592x1944", 1)
    make_office(os.path.join(made, "office"), photos[0])
    make_videos(os.path.join(made, "home-video"), 1, "1280x720", 5)
    make_photos(os.path.join(made, "card-photos"), "DSC", BIG_CARD["PHOTO"], "1600x1200", 11)
    make_videos(os.path.join(made, "card-videos"), BIG_CARD["VIDEO"], "640x360", 2)
    made_zip(os.path.join(made, "licenses.zip"), ["common-licenses"], "/usr/share")
    made_zip(os.path.join(made, "docs-a.zip"), sorted(os.path.basename(p) for p in glob.glob("/usr/share/doc/a*")),
             "/usr/share/doc")
    made_zip(os.path.join(made, "python-sources.zip"), ["python3/dist-packages"], "/usr/lib", ["*.py"])


# ---- the machine's files ----

_dpkg = None
_dpkg_lock = threading.Lock()


def dpkg_files(data):
    """Regular files of Debian's packages on this machine, as first listed (kept in
    DATA/made/dpkg-files.tsv so that later builds pick the same): [(path, size, kind)], sorted."""
    global _dpkg
    with _dpkg_lock:
        if _dpkg is not None:
            return _dpkg
        table = os.path.join(data, "made", "dpkg-files.tsv")
        if not os.path.exists(table):
            paths = set()
            for lst in sorted(glob.glob("/var/lib/dpkg/info/*.list")):
                with open(lst, errors="replace") as f:
                    paths.update(line.rstrip("\n") for line in f)
            rows = []
            for p in sorted(paths):
                if p.startswith(("/usr/", "/etc/", "/opt/")) and os.path.isfile(p) and not os.path.islink(p):
                    try:
                        rows.append((p, os.path.getsize(p), lib.file_kind(p)))
                    except OSError:
                        pass
            with open(table + ".tmp", "w") as f:
                f.writelines(f"{p}\t{s}\t{k}\n" for p, s, k in rows)
            os.replace(table + ".tmp", table)
        _dpkg = []
        with open(table) as f:
            for line in f:
                p, s, k = line.rstrip("\n").split("\t")
                if os.path.isfile(p):
                    _dpkg.append((p, int(s), k))
        return _dpkg


def found_on_machine(patterns, max_size):
    """Files find / -xdev finds by name (glob patterns), links left out, at most max_size bytes."""
    cmd = ["find", "/", "-xdev", "("]
    for i, p in enumerate(PRUNE):
        cmd += (["-o"] if i else []) + ["-path", p]
    cmd += [")", "-prune", "-o", "-type", "f", "("]
    for i, p in enumerate(patterns):
        cmd += (["-o"] if i else []) + ["-iname", p]
    cmd += [")", "-size", f"-{max_size // 1024 + 1}k", "-print0"]
    r = subprocess.run(cmd, capture_output=True)
    return sorted(p.decode(errors="surrogateescape") for p in r.stdout.split(b"\0") if p)


# ---- set A: the trees ----

def tree_items(name, data):
    """The files of tree `name`: [(source, path on the volume)]."""
    if name == "doc":
        return [(p, os.path.relpath(p, "/usr/share")) for p in lib.files_under("/usr/share/doc")]
    if name == "python":
        return [(p, os.path.relpath(p, "/usr/lib")) for d in ("/usr/lib/python3.11", "/usr/lib/python3/dist-packages")
                for p in lib.files_under(d)]
    if name == "icons":
        return [(p, os.path.relpath(p, "/usr/share")) for p in lib.files_under("/usr/share/icons")]
    if name == "media":
        found = found_on_machine(("*.pdf", "*.jar", "*.ttf", "*.otf", "*.woff", "*.woff2", "*.pfb"), 64 * MiB)
        # Not the 16,000 generated gcloud pages: no FAT folder holds that many long names.
        found += [p for p in lib.files_under("/usr/share/man") if not os.path.basename(p).startswith("gcloud")]
        return [(p, p.lstrip("/")) for p in sorted(set(found))]
    if name == "source":
        prune = {os.path.join("/work/main", d) for d in os.listdir("/work/main") if d.startswith("build")}
        return [(p, os.path.join("main", os.path.relpath(p, "/work/main"))) for p in
                lib.files_under("/work/main", prune)]
    if name == "stick":
        # 40 folders of 500 files each, as a stick filled with a collection is.
        small = [p for p, s, _ in dpkg_files(data) if p.startswith("/usr/") and 0 < s <= 16384]
        picks = sorted(lib.seeded(20000).sample(small, 20000))
        return [(p, f"stick/{k // 500 + 1:02d}/{os.path.basename(p)}") for k, p in enumerate(picks)]
    if name == "home":
        return home_items(data)
    raise ValueError(name)


def home_items(data):
    made = os.path.join(data, "made")
    photos = make_photos(os.path.join(made, "home-photos"), "IMG", 60, "2592x1944", 1)
    items = [(p, "home/Pictures/Camera/" + os.path.basename(p)) for p in photos]
    shots = [p for p, s, k in dpkg_files(data) if k == "png" and s > 20000][:12]
    items += [(p, "home/Pictures/Screenshots/" + os.path.basename(p)) for p in shots]
    office = make_office(os.path.join(made, "office"), photos[0])
    items += [(p, "home/Documents/" + os.path.basename(p)) for p in office]
    items += [(p, "home/Documents/" + os.path.basename(p)) for p in found_on_machine(("*.pdf",), 16 * MiB)]
    notes = sorted(p for p in glob.glob("/usr/share/doc/*/README*") if os.path.isfile(p) and not os.path.islink(p))
    items += [(p, f"home/Documents/Notes/{os.path.basename(os.path.dirname(p))}-{os.path.basename(p)}")
              for p in notes[:40]]
    items += [(p, "home/Videos/" + os.path.basename(p)) for p in make_videos(os.path.join(made, "home-video"), 1,
                                                                             "1280x720", 5)]
    items += [(p, "home/Downloads/" + os.path.basename(p))
              for p in sorted(glob.glob("/usr/share/python-wheels/*.whl"))]
    items.append((made_zip(os.path.join(made, "licenses.zip"), ["common-licenses"], "/usr/share"),
                  "home/Downloads/licenses.zip"))
    items += [(p, "home/Downloads/" + os.path.basename(p)) for p in sorted(glob.glob("/usr/share/java/*.jar"))
              if os.path.isfile(p) and not os.path.islink(p)][:6]
    return items


_staged = {}
_stage_locks = {t: threading.Lock() for t in TREES}


def staged_tree(name, data):
    """The tree staged once in DATA/staging/NAME (links under safe names): (folder, [(path, source)])."""
    with _stage_locks[name]:
        if name in _staged:
            return _staged[name]
        folder = os.path.join(data, "staging", name)
        shutil.rmtree(folder, ignore_errors=True)
        staged = lib.stage(tree_items(name, data), folder)
        _staged[name] = (folder, staged)
        return _staged[name]


def volume_size(sizes, folders, fs):
    """Bytes enough for files of these sizes in that many folders, with room to spare."""
    if fs == "exfat":
        small = volume_size(sizes, folders, "exfat-4k")
        return small if small < 256 * MiB else volume_size(sizes, folders, "exfat-32k")
    cluster = {"fat32-4k": 4096, "fat32-32k": 32768, "exfat-4k": 4096, "exfat-32k": 32768, "ntfs": 4096}[fs]
    data = sum(-(-s // cluster) * cluster for s in sizes) + folders * cluster * 2 + len(sizes) * 160
    meta = data // cluster * 8
    if fs == "ntfs":
        meta += len(sizes) * 1300 + folders * 5000 + 80 * MiB
    total = int((data + meta) * 1.2) + 48 * MiB
    return max(least_size(fs), -(-total // (16 * MiB)) * 16 * MiB)


def least_size(fs):
    """The smallest image of that kind: FAT32 holds 65,525 clusters at least (fewer make it FAT16
    to every reader), and an unattended run takes images of 128 MiB and more."""
    return {"fat32-4k": 272 * MiB, "fat32-32k": 2112 * MiB}.get(fs, 160 * MiB)


def build_tree_volume(data, tree, fs):
    name = f"{tree}-{fs}"
    folder, staged = staged_tree(tree, data)
    image = os.path.join(data, "A", name + ".img")
    sizes = [os.path.getsize(os.path.join(folder, p)) for p, _ in staged]
    folders = sum(1 for _ in lib.walk_order(folder))
    size = volume_size(sizes, folders, fs)
    tmp = image + ".tmp"
    if fs.startswith("fat32"):
        lib.mkfs_fat32(tmp, size, 4096 if fs == "fat32-4k" else 32768, tree.upper()[:11])
        lib.mtools_tree(tmp, folder)
    else:
        with lib.Mounted(fs, tmp, size, os.path.join(data, "work"), label=tree.upper()[:11]) as m:
            m.copy_tree(folder)
    os.replace(tmp, image)
    rows = [lib.manifest_row(p, os.path.join(folder, p), source=src) for p, src in staged]
    lib.write_manifest(os.path.join(data, "A", name + ".tsv"), rows)
    return f"{len(rows)} files, {sum(sizes) / MiB:.0f} MiB on {size // MiB} MiB"


def build_zipruns(data, fs):
    """Live ZIPs in runs with live files between, on FAT32 through mtools."""
    name = f"zipruns-{fs}"
    cluster = 4096 if fs == "fat32-4k" else 32768
    made = os.path.join(data, "made")
    work = os.path.join(data, "work", name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    zips = {"DOCS.ZIP": made_zip(os.path.join(made, "docs-a.zip"), sorted(
                os.path.basename(p) for p in glob.glob("/usr/share/doc/a*")), "/usr/share/doc"),
            "report.docx": os.path.join(made, "office", "report-03.docx"),  # one with a picture
            "BIG.ZIP": made_zip(os.path.join(made, "python-sources.zip"), ["python3/dist-packages"], "/usr/lib",
                                ["*.py"]),
            "LIB.JAR": max((p for p in glob.glob("/usr/share/java/*.jar") if not os.path.islink(p)
                            and os.path.getsize(p) < 8 * MiB), key=os.path.getsize)}
    pool = [p for p, s, k in lib.seeded(0).sample(dpkg_files(data), len(dpkg_files(data)))
            if not lib.typed(k) and cluster < s <= 12 * cluster][:160]
    pool.sort()
    rnd = lib.seeded(7)
    fill = {f"F{i:04d}.TXT": p for i, p in enumerate(pool, 1)}
    names = list(fill)
    image = os.path.join(data, "A", name + ".img")
    tmp = image + ".tmp"
    lib.mkfs_fat32(tmp, least_size(fs), cluster, "ZIPRUNS")
    files = {}

    def put(short, src):
        """A link named as the file is to be named on the volume, for mcopy."""
        target = os.path.join(work, short)
        if not os.path.exists(target):
            try:
                os.link(src, target)
            except OSError:
                shutil.copyfile(src, target)
        files[short] = src
        return target

    lib.mtools("mmd", "-i", tmp, "::/RUNS")
    order = ["DOCS.ZIP"] + names[:80] + ["report.docx"] + names[80:]
    lib.mtools("mcopy", "-i", tmp, *(put(n, zips.get(n) or fill.get(n)) for n in order), "::/RUNS/")
    gone = sorted(rnd.sample(names, 80))
    lib.mtools("mdel", "-i", tmp, *(f"::/RUNS/{n}" for n in gone))
    for n in gone:
        del files[n]
    lib.set_next_free(tmp, 2)
    later = ["BIG.ZIP", "LIB.JAR"] + [f"N{i:04d}.TXT" for i in range(1, len(gone) - 1)]
    more = [p for p, s, k in lib.seeded(1).sample(dpkg_files(data), len(dpkg_files(data)))
            if not lib.typed(k) and cluster <= s <= 6 * cluster][:len(later) - 2]
    sources = dict(zip(later[2:], sorted(more)))
    sources.update({"BIG.ZIP": zips["BIG.ZIP"], "LIB.JAR": zips["LIB.JAR"]})
    lib.mtools("mcopy", "-i", tmp, *(put(n, sources[n]) for n in later), "::/RUNS/", at=EPOCH + 4)
    vol = lib.FatVolume(tmp)
    entries = vol.entries()
    left = [p for p, e in entries.items() if e["deleted"]]
    if left:
        raise RuntimeError(f"{name}: deleted entries left: {left[:5]}")
    chain = vol.chain(entries["RUNS/BIG.ZIP"]["start"])
    runs = 1 + sum(1 for a, b in zip(chain, chain[1:]) if b != a + 1)
    os.replace(tmp, image)
    rows = [lib.manifest_row("RUNS/" + short, os.path.join(work, short), source=src)
            for short, src in sorted(files.items())]
    lib.write_manifest(os.path.join(data, "A", name + ".tsv"), rows)
    shutil.rmtree(work, ignore_errors=True)
    return f"{len(rows)} files, BIG.ZIP in {runs} runs"


# ---- set B: cards used twice ----

def card_pool(data):
    """The real files a card takes, by what they are: kind -> [source], sorted."""
    pool = {"jpeg": [], "png": [], "gif": [], "zip": [], "pdf": [], "TEXT": []}
    for p, s, k in dpkg_files(data):
        if not p.startswith("/usr/"):  # configuration files change
            continue
        if k in pool and 0 < s <= 4 * MiB:
            pool[k].append(p)
        elif not lib.typed(k) and 256 <= s <= MiB:
            pool["TEXT"].append(p)
    return pool


def card_files(data, counts, seed, gen1):
    """The files of a card: [(path on the card, source, generation)] in the order written, and
    the paths then deleted."""
    made = os.path.join(data, "made")
    pool = card_pool(data)
    rnd = lib.seeded(seed)
    chosen = []  # (kind folder, source)
    for key, n in counts.items():
        if key == "PHOTO":
            chosen += [("PHOTO", p) for p in make_photos(os.path.join(made, "card-photos"), "DSC", n, "1600x1200", 11)]
        elif key == "VIDEO":
            chosen += [("VIDEO", p) for p in make_videos(os.path.join(made, "card-videos"), n, "640x360", 2)]
        else:
            folder = {"jpeg": "IMAGE", "png": "IMAGE", "gif": "IMAGE", "zip": "ARCHIVE", "pdf": "DOC"}.get(key, "TEXT")
            picks = pool[key] if len(pool[key]) <= n else rnd.sample(pool[key], n)
            chosen += [(folder, p) for p in sorted(picks)]
    rnd.shuffle(chosen)
    files, gone = [], []
    for g, part in ((1, chosen[:gen1]), (2, chosen[gen1:])):
        paths = []
        for folder, src in part:
            serial = len(files) + 1
            name = f"{serial:04d}-{lib.safe_name(os.path.basename(src))}"
            paths.append(f"GEN{g}/{folder}/{name}")
            files.append((paths[-1], src, g))
        gone += sorted(rnd.sample(paths, len(paths) // 2))
    return files, set(gone)


def card_manifest(data, name, image, files, gone, volume):
    entries = volume.entries()
    rows = []
    for path, src, g in files:
        r = lib.manifest_row(path, src, "deleted" if path in gone else "live", g)
        e = lib.entry_of(entries, path)
        if e is None or e["deleted"] != (path in gone):
            raise RuntimeError(f"{name}: {path} is not read back as {r['state']}")
        if path in gone:
            r["intact"] = "yes" if lib.in_place(image, volume, e, r["sha256"], r["size"]) else "no"
        rows.append(r)
    lib.write_manifest(os.path.join(data, "B", name + ".tsv"), rows)
    deleted = [r for r in rows if r["state"] == "deleted"]
    return (f"{len(rows)} files ({sum(r['generation'] == 1 for r in rows)} + {sum(r['generation'] == 2 for r in rows)}"
            f"), {len(deleted)} deleted, {sum(r['intact'] == 'yes' for r in deleted)} of them in place")


def build_fat_card(data, name, counts, gen1, seed):
    files, gone = card_files(data, counts, seed, gen1)
    image = os.path.join(data, "B", name + ".img")
    tmp = image + ".tmp"
    lib.mkfs_fat32_default(tmp, 160 * MiB, "CARD")
    for g in (1, 2):
        at = EPOCH + 4 * (g - 1)
        if g == 2:
            lib.set_next_free(tmp, 2)
        lib.mtools("mmd", "-i", tmp, f"::/GEN{g}", *(f"::/GEN{g}/{k}" for k in CARD_KINDS), at=at)
        mine = [(p, s) for p, s, gg in files if gg == g]
        # One mcopy per run of files bound for one folder, in the order written.
        for folder, run in itertools.groupby(mine, key=lambda x: os.path.dirname(x[0])):
            run = list(run)
            lib.mtools("mcopy", "-i", tmp, *stage_names(data, name, run), f"::/{folder}/", at=at)
        lib.mtools("mdel", "-i", tmp, *(f"::/{p}" for p, _ in mine if p in gone), at=at)
    os.replace(tmp, image)
    return card_manifest(data, name, image, files, gone, lib.FatVolume(image))


def stage_names(data, card, files):
    """Links named as the files (path, source) are on the card, for mcopy."""
    out = []
    for path, src in files:
        target = os.path.join(data, "staging", card, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target):
            try:
                os.link(src, target)
            except OSError:
                shutil.copyfile(src, target)
        out.append(target)
    return out


def build_exfat_card(data, name, size, counts, gen1, seed):
    files, gone = card_files(data, counts, seed, gen1)
    image = os.path.join(data, "B", name + ".img")
    tmp = image + ".tmp"
    with lib.Mounted("exfat", tmp, size, os.path.join(data, "work"), label="CARD") as m:
        for g in (1, 2):
            m.clock.set(EPOCH + 4 * (g - 1))
            os.mkdir(os.path.join(m.root, f"GEN{g}"))
            for k in CARD_KINDS:
                os.mkdir(os.path.join(m.root, f"GEN{g}", k))
            mine = [(p, s) for p, s, gg in files if gg == g]
            for path, src in mine:
                shutil.copyfile(src, os.path.join(m.root, path))
            for path, _ in mine:
                if path in gone:
                    os.remove(os.path.join(m.root, path))
            os.sync()
    os.replace(tmp, image)
    return card_manifest(data, name, image, files, gone, lib.ExfatVolume(image))


# ---- set C: mutants ----

STAMP_SHIFTS = (-86400, -3600, -4, -2, 2, 4, 3600, 86400)


def fat_mutations(vol, e, others, live):
    """(field, change, [(offset, new bytes)]) of one deleted FAT entry."""
    out = []
    off = e["offset"]
    raw = lib.read_at(vol.image, off, 32)
    for field, at in (("creation stamp", 0x0E), ("modify stamp", 0x16)):
        now = lib.fat_date_time(raw[at:at + 4]) or EPOCH
        for s in STAMP_SHIFTS:
            out.append((field, f"{s:+d} s", [(off + at, lib.fat_stamp(now + s))]))
        out.append((field, "zero", [(off + at, bytes(4))]))
        for o in others[:2]:
            out.append((field, f"as {o[0]}", [(off + at, lib.read_at(vol.image, o[1]["offset"] + at, 4))]))
    hi, lo = e["start"] >> 16, e["start"] & 0xFFFF
    for v in sorted({0, hi + 1, hi - 1, 0xFFFF} - {hi, -1}):
        out.append(("start high word", f"{hi} -> {v}", [(off + 0x14, struct.pack("<H", v))]))
    for d in (-8, -1, 1, 8):
        out.append(("start low word", f"{d:+d}", [(off + 0x1A, struct.pack("<H", (lo + d) & 0xFFFF))]))
    out.append(("start low word", "zero", [(off + 0x1A, bytes(2))]))
    for tag, o in [("deleted", x) for x in others[:2]] + [("live", x) for x in live[:1]]:
        if o[1]["start"] >> 16 == hi:
            out.append(("start low word", f"as {tag} {o[0]}",
                        [(off + 0x1A, struct.pack("<H", o[1]["start"] & 0xFFFF))]))
    size, c = e["size"], vol.cluster_bytes
    for v in sorted({size - 1, size + 1, size - c, size + c, size * 2, size // 2, 0, size + MiB} - {size}):
        if 0 <= v < 1 << 32:
            out.append(("size", f"{size} -> {v}", [(off + 0x1C, struct.pack("<I", v))]))
    return out


def exfat_mutations(vol, e, others, live):
    out = []
    entries = bytearray(vol.read_set(e))
    if vol.set_checksum(entries) != struct.unpack_from("<H", entries, 2)[0]:
        return out

    def edit(change):
        """The set with `change` ((offset in the set, bytes)) made and its checksum made anew: edits
        by image offset."""
        new = bytearray(entries)
        at, b = change
        new[at:at + len(b)] = b
        struct.pack_into("<H", new, 2, vol.set_checksum(new))
        edits = []
        for k in range(0, len(new), 32):
            if new[k:k + 32] != entries[k:k + 32]:
                edits.append((e["set_offsets"][k // 32], bytes(new[k:k + 32])))
        return edits

    now = struct.unpack_from("<I", entries, 8)[0]
    seconds = lib.fat_date_time(struct.pack("<HH", now & 0xFFFF, now >> 16)) or EPOCH
    for s in STAMP_SHIFTS:
        out.append(("create stamp", f"{s:+d} s", edit((8, struct.pack("<I", lib.exfat_timestamp(seconds + s))))))
    out.append(("create stamp", "zero", edit((8, bytes(4)))))
    for o in others[:2]:
        out.append(("create stamp", f"as {o[0]}", edit((8, struct.pack("<I", o[1]["ctime"])))))
    first = e["start"]
    for d in (-8, -1, 1, 8):
        out.append(("first cluster", f"{d:+d}", edit((52, struct.pack("<I", max(0, first + d))))))
    out.append(("first cluster", "zero", edit((52, bytes(4)))))
    out.append(("first cluster", "past the heap", edit((52, struct.pack("<I", vol.clusters + 10)))))
    for tag, o in [("deleted", x) for x in others[:2]] + [("live", x) for x in live[:1]]:
        out.append(("first cluster", f"as {tag} {o[0]}", edit((52, struct.pack("<I", o[1]["start"])))))
    size, c = e["size"], vol.cluster_bytes
    for v in sorted({size - 1, size + 1, size - c, size + c, size * 2, size // 2, 0, size + MiB} - {size}):
        if v >= 0:
            out.append(("data length", f"{size} -> {v}", edit((56, struct.pack("<Q", v)))))
    return out


def build_mutants(data):
    rows = []
    for card, count, make in (("card-fat32", MUTANTS_FAT, fat_mutations), ("card-exfat", MUTANTS_EXFAT,
                                                                            exfat_mutations)):
        image = os.path.join(data, "B", card + ".img")
        vol = (lib.FatVolume if card == "card-fat32" else lib.ExfatVolume)(image)
        entries = vol.entries()
        manifest = {r["path"]: r for r in lib.read_manifest(os.path.join(data, "B", card + ".tsv"))}
        found = {p: lib.entry_of(entries, p) for p in manifest}
        deleted = sorted((p, e) for p, e in found.items() if e and e["deleted"])
        live = sorted((p, e) for p, e in found.items() if e and not e["deleted"])
        rnd = lib.seeded(1234 if card == "card-fat32" else 4321)
        by_field = {}
        for i, (path, e) in enumerate(deleted):
            g = manifest[path]["generation"]
            # Another deleted file of the other generation and of its own, a live one nearby.
            others = [x for x in deleted if manifest[x[0]]["generation"] != g][i % 7::23][:1]
            others += [x for x in deleted if manifest[x[0]]["generation"] == g and x[0] != path][i % 5::31][:1]
            near = [x for x in live][i % 11::37][:1]
            for field, change, edits in make(vol, e, others, near):
                # A change to the value the field holds already is none.
                if edits and any(lib.read_at(image, o, len(b)) != b for o, b in edits):
                    by_field.setdefault(field, []).append((path, change, edits))
        fields = sorted(by_field)
        for field in fields:
            picks = rnd.sample(by_field[field], min(len(by_field[field]), count // len(fields)))
            for path, change, edits in sorted(picks, key=lambda x: (x[0], x[1])):
                old = [(o, lib.read_at(image, o, len(b))) for o, b in edits]
                m = manifest[path]
                rows.append(dict(id=f"{card[5:]}-{len(rows) + 1:04d}", card=card, path=path,
                                 generation=m["generation"], kind=m["kind"], signature=m["signature"], field=field,
                                 change=change, edits=";".join(f"{o}:{a.hex()}:{b.hex()}" for (o, a), (_, b) in
                                                               zip(old, edits))))
    table = os.path.join(data, "C", "mutants.tsv")
    cols = ("id", "card", "path", "generation", "kind", "signature", "field", "change", "edits")
    with open(table + ".tmp", "w") as f:
        f.write("\t".join(cols) + "\n")
        for r in rows:
            f.write("\t".join(str(r[c]) for c in cols) + "\n")
    os.replace(table + ".tmp", table)
    return f"{len(rows)} mutants"


# ---- the build ----

def jobs(data):
    """name -> (the manifest that says it is built, what builds it)."""
    out = {}
    for tree in TREES:
        for fs in FILESYSTEMS:
            out[f"{tree}-{fs}"] = (f"A/{tree}-{fs}.tsv", lambda t=tree, f=fs: build_tree_volume(data, t, f))
    for fs in ("fat32-4k", "fat32-32k"):
        out[f"zipruns-{fs}"] = (f"A/zipruns-{fs}.tsv", lambda f=fs: build_zipruns(data, f))
    out["card-fat32"] = ("B/card-fat32.tsv", lambda: build_fat_card(data, "card-fat32", SMALL_CARD, 200, 31))
    out["card-exfat"] = ("B/card-exfat.tsv", lambda: build_exfat_card(data, "card-exfat", 160 * MiB, SMALL_CARD,
                                                                       200, 32))
    out["card-exfat-1g"] = ("B/card-exfat-1g.tsv", lambda: build_exfat_card(data, "card-exfat-1g", 1024 * MiB,
                                                                             BIG_CARD, 2090, 33))
    out["mutants"] = ("C/mutants.tsv", lambda: build_mutants(data))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("data")
    ap.add_argument("--only", nargs="*", help="names of images to build (default: all)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--force", action="store_true")
    a = ap.parse_args()
    data = os.path.abspath(a.data)
    for d in ("A", "B", "C", "made", "staging", "work"):
        os.makedirs(os.path.join(data, d), exist_ok=True)
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        sys.exit("make-images.py needs root and /dev/fuse")
    table = jobs(data)
    names = a.only or list(table)
    unknown = [n for n in names if n not in table]
    if unknown:
        sys.exit(f"unknown images: {unknown}; known: {' '.join(table)}")
    todo = [n for n in names if a.force or not os.path.exists(os.path.join(data, table[n][0]))]
    # Files made once, before the images that share them are built side by side.
    made_files(data)
    started = time.time()
    failed = []

    def one(name):
        t = time.time()
        try:
            say(f"{name}: {table[name][1]()} ({time.time() - t:.0f} s)")
        except Exception as e:  # one image failing must not stop the others
            failed.append(name)
            say(f"{name}: FAILED: {e!r}")

    cards = [n for n in todo if n.startswith("card-")]
    rest = [n for n in todo if n not in cards and n != "mutants"]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        list(pool.map(one, cards + rest))
    if "mutants" in todo:
        one("mutants")
    say(f"built {len(todo) - len(failed)} of {len(todo)} in {time.time() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
