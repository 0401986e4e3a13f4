#!/usr/bin/python3
"""fsprobe beside the open tools, as a user would compare them: each pair
run in turn, three times, on the same warm image, timed as whole processes.

  carve     fsprobe carve --out      PhotoRec (every file type)
            a 2 GiB image of random filler holding about 300 real files
            (JPEG with EXIF, PNG, PDF, DOCX, ZIP, MP4) at cluster offsets
  recover   fsprobe recover          tsk_recover -a
            a FAT32 volume of 20,000 small files
  recover   fsprobe recover          tsk_recover -e
            an NTFS volume of 200,000 files, every tenth deleted again
  list      fsprobe list             fls -r -p
            the same two volumes

Prints the medians, the ratios (theirs / ours: above 1 means fsprobe is
faster), the peak memory of each process, and how many files and bytes
each tool got right (sha256 against what was put in), so that a faster
run that recovers less shows as such. A pair whose open tool is missing is
skipped with the reason. The images are made by mkfs.vfat and mtools,
mkntfs and an ntfs-3g mount (root), ImageMagick, exiftool, python-docx,
zip and ffmpeg, and kept in WORK for the next run.

Usage: opentools-bench.py FSPROBE WORK [--only carve,fat,ntfs] [--rounds N]
       [--ntfs-files N] [--fat-files N] [--carve-gib N]"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SECTOR = 512
VOLUME_LBA = 2048  # both volumes sit at 1 MiB, as on a partitioned disk


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def timed(cmd, cwd=None):
    """Wall seconds and peak resident MiB of one whole process. GNU time
    measures the peak: a child forked from this script would count the
    script's own pages in it."""
    with tempfile.NamedTemporaryFile("r") as peak:
        t0 = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - t0
        text = peak.read().split()
    kib = int(text[-1]) if text and text[-1].isdigit() else 0
    return seconds, kib / 1024.0, p.returncode


def warm(path):
    with open(path, "rb") as f:
        while f.read(64 << 20):
            pass


# ---- the carving image ----

