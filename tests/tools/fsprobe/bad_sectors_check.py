#!/usr/bin/env python3
"""fsprobe on a failing disk: the fixture images served by faulty_image_fs,
a FUSE file of the tests' own that answers EIO for listed 512-byte sectors as
a disk with bad sectors does. Each bad sector costs what it held, nothing
more, and the run says so:

- FAT32 (fat32-512), NTFS (ntfs-512) and exFAT (exfat-4k), one case per
  place: the boot sector (its backup is used), the FAT (the second is
  used), a folder's only sector
  and a sector in the middle of a long folder (only their entries go), an
  MFT record (only its file goes; also on ntfs-4k, where the file's folder
  keeps its index in index blocks; a folder's record: it keeps its name and
  place from its parent's index, and nothing below it goes), $MFT's first record and $MFTMirr alone
  (nothing goes), file data (the listing is whole; recover writes the rest of
  the file, zeros in the bad sector, and exits 1): `list` tells what it lost
  on stderr, the folder by its path and the file whose record was lost by
  the path its folder's index gives it, in a line of detail and in the text
  the window's box tells, and exits 1 only when it lost something;
- the first sector of NTFS $Bitmap or of the exFAT allocation bitmap: the
  listing is whole; `list` says in true words, once, that which clusters
  are in use is not known there (not that folders or records were lost),
  and exits 1;
- `carve` over a folder's sector, a FAT16 root folder or boot sector, and
  $MFT's own record with its $MFTMirr copy unreadable: it says what could
  not be read on stderr, naming the folder (the root folder as such) and
  the record, and exits 1;
- a PNG with one unreadable sector 51,200 bytes in, carved from an image of
  no file system or parsed on a FAT16 volume: `carve --files --out` writes
  exactly the 51,200 bytes before it (as the save settings' default keeps
  them), names the file not whole and exits 1;
- the MBR disk with its FAT32, NTFS and exFAT partitions' boot sectors
  unreadable: `parts` and `list` find each volume through its backup;
- the NTFS volume of ntfs_log.py with one sector of $LogFile unreadable:
  only the records of its page go, and `list` says so and exits 1;
- the GPT disk with its partition array unreadable or zeroed: `parts` and
  `list` take the backup array at the disk's end;
- a scan and an image of ntfs-512 with bad sectors at a chunk's first and
  last sector, in a run of 100 and scattered: `carve --stats` handles every
  sector but those, `image` differs from the source in those sectors only,
  counts them and exits 1;
- the device's last, short chunk: `carve --pause-after 1`, then a resumed
  run: the chunks the two print add up to the range's;
- `image` of a source that is not whole sectors ends where it ends, and one
  into a target that fills counts only what was written.

Usage: bad_sectors_check.py --fsprobe FSPROBE --faultyfs SERVER --fixtures DIR.
Exit 77 without FUSE or the fixture images."""
import argparse, os, random, shutil, struct, subprocess, sys, tempfile, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

SECTOR = 512
CHUNK = 16384
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
    return ok


def run(exe, *args, timeout=300):
    return subprocess.run([exe] + [str(a) for a in args], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, TZ="UTC"))


def paths(listing_stdout):
    return {line.split("\t")[-1] for line in listing_stdout.splitlines()[1:]}


def read_sectors(image, lba, count):
    with open(image, "rb") as f:
        f.seek(lba * SECTOR)
        return f.read(count * SECTOR)


def named(stderr, key, path):
    """True when stderr names `path` in a line of detail (with the LBA that
    failed) and, after those, in the text the window's box tells: a line
    "• <the language's text of key, with the path>"."""
    lines = stderr.splitlines()
    detail = any(path in l and " from LBA " in l for l in lines)
    boxed = {"fsprobe: \u2022 " + t.replace("%s", path) for t in fixture_checks.lang_texts(key)}
    return detail and any(l in boxed for l in lines)


def manifest(fixtures, name):
    return {r["path"]: r for r in fixture_checks.read_tsv(os.path.join(fixtures, name + ".manifest.tsv"))}


