#!/usr/bin/python3
"""fsprobe carve (the scan threads and the post-scan organisation) on the
fixture images, against their manifests.

- corpus: files without a validator run to the next record, the original a
  prefix of what is written; PNG, GIF and PDF end where their own structure
  ends, HTML and RTF where their text does, written exactly as they were;
  after the corpus an HTML page over 2 GiB of zeros ends at its closing
  tag, and a PSD header after it is capped at 1800 MB.
- a JPEG holding another JPEG, sector-aligned, in an APP segment: the inner
  one is not listed; a PNG held the same way is.
- mbr-nombr with small pictures written over deleted photos: each volume
  once at its start, its files per the manifest; ScanNtfs=0 drops NTFS;
  DropDuplicates=1 drops the carved JPEGs at the photos' starts and keeps
  the PNG written over one of them.
- exfat-32k with photos put into free clusters (deleted, their entries
  gone): recovery modes 2 and 5 carve every photo that starts a cluster
  (64 sectors from the cluster heap), and only those.
- stick-pages-fat32, a healthy stick: the HTML page whose closing tag is
  split over lines and the SVG icon are carved whole, each ending within its
  last cluster, not megabytes on.
- ntfs-4k with the FILE record of MANY wiped: its files are orphans; 301 of
  them are grouped into the lost-files folders 000 and 001, 300 are not.

usage: carve-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 when the images are missing.
"""
import csv, hashlib, os, shutil, subprocess, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fixture_checks  # noqa: E402

fsprobe, fixtures, work = sys.argv[1:4]
if not os.path.exists(os.path.join(fixtures, "images.tsv")):
    print("no fixture images in " + fixtures, file=sys.stderr)
    sys.exit(77)
os.makedirs(work, exist_ok=True)
failures = []

# Type ids of the carved types that have no validator: the post-scan sizes them.
UNSIZED = {47: "psd"}
# Types sized by their end search (chunk walk, block walk, end marker, end of
# text): written exactly.
END_SEARCHED = {44: "png", 45: "gif", 40: "pdf", 79: "html", 164: "rtf"}
PSD = 47
FS_CODE = {"FAT16": 10, "FAT32": 11, "NTFS": 12, "exFAT": 4}
CAP = 1887436800
JPEG = 46


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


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
    """--records: [(fs, start, sectors, pick, files)] up to the blank line."""
    rows = []
    lines = text.split("\n\n")[0].splitlines()
    for r in csv.DictReader(lines, delimiter="\t"):
        rows.append((int(r["fs"]), int(r["start_lba"]), int(r["sectors"]), int(r["pick"]), int(r["files"])))
    return rows


def manifest(name):
    return fixture_checks.read_tsv(os.path.join(fixtures, name + ".manifest.tsv"))


def images():
    return {r["name"]: r for r in fixture_checks.read_tsv(os.path.join(fixtures, "images.tsv"))}


def small_jpeg(colour, size=16):
    return subprocess.run(["convert", "-size", f"{size}x{size}", "xc:" + colour, "-strip", "jpg:-"],
                          capture_output=True, check=True).stdout


def small_png(colour):
    return subprocess.run(["convert", "-size", "16x16", "xc:" + colour, "png:-"], capture_output=True,
                          check=True).stdout


def work_copy(name):
    """A copy of the fixture image to change; the path."""
    image = os.path.join(work, name + ".img")
    shutil.copyfile(os.path.join(fixtures, name + ".img"), image)
    return image