def make_carve_files(folder):
    """About 300 files made by the real tools; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, "done")
    if os.path.exists(stamp):
        return json.load(open(stamp))
    rng = random.Random(42)
    made = []

    def magick(name, args):
        path = os.path.join(folder, name)
        run(["convert"] + args + [path])
        made.append(path)
        return path

    jpegs = []
    for i in range(60):
        w, h = rng.choice([(640, 480), (1024, 768), (1600, 1200), (800, 600)])
        jpegs.append(magick(f"photo{i:03d}.jpg", ["-seed", str(i), "-size", f"{w}x{h}", "plasma:",
                                                  "-quality", str(rng.randint(70, 95))]))
    # Camera fields, as a phone or camera writes them.
    run(["exiftool", "-q", "-overwrite_original", "-Make=Bench", "-Model=Camera 1",
         "-DateTimeOriginal=2024:05:01 12:00:00", "-Orientation#=1"] + jpegs)
    for i in range(60):
        w, h = rng.choice([(320, 240), (800, 600), (1200, 900)])
        magick(f"picture{i:03d}.png", ["-seed", str(1000 + i), "-size", f"{w}x{h}", "plasma:"])
    import docx  # python-docx
    for i in range(40):
        d = docx.Document()
        d.add_heading(f"Report {i}", 0)
        for p in range(rng.randint(5, 60)):
            d.add_paragraph(" ".join(rng.choice(["data", "disk", "file", "sector", "volume", "cluster",
                                                 str(rng.random())]) for _ in range(40)))
        if i % 3 == 0:
            d.add_picture(made[60 + i])
        path = os.path.join(folder, f"report{i:03d}.docx")
        d.save(path)
        made.append(path)
    for i in range(40):
        path = os.path.join(folder, f"paper{i:03d}.pdf")
        write_pdf(path, rng, i)
        made.append(path)
    for i in range(50):
        src = tempfile.mkdtemp(dir=folder)
        for k in range(rng.randint(2, 12)):
            with open(os.path.join(src, f"part{k}.txt"), "w") as f:
                f.write(" ".join(str(rng.random()) for _ in range(rng.randint(100, 20000))))
            if k % 4 == 0:
                with open(os.path.join(src, f"blob{k}.bin"), "wb") as f:
                    f.write(rng.randbytes(rng.randint(1000, 200000)))
        path = os.path.join(folder, f"archive{i:03d}.zip")
        run(["zip", "-q", "-r", path, "."], cwd=src)
        shutil.rmtree(src)
        made.append(path)
    for i in range(50):
        seconds = rng.randint(1, 4)
        size = rng.choice(["320x240", "480x270", "640x360"])
        path = os.path.join(folder, f"clip{i:03d}.mp4")
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
             "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}",
             "-f", "lavfi", "-i", f"sine=frequency={200 + 10 * i}:duration={seconds}",
             "-vf", f"noise=alls={rng.randint(5, 40)}:allf=t", "-pix_fmt", "yuv420p", path])
        made.append(path)
    json.dump(made, open(stamp, "w"))
    return made


def write_pdf(path, rng, n):
    """A small PDF with a text page, laid out as PDF writers lay them out."""
    lines = [f"BT /F1 11 Tf 50 {780 - 14 * k} Td (Line {k} of paper {n}: {rng.random()}) Tj ET"
             for k in range(rng.randint(10, 50))]
    content = "\n".join(lines).encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(path, "wb").write(out)


def make_carve_image(work, gib):
    files = make_carve_files(os.path.join(work, "carve-files"))
    image = os.path.join(work, f"carve-{gib}g.img")
    listing = image + ".json"
    # Shuffled, at cluster (4 KiB) offsets, apart by random gaps of filler.
    rng = random.Random(7)
    order = files[:]
    rng.shuffle(order)
    total = gib << 30
    sizes = [os.path.getsize(f) for f in order]
    clusters = [-(-s // 4096) for s in sizes]
    room = total // 4096 - sum(clusters) - 256
    cuts = sorted(rng.randrange(room) for _ in order)
    placed, used = [], 0
    for cut, path, n in zip(cuts, order, clusters):
        placed.append(((256 + cut + used) * 4096, path))
        used += n
    want = [[o, os.path.basename(p)] for o, p in placed]
    if os.path.exists(image) and os.path.exists(listing) and json.load(open(listing)) == want:
        return image, files
    log(f"making {image}")
    filler = random.Random(2024)
    with open(image, "wb") as f:
        pos = 0
        for offset, path in placed + [(total, None)]:
            gap = offset - pos
            while gap > 0:
                n = min(gap, 64 << 20)
                f.write(filler.randbytes(n))
                gap -= n
            pos = offset
            if path:
                blob = open(path, "rb").read()
                f.write(blob)
                pos += len(blob)
        f.truncate(total)
    json.dump(want, open(listing, "w"))
    return image, files


# ---- the volumes ----

def fat_payload(d, i):
    rng = random.Random(d * 100000 + i)
    return rng.randbytes(rng.randint(0, 12000))


def make_fat_image(work, files):
    image = os.path.join(work, f"fat32-{files}.img")
    if os.path.exists(image) and os.path.exists(image + ".done"):
        return image
    log(f"making {image}")
    part = image + ".part"
    size_mib = max(256, files * 24 // 1024 + 64)
    subprocess.run(["truncate", "-s", f"{size_mib}M", part], check=True)
    run(["mkfs.vfat", "-F", "32", "-g", "255/63", "-n", "BENCH", part])
    # mtools writes the files as a FAT driver does, with no mount needed.
    tree = tempfile.mkdtemp(dir=work)
    try:
        for d in range((files + 999) // 1000):
            folder = os.path.join(tree, f"dir{d:03d}")
            os.mkdir(folder)
            for i in range(min(1000, files - d * 1000)):
                with open(os.path.join(folder, f"file{i:04d}.dat"), "wb") as f:
                    f.write(fat_payload(d, i))
            run(["mcopy", "-s", "-Q", "-i", part, folder, "::/"])
    finally:
        shutil.rmtree(tree)
    place_volume(part, image)
    open(image + ".done", "w").close()
    return image


def fat_manifest(files):
    return {f"dir{d:03d}/file{i:04d}.dat": fat_payload(d, i)
            for d in range((files + 999) // 1000) for i in range(min(1000, files - d * 1000))}


def ntfs_payload(d, i):
    return (bytes(range(256)) * 8)[: (i * 37 + d) % 2048] + b"%d/%d" % (d, i)


def make_ntfs_image(work, files):
    image = os.path.join(work, f"ntfs-{files}.img")
    if os.path.exists(image) and os.path.exists(image + ".done"):
        return image
    log(f"making {image} (an ntfs-3g mount: minutes for 200,000 files)")
    part = image + ".part"
    subprocess.run(["truncate", "-s", "4G", part], check=True)
    run(["mkntfs", "-F", "-q", "-f", "-H", "255", "-S", "63", "-p", str(VOLUME_LBA), "-L", "Bench", part])
    mnt = tempfile.mkdtemp()
    run(["ntfs-3g", "-o", "big_writes", part, mnt])
    try:
        for d in range((files + 999) // 1000):
            folder = os.path.join(mnt, f"d{d:04d}")
            os.mkdir(folder)
            for i in range(min(1000, files - d * 1000)):
                with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
                    f.write(ntfs_payload(d, i))
        # Every tenth file deleted again: recovery meets deleted records too.
        for d in range((files + 999) // 1000):
            for i in range(0, min(1000, files - d * 1000), 10):
                os.unlink(os.path.join(mnt, f"d{d:04d}", f"f{i:05d}.bin"))
    finally:
        run(["umount", mnt])
        os.rmdir(mnt)
    place_volume(part, image)
    open(image + ".done", "w").close()
    return image


def ntfs_manifest(files):
    """Live files only: a deleted file's clusters may be reused, so neither
    tool can be asked for it; what each tool gets of them is counted apart."""
    live, deleted = {}, {}
    for d in range((files + 999) // 1000):
        for i in range(min(1000, files - d * 1000)):
            (deleted if i % 10 == 0 else live)[f"d{d:04d}/f{i:05d}.bin"] = ntfs_payload(d, i)
    return live, deleted


def place_volume(part, image):
    if os.path.exists(image):
        os.remove(image)
    run(["dd", f"if={part}", f"of={image}", "bs=1M", "seek=1", "conv=sparse", "status=none"])
    os.remove(part)


# ---- checking what came out ----

def walk(folder):
    for root, _, names in os.walk(folder):
        for n in names:
            yield os.path.join(root, n)


def right_by_content(originals, out):
    """Originals (paths) found byte-exact among the files under `out`."""
    got = {sha(open(p, "rb").read()) for p in walk(out)}
    files = bytes_ = 0
    for p in originals:
        blob = open(p, "rb").read()
        if sha(blob) in got:
            files += 1
            bytes_ += len(blob)
    return files, bytes_


def right_by_path(manifest, out):
    """Manifest entries ("folder/name" -> bytes) written byte-exact under
    `out`, matched by their last two path parts."""
    files = bytes_ = 0
    for p in walk(out):
        key = "/".join(p.split("/")[-2:])
        want = manifest.get(key)
        if want is not None and sha(open(p, "rb").read()) == sha(want):
            files += 1
            bytes_ += len(want)
    return files, bytes_


# ---- the pairs ----

def compare(title, rounds, ours, theirs, check=None):
    """ours/theirs: (label, make_cmd(out) -> (cmd, cwd)). Runs them in turn."""
    results = {}
    for r in range(rounds):
        for label, make in (ours, theirs):
            out = tempfile.mkdtemp(prefix="bench-out-")
            cmd, cwd = make(out)
            s, mib, rc = timed(cmd, cwd)
            entry = results.setdefault(label, {"s": [], "mib": [], "rc": rc, "right": None})
            entry["s"].append(s)
            entry["mib"].append(mib)
            entry["rc"] = entry["rc"] or rc
            if r == 0 and check:
                entry["right"] = check(label, out)
            shutil.rmtree(out, ignore_errors=True)
    (a, _), (b, _) = ours, theirs
    ma, mb = statistics.median(results[a]["s"]), statistics.median(results[b]["s"])
    print(f"\n{title}")
    for label in (a, b):
        e = results[label]
        right = e["right"]
        got = f"  right: {right[0]} files, {right[1] / 1048576:.1f} MiB" if right else ""
        rc = f"  exit {e['rc']}" if e["rc"] else ""
        print(f"  {label:<28} median {statistics.median(e['s']):7.2f} s  "
              f"(runs {' '.join(f'{x:.2f}' for x in e['s'])})  peak {max(e['mib']):6.0f} MiB{got}{rc}")
    print(f"  ratio {b} / {a}: {mb / ma:.2f}x  ({'fsprobe faster' if ma < mb else 'fsprobe slower'})")


def missing(tool):
    return shutil.which(tool) is None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fsprobe")
    ap.add_argument("work")
    ap.add_argument("--only", default="carve,fat,ntfs")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--carve-gib", type=int, default=2)
    ap.add_argument("--fat-files", type=int, default=20000)
    ap.add_argument("--ntfs-files", type=int, default=200000)
    a = ap.parse_args()
    # Tools run in folders of their own (zip, PhotoRec): paths must not be relative.
    a.work = os.path.abspath(a.work)
    os.makedirs(a.work, exist_ok=True)
    fsprobe = os.path.abspath(a.fsprobe)
    only = set(a.only.split(","))
    if os.geteuid() != 0 and only & {"fat", "ntfs"}:
        print("the volumes need root (an ntfs-3g mount): fat and ntfs skipped")
        only -= {"fat", "ntfs"}

    if "carve" in only:
        image, originals = make_carve_image(a.work, a.carve_gib)
        warm(image)
        print(f"carving image: {a.carve_gib} GiB, {len(originals)} files put in "
              f"({sum(os.path.getsize(p) for p in originals) / 1048576:.1f} MiB)")
        if missing("photorec"):
            print("carve: skipped, PhotoRec is missing (package testdisk)")
        else:
            def photorec(out):
                return ["photorec", "/d", os.path.join(out, "recup"), "/cmd", image,
                        "partition_none,fileopt,everything,enable,search"], out
            compare("carve with files written", a.rounds,
                    ("fsprobe carve --out", lambda out: ([fsprobe, "carve", image, "--out", out], None)),
                    ("PhotoRec (all types)", photorec),
                    lambda label, out: right_by_content(originals, out))
            compare("carve without writing files", a.rounds,
                    ("fsprobe carve", lambda out: ([fsprobe, "carve", image], None)),
                    ("PhotoRec (all types)", photorec))

    for fs in ("fat", "ntfs"):
        if fs not in only:
            continue
        if fs == "fat":
            image = make_fat_image(a.work, a.fat_files)
            manifest, deleted, flag = fat_manifest(a.fat_files), {}, "-a"
            title = f"FAT32, {a.fat_files} files"
        else:
            image = make_ntfs_image(a.work, a.ntfs_files)
            (manifest, deleted), flag = ntfs_manifest(a.ntfs_files), "-e"
            title = f"NTFS, {a.ntfs_files} files ({len(deleted)} of them deleted)"
        warm(image)
        if missing("tsk_recover") or missing("fls"):
            print(f"{title}: skipped, sleuthkit is missing")
            continue

        def check(label, out):
            files, bytes_ = right_by_path(manifest, out)
            extra = right_by_path(deleted, out) if deleted else (0, 0)
            return files + extra[0], bytes_ + extra[1]

        compare(f"recover, {title} (live files: {len(manifest)})", a.rounds,
                ("fsprobe recover", lambda out: ([fsprobe, "recover", image, "--start", str(VOLUME_LBA),
                                                  "--out", out], None)),
                (f"tsk_recover {flag}", lambda out: (["tsk_recover", flag, "-o", str(VOLUME_LBA), image, out],
                                                     None)),
                check)
        compare(f"list, {title}", a.rounds,
                ("fsprobe list", lambda out: ([fsprobe, "list", image, "--start", str(VOLUME_LBA)], None)),
                ("fls -r -p", lambda out: (["fls", "-r", "-p", "-o", str(VOLUME_LBA), image], None)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
