#!/usr/bin/python3
"""fsprobe carve (the scan threads and the post-scan organisation) on the
fixture images, against their manifests.

- corpus: files without a validator run to the next record, the original a
  prefix of what is written; with an HTML and 2 GiB of zeros after the
  corpus, that last file is capped at 1800 MB.
- mbr-nombr with small pictures written over deleted photos: each volume
  once at its start, its files per the manifest; ScanNtfs=0 drops NTFS;
  DropDuplicates=1 drops the carved JPEGs at the photos' starts and keeps
  the PNG written over one of them.

usage: carve-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 when the images are missing.
"""
import csv, hashlib, os, shutil, subprocess, sys

fsprobe, fixtures, work = sys.argv[1:4]
if not os.path.exists(os.path.join(fixtures, "images.tsv")):
    print("no fixture images in " + fixtures, file=sys.stderr)
    sys.exit(77)
os.makedirs(work, exist_ok=True)
failures = []

# Type ids of the carved types that have no validator: the post-scan sizes them.
UNSIZED = {44: "png", 45: "gif", 47: "psd", 40: "pdf", 79: "html"}
FS_CODE = {"FAT16": 10, "FAT32": 11, "NTFS": 12, "exFAT": 4}
CAP = 1887436800


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def carve(image, *args, timeout=900):
    p = subprocess.run([fsprobe, "carve", image] + list(args), capture_output=True, text=True, timeout=timeout)
    if p.returncode != 0:
        raise RuntimeError(f"fsprobe carve {os.path.basename(image)} {' '.join(args)}: {p.stderr.strip()}")
    return p.stdout


def carved_lines(text):
    """Carved files: [(type, lba, size, name)] in LBA order."""
    out = []
    if "\n\n" in text:
        text = text.split("\n\n", 1)[1]  # after the records of --records
    for line in text.splitlines():
        f = line.split("\t")
        if len(f) == 6 and f[0].isdigit() and f[1].isdigit() and f[3].isdigit():
            out.append((int(f[1]), int(f[3]), int(f[4]), f[5]))
    return sorted(out, key=lambda r: r[1])


def records(text):
    """--records: [(fs, start, sectors, files)] up to the blank line."""
    rows = []
    lines = text.split("\n\n")[0].splitlines()
    for r in csv.DictReader(lines, delimiter="\t"):
        rows.append((int(r["fs"]), int(r["start_lba"]), int(r["sectors"]), int(r["files"])))
    return rows


def manifest(name):
    with open(os.path.join(fixtures, name + ".manifest.tsv"), newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def images():
    with open(os.path.join(fixtures, "images.tsv"), newline="") as f:
        return {r["name"]: r for r in csv.DictReader(f, delimiter="\t")}


def corpus_checks():
    image = os.path.join(fixtures, "corpus.img")
    originals = {int(r["first_lba"]): r for r in manifest("corpus") if not r["fragments"]}
    out = os.path.join(work, "corpus-out")
    shutil.rmtree(out, ignore_errors=True)
    files = carved_lines(carve(image, "--out", out))
    checked = 0
    for i, (type_id, lba, size, name) in enumerate(files):
        if type_id not in UNSIZED or lba not in originals:
            continue
        orig = originals[lba]
        what = f"corpus {orig['path']}"
        checked += 1
        next_lba = files[i + 1][1] if i + 1 < len(files) else os.path.getsize(image) // 512
        check(size == (next_lba - lba) * 512, f"{what}: {size} bytes, the next record at {next_lba}")
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
        check(len(data) == size, f"{what}: {len(data)} bytes written, {size} listed")
        head = data[: int(orig["size"])]
        check(hashlib.sha256(head).hexdigest() == orig["sha256"], f"{what}: the original is no prefix")
    check(checked >= 4, f"corpus: only {checked} files without a validator found")

    # The corpus, an HTML page right after it, then 2 GiB of zeros.
    tail = os.path.join(work, "corpus-tail.img")
    shutil.copyfile(image, tail)
    end_lba = os.path.getsize(image) // 512
    with open(tail, "r+b") as f:
        f.seek(end_lba * 512)
        f.write(b"<html><body>" + b"tail page " * 40 + b"</body></html>\n")
        f.truncate(end_lba * 512 + (2 << 30))
    last = [r for r in carved_lines(carve(tail)) if r[1] == end_lba]
    check(len(last) == 1 and last[0][2] == CAP, f"corpus tail: the last page is {last}, not {CAP} bytes")
    os.remove(tail)


def disk_checks():
    name = "mbr-nombr"
    image = os.path.join(work, name + ".img")
    shutil.copyfile(os.path.join(fixtures, name + ".img"), image)
    rows = manifest(name)
    photos = sorted(int(r["first_lba"]) for r in rows if r["path"].endswith("删除的照片.jpg") and r["first_lba"])
    jpeg = subprocess.run(["convert", "-size", "16x16", "xc:red", "-strip", "jpg:-"], capture_output=True,
                          check=True).stdout
    png = subprocess.run(["convert", "-size", "16x16", "xc:blue", "png:-"], capture_output=True, check=True).stdout
    png_at = photos[1]
    with open(image, "r+b") as f:
        for lba in photos:
            f.seek(lba * 512)
            f.write(png if lba == png_at else jpeg)

    volumes = [v.split(":") for v in images()[name]["partitions"].split()]
    expected = sorted((FS_CODE[fs], int(lba)) for lba, fs, *_ in volumes)
    text = carve(image, "--records", "--out", os.path.join(work, "disk-out"))
    recs = records(text)
    found = sorted((fs, start) for fs, start, _, _ in recs if fs != 14)
    check(found == expected, f"{name}: volumes {found}, expected {expected}")
    for fs, start, _, nfiles in recs:
        if fs == 14:
            continue
        want = sum(1 for r in rows if int(r["part_start_lba"]) == start and not r["path"].endswith("/"))
        check(nfiles >= want, f"{name}: volume at {start} lists {nfiles} files, the manifest {want}")
    carved = carved_lines(text)
    check(sorted(lba for _, lba, _, _ in carved) == photos, f"{name}: carved {carved}, photos at {photos}")

    no_ntfs = records(carve(image, "--records", "--option", "ScanNtfs=0"))
    check(all(fs != 12 for fs, *_ in no_ntfs), f"{name}: ScanNtfs=0 still lists NTFS: {no_ntfs}")
    check(sorted(s for fs, s, *_ in no_ntfs if fs != 14) == sorted(s for fs, s in expected if fs != 12),
          f"{name}: ScanNtfs=0 lists {no_ntfs}")

    kept = carved_lines(carve(image, "--option", "DropDuplicates=1"))
    check([(t, lba) for t, lba, _, _ in kept] == [(44, png_at)],
          f"{name}: DropDuplicates=1 leaves {kept}, expected only the PNG at {png_at}")
    os.remove(image)


for step in (corpus_checks, disk_checks):
    try:
        step()
    except Exception as e:  # one failed run must not hide the other checks
        check(False, f"{step.__name__}: {e}")
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