def corpus_checks():
    image = os.path.join(fixtures, "corpus.img")
    originals = {int(r["first_lba"]): r for r in manifest("corpus") if not r["fragments"]}
    out = os.path.join(work, "corpus-out")
    shutil.rmtree(out, ignore_errors=True)
    files = carved_lines(carve(image, "--out", out))
    checked = 0
    exact = set()
    for i, (type_id, lba, size, name) in enumerate(files):
        if type_id in END_SEARCHED and lba in originals:
            orig = originals[lba]
            with open(os.path.join(out, name), "rb") as f:
                data = f.read()
            check(size == int(orig["size"]) and hashlib.sha256(data).hexdigest() == orig["sha256"],
                  f"corpus {orig['path']}: {size} bytes listed, {len(data)} written, {orig['size']} put in")
            exact.add(END_SEARCHED[type_id])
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
    check(checked >= len(UNSIZED), f"corpus: only {checked} files without a validator found")
    check(exact == set(END_SEARCHED.values()), f"corpus: end-searched types found: {sorted(exact)}")

    # The corpus, an HTML page right after it, a PSD header in the next
    # sector, then 2 GiB of zeros.
    tail = os.path.join(work, "corpus-tail.img")
    shutil.copyfile(image, tail)
    end_lba = os.path.getsize(image) // 512
    page = b"<html><body>" + b"tail page " * 40 + b"</body></html>\n"
    with open(tail, "r+b") as f:
        f.seek(end_lba * 512)
        f.write(page)
        f.seek((end_lba + 1) * 512)
        f.write(b"8BPS\x00\x01\x00\x00")
        f.truncate(end_lba * 512 + (2 << 30))
    last = [r[:3] for r in carved_lines(carve(tail)) if r[1] >= end_lba]
    want = [(79, end_lba, len(page)), (PSD, end_lba + 1, CAP)]
    check(last == want, f"corpus tail: the last files are {last}, not {want}")
    os.remove(tail)


def disk_checks():
    name = "mbr-nombr"
    image = work_copy(name)
    rows = manifest(name)
    photos = sorted(int(r["first_lba"]) for r in rows if r["path"].endswith("删除的照片.jpg") and r["first_lba"])
    jpeg = small_jpeg("red")
    png = small_png("blue")
    png_at = photos[1]
    with open(image, "r+b") as f:
        for lba in photos:
            f.seek(lba * 512)
            f.write(png if lba == png_at else jpeg)

    volumes = [v.split(":") for v in images()[name]["partitions"].split()]
    # Each volume twice: its existing files (pick state 1), its deleted files (2).
    expected = sorted((FS_CODE[fs], int(lba), pick) for lba, fs, *_ in volumes for pick in (1, 2))
    text = carve(image, "--records", "--folders", "--out", os.path.join(work, "disk-out"))
    recs = records(text)
    found = sorted((fs, start, pick) for fs, start, _, pick, _ in recs if fs != 14)
    check(found == expected, f"{name}: volumes {found}, expected {expected}")
    for fs, start, _, pick, nfiles in recs:
        if fs == 14:
            continue
        state = "live" if pick == 1 else "deleted"
        want = sum(1 for r in rows if int(r["part_start_lba"]) == start and r["state"] == state
                   and not r["path"].endswith("/"))
        # NTFS lists its metadata files, the deleted side leftovers of the writes.
        exact = pick == 1 and fs != 12
        check(nfiles == want if exact else nfiles >= want,
              f"{name}: the {state} files of the volume at {start}: {nfiles}, the manifest {want}")
    # A deleted folder is only among the deleted files, a folder of live files
    # only among the existing ones, a live folder holding a deleted photo in both.
    folders = {}
    for f in (line.split("\t") for line in text.split("\n\n")[1].splitlines()[1:]):
        folders.setdefault((int(f[1]), int(f[2]), f[7]), set()).add(int(f[3]))
    for fs, start, _ in (e for e in expected if e[2] == 1):
        for folder, picks in (("Trash Folder", {2}), ("Projects", {1}), ("照片", {1, 2})):
            got = folders.get((fs, start, folder), set())
            check(got == picks, f"{name}: {folder} of the volume at {start} in the records {got}, expected {picks}")
    carved = carved_lines(text)
    check(sorted(lba for _, lba, _, _ in carved) == photos, f"{name}: carved {carved}, photos at {photos}")

    # Deleted-file recovery (mode 2) keeps both sides of every found volume:
    # the mode picks the target volume, not the volumes the scan finds.
    in_mode_2 = records(carve(image, "--records", "--mode", "2"))
    found = sorted((fs, start, pick) for fs, start, _, pick, _ in in_mode_2 if fs != 14)
    check(found == expected, f"{name}: in mode 2 volumes {found}, expected {expected}")

    no_ntfs = records(carve(image, "--records", "--option", "ScanNtfs=0"))
    check(all(fs != 12 for fs, *_ in no_ntfs), f"{name}: ScanNtfs=0 still lists NTFS: {no_ntfs}")
    check(sorted(s for fs, s, *_ in no_ntfs if fs != 14) == sorted(s for fs, s, _ in expected if fs != 12),
          f"{name}: ScanNtfs=0 lists {no_ntfs}")

    kept = carved_lines(carve(image, "--option", "DropDuplicates=1"))
    check([(t, lba) for t, lba, _, _ in kept] == [(44, png_at)],
          f"{name}: DropDuplicates=1 leaves {kept}, expected only the PNG at {png_at}")
    os.remove(image)