def list_cases(a, work):
    """Each bad place of a volume against the clean listing: what may go, and whether the run must fail."""
    fat = os.path.join(a.fixtures, "fat32-512.img")
    ntfs = os.path.join(a.fixtures, "ntfs-512.img")
    exfat = os.path.join(a.fixtures, "exfat-4k.img")
    fm = manifest(a.fixtures, "fat32-512")
    em = manifest(a.fixtures, "exfat-4k")
    emany = em["MANY/"]["fragments"].split(",")[0].split(":")  # its first piece: lba, sectors
    boot = read_sectors(fat, 0, 1)
    reserved = struct.unpack_from("<H", boot, 14)[0]
    many = fm["MANY/"]["fragments"].split(",")[1].split(":")  # its second piece: lba, sectors
    nb = read_sectors(ntfs, 0, 1)
    spc = nb[13]
    mft = struct.unpack_from("<Q", nb, 0x30)[0] * spc
    mirror = struct.unpack_from("<Q", nb, 0x38)[0] * spc
    ntfs4k = os.path.join(a.fixtures, "ntfs-4k.img")
    n4 = read_sectors(ntfs4k, 0, 1)
    mft4k = struct.unpack_from("<Q", n4, 0x30)[0] * n4[13]

    def record(image, path):
        return int(next(l for l in run(a.fsprobe, "list", image).stdout.splitlines() if l.endswith("\t" + path))
                   .split("\t")[0])
    # A file three folders down (its folder's index lies in the folder's own
    # record), and one of 320 (its index spills into index blocks).
    deep = "/Projects/2021/Q3/summary of the third quarter.txt"
    crowded = "/MANY/entry 0250 of a folder with many files.txt"
    # (name, image, bad sectors, folder whose entries may go (or a path that
    # may go), the run fails, what it names: its language key and path)
    cases = [
        ("FAT32 boot sector (backup)", fat, [0], None, False, None),
        ("FAT32 first FAT (second FAT)", fat, [reserved + 3], None, False, None),
        ("FAT32 a folder's only sector", fat, [int(fm["照片/"]["first_lba"])], "/照片/", True,
         ("ParseLostFolder", "/照片")),
        ("FAT32 inside a long folder", fat, [int(many[0]) + int(many[1]) // 2], "/MANY/", True,
         ("ParseLostFolder", "/MANY")),
        ("FAT32 file data", fat, [int(fm["big-file.bin"]["first_lba"]) + 10], None, False, None),
        ("NTFS boot sector (backup)", ntfs, [0], None, False, None),
        ("NTFS a file's MFT record", ntfs, [mft + 2 * record(ntfs, deep) + 1], deep, True, ("ParseLostFile", deep)),
        ("NTFS a file's MFT record, named by an index block", ntfs4k, [mft4k + 2 * record(ntfs4k, crowded)], crowded,
         True, ("ParseLostFile", crowded)),
        # A folder whose record is lost keeps its name and place from its parent's index: nothing
        # below it goes.
        ("NTFS a folder's MFT record", ntfs, [mft + 2 * record(ntfs, "/Projects/2021")], None, True,
         ("ParseLostFolder", "/Projects/2021")),
        ("NTFS $MFT's own record ($MFTMirr)", ntfs, [mft], None, False, None),
        ("NTFS $MFTMirr alone", ntfs, [mirror], None, False, None),
        ("exFAT boot sector (backup)", exfat, [0], None, False, None),
        ("exFAT a folder's first sector", exfat, [int(em["照片/"]["first_lba"])], "/照片/", True,
         ("ParseLostFolder", "/照片")),
        ("exFAT inside a long folder", exfat, [int(emany[0]) + 3], "/MANY/", True, ("ParseLostFolder", "/MANY")),
    ]
    clean = {}
    for name, image, bad, may_go, fails, told in cases:
        if image not in clean:
            clean[image] = paths(run(a.fsprobe, "list", image).stdout)
        with fixture_checks.FaultyImage(a.faultyfs, image, work, bad) as served:
            r = run(a.fsprobe, "list", served)
        got = paths(r.stdout)
        missing = clean[image] - got
        allowed = {p for p in missing if may_go and (p == may_go or p.startswith(may_go))}
        check(not (missing - allowed), f"{name}: lost {sorted(missing - allowed)[:5]} beyond what the bad sector held")
        if may_go and may_go.endswith("/"):
            # A long folder loses at most the 16 entries of one sector.
            check(len(missing) <= 16, f"{name}: lost {len(missing)} entries")
        # An entry whose long name lay partly in the bad sector keeps its 8.3 name.
        new = {p for p in got - clean[image] if not (may_go and p.startswith(may_go))}
        check(not new, f"{name}: listed {sorted(new)[:5]} that are not there")
        check(r.returncode == (1 if fails else 0), f"{name}: exit {r.returncode}: {r.stderr.strip()}")
        if fails:
            check("could not be read" in r.stderr, f"{name}: nothing said on stderr: {r.stderr!r}")
        if told:
            check(named(r.stderr, *told), f"{name}: {told[1]} is not named: {r.stderr!r}")
        if bad == [0]:
            check("backup" in r.stderr, f"{name}: the backup is not named: {r.stderr!r}")


def bitmap_cases(a, work):
    """A sector of an allocation bitmap unreadable (NTFS $Bitmap's first, exFAT's bitmap's first):
    no folder or record is lost, and `list` gives the clean listing. It says what was lost in
    true words, once: a line of detail, then the box's text, which says that which clusters are
    in use is not known there and names the bitmap, and never that folders or file records could
    not be read; it exits 1, as for any sector that could not be read."""
    ntfs = os.path.join(a.fixtures, "ntfs-512.img")
    exfat = os.path.join(a.fixtures, "exfat-4k.img")
    eb = read_sectors(exfat, 0, 1)
    heap, root, shift = struct.unpack_from("<I", eb, 0x58)[0], struct.unpack_from("<I", eb, 0x60)[0], eb[0x6D]
    root_dir = read_sectors(exfat, heap + ((root - 2) << shift), 1 << shift)
    entry = next(i for i in range(0, len(root_dir), 32) if root_dir[i] == 0x81)
    exfat_bitmap = heap + ((struct.unpack_from("<I", root_dir, entry + 20)[0] - 2) << shift)
    ntfs_bitmap = int(next(l for l in run(a.fsprobe, "list", ntfs).stdout.splitlines() if l.endswith("\t/$Bitmap"))
                      .split("\t")[4])
    head = fixture_checks.lang_texts("ParseBitmapUnread")
    folders = fixture_checks.lang_texts("ParseReadLost") + fixture_checks.lang_texts("ParseReadLostOne")
    for what, image, bad, key in (("NTFS $Bitmap", ntfs, ntfs_bitmap, "ParseLostNtfsBitmap"),
                                  ("exFAT allocation bitmap", exfat, exfat_bitmap, "ParseLostBitmap")):
        clean = run(a.fsprobe, "list", image)
        with fixture_checks.FaultyImage(a.faultyfs, image, work, [bad]) as served:
            r = run(a.fsprobe, "list", served)
        lines = r.stderr.splitlines()
        check(r.returncode == 1 and r.stdout == clean.stdout, f"{what}: exit {r.returncode}, listing as the clean "
              f"one: {r.stdout == clean.stdout}")
        detail = [l for l in lines if f" from LBA {bad} could not be read; " in l]
        check(len(detail) == 1 and detail[0].endswith("which clusters are in use there is not known"),
              f"{what}: the line of detail: {lines}")
        check(sum(l in {"fsprobe: " + t for t in head} for l in lines) == 1 and
              sum(l in {"fsprobe: \u2022 " + t for t in fixture_checks.lang_texts(key)} for l in lines) == 1,
              f"{what}: the box's text is not told once: {lines}")
        check(not any(l.startswith("fsprobe: " + t.split("%u")[0]) and t.split("%s")[-1] in l
                      for t in folders for l in lines),
              f"{what}: said to have lost folders or records: {lines}")


def carve_cases(a, work):
    """The deep scan over the same bad places: what it and the parses of the
    volumes it found could not read is said on stderr, and the run fails,
    as `list` does (the window shows the same at the scan's end)."""
    fat = os.path.join(a.fixtures, "fat32-512.img")
    fat16 = os.path.join(a.fixtures, "fat16.img")
    ntfs = os.path.join(a.fixtures, "ntfs-512.img")
    exfat = os.path.join(a.fixtures, "exfat-4k.img")
    fm = manifest(a.fixtures, "fat32-512")
    em = manifest(a.fixtures, "exfat-4k")
    nb = read_sectors(ntfs, 0, 1)
    spc = nb[13]
    mft = struct.unpack_from("<Q", nb, 0x30)[0] * spc
    mirror = struct.unpack_from("<Q", nb, 0x38)[0] * spc
    b16 = read_sectors(fat16, 0, 1)
    root16 = struct.unpack_from("<H", b16, 14)[0] + b16[16] * struct.unpack_from("<H", b16, 22)[0]
    # (name, image, bad sectors, what stderr says, what the box's text names: its key and path)
    cases = [
        ("FAT32 a folder's only sector", fat, [int(fm["照片/"]["first_lba"])], "folder /照片",
         ("ParseLostFolder", "/照片")),
        ("exFAT a folder's first sector", exfat, [int(em["照片/"]["first_lba"])], "folder /照片",
         ("ParseLostFolder", "/照片")),
        ("FAT16 root folder", fat16, [root16], "the root folder: ", ("ParseLostRootFolder", None)),
        ("FAT16 boot sector (no backup)", fat16, [0], "during the scan", None),
        ("NTFS $MFT's own record and its $MFTMirr copy", ntfs, [mft, mirror], "$MFT record 0",
         ("ParseLostMftRecord", None)),
    ]
    for name, image, bad, said, told in cases:
        with fixture_checks.FaultyImage(a.faultyfs, image, work, bad) as served:
            r = run(a.fsprobe, "carve", served, "--files")
        check(r.returncode == 1 and said in r.stderr and "could not be read" in r.stderr,
              f"carve, {name}: exit {r.returncode}: {r.stderr!r}")
        if told and told[1]:
            check(named(r.stderr, *told), f"carve, {name}: {told[1]} is not named: {r.stderr!r}")
        elif told:
            # Named once in the box's text, however many sectors it lost.
            boxed = ["fsprobe: \u2022 " + t for t in fixture_checks.lang_texts(told[0])]
            check(sum(l in boxed for l in r.stderr.splitlines()) == 1, f"carve, {name}: not named once: {r.stderr!r}")


def png(width, height, seed):
    """A PNG of width x height pixels of noise: its picture data hardly compresses."""
    rnd = random.Random(seed)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + rnd.randbytes(3 * width) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def carved_file_case(a, work):
    """A PNG of about 120 KB, its sector 100 (51,200 bytes in) unreadable: at LBA 2048 of an 8 MiB
    image of no file system (carved), and as a file of a FAT16 volume (parsed). Each written file
    keeps the bytes before the unreadable sector, as the window's save does."""
    picture = png(200, 200, 51)
    raw = os.path.join(work, "carved-png.img")
    with open(raw, "wb") as f:
        f.truncate(8 << 20)
        f.seek(2048 * SECTOR)
        f.write(picture)
    fat = os.path.join(work, "parsed-png.img")
    start = fixture_checks.fat16_volume(a.fsprobe, work, fat, 16 << 20, "PICTURE", {"pic.png": picture})["pic.png"]
    for what, image, lba in (("carved PNG", raw, 2048), ("parsed PNG", fat, start)):
        out = os.path.join(work, what.replace(" ", "-"))
        with fixture_checks.FaultyImage(a.faultyfs, image, work, [lba + 100]) as served:
            r = run(a.fsprobe, "carve", served, "--files", "--out", out)
        if what == "carved PNG":
            rows = [l.split("\t") for l in r.stdout.splitlines() if l.count("\t") == 5]
            names = [row[5] for row in rows if row[3] == str(lba)]
            written = [os.path.join(out, n) for n in names]
        else:
            names = ["pic.png"]
            written = [os.path.join(d, n) for d, _, files in os.walk(os.path.join(out, "parsed")) for n in files
                       if n == "pic.png"]
        said = [l for l in r.stderr.splitlines() if "is not whole" in l and any(n in l for n in names)]
        check(r.returncode == 1 and len(written) == 1 and said, f"{what}: exit {r.returncode}: {written} {r.stderr!r}")
        if len(written) == 1:
            with open(written[0], "rb") as f:
                kept = f.read()
            check(kept == picture[:100 * SECTOR], f"{what}: {len(kept)} bytes written, not the 51,200 before the "
                  "unreadable sector")


def partition_boot_cases(a, work):
    """The MBR disk with the first sector of its FAT32, NTFS and exFAT
    partitions unreadable: the table walk takes each volume from its backup
    boot sector, as the listing of the whole disk does."""
    disk = os.path.join(a.fixtures, "mbr.img")
    starts = [int(p.split(":")[0]) for p in
              next(r for r in fixture_checks.read_tsv(os.path.join(a.fixtures, "images.tsv")) if r["name"] == "mbr")
              ["partitions"].split() if p.split(":")[1] in ("FAT32", "NTFS", "exFAT")]
    clean_parts = run(a.fsprobe, "parts", disk, "--min", "1")
    clean_list = run(a.fsprobe, "list", disk)
    with fixture_checks.FaultyImage(a.faultyfs, disk, work, starts) as served:
        parts = run(a.fsprobe, "parts", served, "--min", "1")
        listed = run(a.fsprobe, "list", served)
    check(clean_parts.returncode == 0 and parts.stdout == clean_parts.stdout,
          f"parts with bad boot sectors at {starts}:\n{parts.stdout}{parts.stderr}\nclean:\n{clean_parts.stdout}")
    check(listed.returncode == 0 and listed.stdout == clean_list.stdout,
          f"list with bad boot sectors: exit {listed.returncode}: {listed.stderr}")
    check(listed.stderr.count("backup") == len(starts), f"list: the backups are not named: {listed.stderr!r}")


def gpt_array_cases(a, work):
    """The GPT disk with its partition array at LBA 2 unreadable, or zeroed
    as a wiped start of the disk leaves it (its header's CRC then fails):
    the backup array at the disk's end gives the same partitions and files."""
    disk = os.path.join(a.fixtures, "gpt.img")
    clean_parts = run(a.fsprobe, "parts", disk, "--min", "1")
    clean_list = run(a.fsprobe, "list", disk)
    zeroed = os.path.join(work, "gpt-noarray.img")
    subprocess.run(["cp", "--sparse=always", disk, zeroed], check=True)
    with open(zeroed, "r+b") as f:
        f.seek(2 * SECTOR)
        f.write(bytes(32 * SECTOR))
    with fixture_checks.FaultyImage(a.faultyfs, disk, work, [2]) as served:
        unreadable = (run(a.fsprobe, "parts", served, "--min", "1"), run(a.fsprobe, "list", served))
    for name, (parts, listed) in (("unreadable", unreadable),
                                  ("zeroed", (run(a.fsprobe, "parts", zeroed, "--min", "1"),
                                              run(a.fsprobe, "list", zeroed)))):
        check(parts.returncode == 0 and parts.stdout == clean_parts.stdout,
              f"GPT array {name}: parts\n{parts.stdout}{parts.stderr}\nclean:\n{clean_parts.stdout}")
        check(listed.returncode == 0 and listed.stdout == clean_list.stdout,
              f"GPT array {name}: list exit {listed.returncode}, {len(listed.stdout.splitlines())} lines, "
              f"clean {len(clean_list.stdout.splitlines())}: {listed.stderr}")


def log_cases(a, work):
    """An NTFS volume whose deleted files only $LogFile names, with one of
    its sectors unreadable: a restart page (its copy serves), a page of
    records (those records go), a page of the unused second window (nothing
    goes). What goes is only what the log alone gave, and the run says so."""
    folder = os.path.join(a.fixtures, "ntfs-log")
    image = os.path.join(folder, "ntfs-log-512.img")
    rows = [r["path"].rstrip("/") for r in fixture_checks.read_tsv(os.path.join(folder, "ntfs-log-512.manifest.tsv"))
            if r["state"] == "logonly"]

    def log_only(path):
        # The lost-files and recycle-bin folders are shown under names of their own.
        return any(path == "/" + p if not p.startswith(("?LOST?/", "$RECYCLE.BIN/"))
                   else path.endswith("/" + p.split("/", 1)[1]) for p in rows)
    clean = run(a.fsprobe, "list", image)
    log = int(next(l for l in clean.stdout.splitlines() if l.endswith("\t/$LogFile")).split("\t")[4])
    for offset, may_lose in ((0, 0), (8, 2), (48, 2), (64, 2), (2048 + 100, 0)):
        with fixture_checks.FaultyImage(a.faultyfs, image, work, [log + offset]) as served:
            r = run(a.fsprobe, "list", served)
        missing = paths(clean.stdout) - paths(r.stdout)
        name = f"$LogFile sector {offset}"
        check(len(missing) <= may_lose and all(map(log_only, missing)), f"{name}: lost {sorted(missing)}")
        check(not paths(r.stdout) - paths(clean.stdout), f"{name}: listed what is not there")
        check(r.returncode == 1 and "$LogFile" in r.stderr and "could not be read" in r.stderr,
              f"{name}: exit {r.returncode}: {r.stderr!r}")


def recover_case(a, work):
    """A bad sector inside a file: the rest of the file is written, the file is not whole."""
    fat = os.path.join(a.fixtures, "fat32-512.img")
    fm = manifest(a.fixtures, "fat32-512")
    row = fm["big-file.bin"]
    first = int(row["first_lba"])
    bad = first + 10
    def failed(r):
        line = next((l for l in r.stdout.splitlines() if l.startswith("failed\t")), "failed\t0 files")
        return int(line.split("\t")[1].split()[0])

    out, clean_out = os.path.join(work, "recovered"), os.path.join(work, "recovered-clean")
    os.mkdir(out)
    os.mkdir(clean_out)
    clean = run(a.fsprobe, "recover", fat, "--out", clean_out, "--on-read-error", "2")
    with fixture_checks.FaultyImage(a.faultyfs, fat, work, [bad]) as served:
        r = run(a.fsprobe, "recover", served, "--out", out, "--on-read-error", "2")
    # Deleted files of the volume whose clusters were taken are not whole either way.
    check(r.returncode == 1 and failed(r) == failed(clean) + 1, f"recover: exit {r.returncode}: {r.stdout[-400:]}")
    got = fixture_checks.files_below(out)
    want = fixture_checks.files_below(clean_out)
    check(all(got.get(k) == v for k, v in want.items() if k != "big-file.bin"), "recover: other files differ")
    data = got.get("big-file.bin")
    if check(data is not None and len(data) == int(row["size"]), "recover: big-file.bin not written to its size"):
        real = read_sectors(fat, first, (len(data) + SECTOR - 1) // SECTOR)[:len(data)]
        at = 10 * SECTOR
        check(data[:at] == real[:at] and data[at + SECTOR:] == real[at + SECTOR:],
              "recover: the sectors around the bad one differ")
        check(data[at:at + SECTOR] == bytes(SECTOR), "recover: the bad sector is not zeros")
    check(got.get("README.TXT") is not None, "recover: the other files are missing")


def scan_and_image_cases(a, work):
    ntfs = os.path.join(a.fixtures, "ntfs-512.img")
    sectors = os.path.getsize(ntfs) // SECTOR
    bad = [CHUNK, 2 * CHUNK - 1] + list(range(20000, 20100)) + [5, 40000]
    bad = sorted(b for b in bad if b < sectors)

    def handled(r):
        for line in r.stdout.splitlines():
            parts = line.split("\t")
            if parts[0] == "stat" and parts[1] == "sectorsHandled":
                return int(parts[2])
        return None

    clean = run(a.fsprobe, "carve", ntfs, "--stats")
    with fixture_checks.FaultyImage(a.faultyfs, ntfs, work, bad) as served:
        r = run(a.fsprobe, "carve", served, "--stats")
        out = os.path.join(work, "bad.KKD")
        img = run(a.fsprobe, "image", served, "--out", out)
    check(handled(clean) is not None and handled(r) == handled(clean) - len(bad),
          f"carve --stats: {handled(r)} sectors handled, the clean scan {handled(clean)}, {len(bad)} bad")
    check(img.returncode == 1 and f"{len(bad)} sectors" in img.stderr, f"image: exit {img.returncode}: {img.stderr}")
    # The end message in the locale's language, Chinese or English.
    check(any(f"无法读取的扇区: {len(bad)} " in l or f"Unreadable sectors: {len(bad)} " in l for l in img.stdout.splitlines()),
          f"image: no count: {img.stdout}")
    with open(out, "rb") as f:
        got = f.read()
    with open(ntfs, "rb") as f:
        real = f.read()
    check(len(got) == len(real), f"image: {len(got)} bytes, the source {len(real)}")
    differ = [s for s in range(len(real) // SECTOR) if got[s * SECTOR:(s + 1) * SECTOR] != real[s * SECTOR:(s + 1) * SECTOR]]
    zero = all(got[s * SECTOR:(s + 1) * SECTOR] == bytes(SECTOR) for s in bad)
    check(set(differ) <= set(bad) and zero, f"image: differs in {differ[:10]}..., the bad sectors {bad[:5]}...")


def short_chunk_case(a, work):
    """An image of 2 chunks and 700 sectors: paused after 1 chunk, then resumed."""
    image = os.path.join(work, "short.img")
    with open(image, "wb") as f:
        f.write(random.Random(53).randbytes((2 * CHUNK + 700) * SECTOR))
    state = os.path.join(work, "state")
    os.mkdir(state)
    first = run(a.fsprobe, "carve", image, "--state-dir", state, "--pause-after", "1")
    second = run(a.fsprobe, "carve", image, "--state-dir", state)

    def chunks(r):
        line = next((l.split("\t") for l in r.stdout.splitlines() if l.startswith("chunks\t")), None)
        return (int(line[1]), int(line[2])) if line else None

    c1, c2 = chunks(first), chunks(second)
    # The first run reads a chunk ahead that the pause gives back unscanned:
    # it prints the chunks it scanned, as the saved map holds them, and the
    # two runs' numbers add up to the range's.
    saved = next((l.split("\t")[1] for l in first.stdout.splitlines() if l.startswith("saved\t")), None)
    mapped = next((l.split("\t") for l in run(a.fsprobe, "load", saved).stdout.splitlines()
                   if l.startswith("map\t")), None) if saved else None
    scanned = int(mapped[3]) if mapped else None
    check(c1 is not None and c2 is not None and c1[1] == c2[1] == 3 and c1[0] + c2[0] == 3 and c1[0] == scanned,
          f"pause and resume: chunks {c1}, then {c2} ({scanned} in the saved map): 3 in all expected")


def image_end_cases(a, work):
    # A source of whole sectors and 100 bytes: the copy is the source.
    src = os.path.join(work, "odd.img")
    data = random.Random(7).randbytes(3 * 1024 * 1024 + 100)
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(work, "odd.KKD")
    r = run(a.fsprobe, "image", src, "--out", out)
    with open(out, "rb") as f:
        check(r.returncode == 0 and f.read() == data, f"odd size: exit {r.returncode}, {os.path.getsize(out)} bytes")
    # A target that fills: the end says so; the source's figures stay true
    # (it gave every sector asked for), and the run fails.
    full = os.path.join(work, "full")
    os.mkdir(full)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=10m", "tmpfs", full], capture_output=True).returncode:
        print("no tmpfs mount here: the full-target case is skipped", file=sys.stderr)
        return
    try:
        big = os.path.join(work, "big.img")
        with open(big, "wb") as f:
            f.write(random.Random(8).randbytes(24 * 1024 * 1024))
        r = run(a.fsprobe, "image", big, "--out", os.path.join(full, "big.KKD"))
        messages = [l for l in r.stdout.splitlines() if l.startswith("message\t")]
        check(r.returncode == 1 and any("镜像失败" in m or "Imaging failed" in m for m in messages),
              f"full target: exit {r.returncode}: {messages}")
        check(any("已满" in m or " is full" in m for m in messages), f"full target: not said: {messages}")
        check(any("镜像失败: 0(B)" in m or "failed: 0 B" in m or "failed: 0(B)" in m for m in messages) and
              not any("无法读取的扇区" in m or "Unreadable sectors" in m for m in messages),
              f"full target: counted as unreadable source: {messages}")
    finally:
        subprocess.run(["umount", full], capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--faultyfs", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    if not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("fusermount3"):
        print("no usable /dev/fuse or fusermount3: FUSE cannot mount here", file=sys.stderr)
        return 77
    if not all(os.path.exists(os.path.join(a.fixtures, n + ".img")) for n in ("fat32-512", "ntfs-512", "ntfs-4k", "exfat-4k",
                                                                              "mbr", "gpt", "fat16",
                                                                              "ntfs-log/ntfs-log-512")):
        print("no fixture images (build them first)", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as work:
        try:
            list_cases(a, work)
            bitmap_cases(a, work)
            carve_cases(a, work)
            carved_file_case(a, work)
            partition_boot_cases(a, work)
            gpt_array_cases(a, work)
            log_cases(a, work)
            recover_case(a, work)
            scan_and_image_cases(a, work)
        except RuntimeError as e:
            print(e, file=sys.stderr)
            return 77
        short_chunk_case(a, work)
        image_end_cases(a, work)
    for f in failures:
        print(f)
    print(f"{'failed' if failures else 'passed'}: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