def nested_checks():
    def host(inner, colour):
        # After SOI and the JFIF segment an APP2 segment whose payload puts
        # the inner file at byte 512.
        jpeg = small_jpeg(colour, 64)
        head = 4 + int.from_bytes(jpeg[4:6], "big")
        payload = bytes(512 - head - 4) + inner + bytes(1024)
        return jpeg[:head] + b"\xff\xe2" + (len(payload) + 2).to_bytes(2, "big") + payload + jpeg[head:]

    image = os.path.join(work, "nested.img")
    png = small_png("blue")
    with open(image, "wb") as f:
        f.truncate(4 << 20)
        f.seek(2048 * 512)
        f.write(host(small_jpeg("red", 24), "white"))
        f.seek(4096 * 512)
        f.write(host(png, "gray"))
    got = [(t, lba) for t, lba, _, _ in carved_lines(carve(image))]
    check(got == [(JPEG, 2048), (JPEG, 4096), (44, 4097)], f"nested: carved {got}")
    os.remove(image)


def exfat_checks():
    name = "exfat-32k"
    image = work_copy(name)
    rows = manifest(name)
    with open(image, "r+b") as f:
        boot = f.read(512)
        heap = int.from_bytes(boot[88:92], "little")
        per_cluster = 1 << boot[109]
        # Deleted photos whose entries are gone: only carving finds them. They
        # lie in free clusters past every file, one of them off a cluster start.
        end = max(int(r["first_lba"]) + int(r["size"]) // 512 + 1 for r in rows if r["first_lba"])
        for lba, _ in (tuple(map(int, p.split(":"))) for r in rows if r["fragments"] for p in r["fragments"].split(",")):
            end = max(end, lba + per_cluster)
        first = heap + ((end - heap) // per_cluster + 2) * per_cluster
        aligned = [first + k * per_cluster for k in (0, 3, 7, 10)]
        misaligned = first + 13 * per_cluster + 8
        for i, lba in enumerate(aligned + [misaligned]):
            f.seek(lba * 512)
            f.write(small_jpeg(("red", "green", "blue", "gray", "white")[i], 16 + 8 * i))
        # The volume's own photos, deleted with their entries kept, start
        # clusters too.
        own = []
        for r in rows:
            if r["path"].lower().endswith(".jpg") and r["first_lba"]:
                f.seek(int(r["first_lba"]) * 512)
                if f.read(3) == b"\xff\xd8\xff":
                    own.append(int(r["first_lba"]))
    check(per_cluster == 64, f"{name}: {per_cluster} sectors per cluster")
    for mode, want in (("1", own + aligned + [misaligned]), ("2", own + aligned), ("5", own + aligned)):
        got = sorted(lba for t, lba, _, _ in carved_lines(carve(image, "--start", "0", "--mode", mode)) if t == JPEG)
        check(got == sorted(want), f"{name} mode {mode}: JPEGs at {got}, expected {sorted(want)}")
    os.remove(image)


def lost_checks():
    name = "ntfs-4k"
    image = work_copy(name)
    tsk = lambda *a: subprocess.run(list(a), capture_output=True, text=True, check=True).stdout
    many = int(tsk("ifind", "-n", "MANY", image).split()[0])
    children = sorted(int(line.split()[1].split("-")[0]) for line in tsk("fls", image, str(many)).splitlines()
                      if line.startswith("r/r"))
    info = tsk("fsstat", image)
    field = lambda key: int(next(l for l in info.splitlines() if l.startswith(key)).split(":")[1].split()[0])
    mft = field("First Cluster of MFT") * field("Cluster Size")
    record = field("Size of MFT Entries")

    def wipe(f, number):
        f.seek(mft + number * record)
        head = f.read(48)
        # The record must be where a contiguous MFT puts it.
        check(head[:4] == b"FILE" and int.from_bytes(head[44:48], "little") == number, f"{name}: record {number}")
        f.seek(mft + number * record)
        f.write(bytes(record))

    def lost_folders():
        # The lost-files folder is a deleted folder: it stands among the deleted files.
        folders = [line.split("\t") for line in carve(image, "--folders").splitlines()
                   if line.startswith("folder\t12\t0\t2\t")]
        return {int(f[4]): (int(f[5]), int(f[6]), f[7]) for f in folders}

    check(len(children) >= 302, f"{name}: MANY holds {len(children)} files")
    with open(image, "r+b") as f:
        wipe(f, many)
        for number in children[301:]:
            wipe(f, number)
    folders = lost_folders()
    groups = sorted((n, e) for id_, (parent, e, n) in folders.items() if parent == 4 and id_ != 4)
    check(folders.get(4, (0, 0, ""))[1] == 2 and groups == [("000", 300), ("001", 1)],
          f"{name}: 301 orphans give {folders.get(4)} {groups}")
    with open(image, "r+b") as f:
        wipe(f, children[300])
    folders = lost_folders()
    groups = [n for id_, (parent, _, n) in folders.items() if parent == 4 and id_ != 4]
    check(folders.get(4, (0, 0, ""))[1] == 300 and not groups, f"{name}: 300 orphans give {folders.get(4)} {groups}")
    os.remove(image)


def text_end_checks():
    name = "stick-pages-fat32"
    image = os.path.join(fixtures, name + ".img")
    with open(image, "rb") as f:
        boot = f.read(512)
    cluster = int.from_bytes(boot[11:13], "little") * boot[13]
    out = os.path.join(work, "pages-out")
    shutil.rmtree(out, ignore_errors=True)
    carved = {lba: (size, file) for _, lba, size, file in carved_lines(carve(image, "--out", out))}
    for row in manifest(name):
        if not row["path"].endswith((".html", ".svg")):
            continue
        size, lba = int(row["size"]), int(row["first_lba"])
        what = f"{name} {row['path']} ({size} bytes)"
        got = carved.get(lba)
        if not check(got is not None, f"{what}: not carved at {lba}"):
            continue
        check(size <= got[0] <= -(-size // cluster) * cluster, f"{what}: carved as {got[0]} bytes")
        with open(os.path.join(out, got[1]), "rb") as f:
            head = f.read(size)
        check(hashlib.sha256(head).hexdigest() == row["sha256"], f"{what}: the original is no prefix")


for step in (corpus_checks, nested_checks, disk_checks, exfat_checks, lost_checks, text_end_checks):
    try:
        step()
    except Exception as e:  # one failed run must not hide the other checks
        check(False, f"{step.__name__}: {e}")
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
