#!/usr/bin/env python3
"""The program's unattended run on the MBR and GPT disk fixtures and the
carving corpus, each grown sparse to 128 MiB as a user's larger image would
be, without any display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM):
every target is reported, with one record line per result record in the
columns of fsprobe carve --records (the same records fsprobe finds, the
partitions of the manifest among them, each with its files), everything
found is recovered below OUT/<image's name> (each live file of the MBR disk
with the manifest's sha256 and mtime, the corpus's carved files as fsprobe
carve --out writes them), and the run ends with 0 (3 when a file could not
be written whole). An output folder that is
a file ends the run non-zero with nothing written. A 64 MiB image is skipped
and the run ends non-zero; so is a loop device given as an image, named a
device. The scan progress strip's lines are printed as it
changes: each target's scan lines count to the image's MB, their positions
never fall back. A folder sector the disk cannot give is told at the end, the folder
named by its path, and so are the two copies of $MFT's own record and a
file's FILE record, the file named by its path; the run ends with 3.
Healthy FAT32, NTFS and exFAT sticks whose live Python sources quote HTML
comments at sector starts: the carved markup is a part of its source, cut
where the source's run ends, every live file is whole, and the run ends
with 0 and no damaged line.
Unreadable sectors in a file: the file is named in a damaged line, keeps
only bytes it had, and the run ends with 3. An exFAT folder whose FAT chain
breaks though every sector reads is told at the end too, and the run ends
with 3. A GPT disk of a FAT16 and an NTFS partition cut inside the NTFS one
(a dump that ended early): both volumes are records with their files, as
fsprobe finds them, the files before the cut are recovered whole, the cut is
told and the run ends with 3. An MBR disk cut where its extended partition
starts: the primary volumes' files are recovered whole, the table's entry
past the image's end is told in a message line that opens with the image's
end, and the run ends with 3. An MBR disk of a FAT32 and an exFAT volume
cut inside the exFAT, two of its folders past the cut: the message line
names each by its path as lying past the image's end, and the run ends
with 3.
SIGTERM during a scan ends the run within 10 s. An output folder on a
volume to be scanned is refused before it is made, also on an ntfs-3g mount
of a loop device over the image to be scanned; so is every other refused
run (a command line without a target, another copy running): exit 2,
nothing made, its one line of refusal alone on stderr. A run that has
nothing to refuse writes nothing on stderr (no lines of the window system
drawing off screen)."""
import argparse, calendar, collections, hashlib, os, random, re, shutil, signal, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fixture_checks  # noqa: E402
from program_check import SOFT_RUNNING_EN, Program, environment, private_copy, run_num, wait_for  # noqa: E402

MiB = 1024 * 1024


def grown(src, dst, size):
    subprocess.run(["cp", "--sparse=always", src, dst], check=True)
    os.truncate(dst, size)
    return dst


def records_of(fsprobe, image):
    # A medium that lost data (a cut image) exits 1 with its records all the same.
    out = subprocess.run([fsprobe, "carve", image, "--records"], capture_output=True, text=True,
                         timeout=600).stdout.splitlines()
    rows = []
    for line in out[1:]:
        if not line:
            break
        rows.append(line.split("\t")[:5])  # fs, start, sectors, pick, files (titles come from language texts)
    return rows


def manifest_parts(fixtures, name):
    with open(os.path.join(fixtures, "images.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row["name"] == name:
                return [int(p.split(":")[0]) for p in row["partitions"].split()]
    return None


def manifest_files(fixtures, name):
    """Live files per partition start."""
    counts = {}
    with open(os.path.join(fixtures, name + ".manifest.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row["path"].endswith("/") or row["state"] != "live":
                continue
            start = int(row["part_start_lba"])
            counts[start] = counts.get(start, 0) + 1
    return counts


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def files_below(top):
    out = []
    for root, _, names in os.walk(top):
        for n in names:
            out.append(os.path.join(root, n))
    return out


def manifest_rows(fixtures, name):
    with open(os.path.join(fixtures, name + ".manifest.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f]


def mtime_matches(path, text):
    """The manifest's time as UTC or as local time, to FAT's two seconds."""
    if not text:
        return True
    got = os.stat(path).st_mtime
    tm = time.strptime(text, "%Y-%m-%d %H:%M:%S")
    return any(abs(got - want) <= 2 for want in (calendar.timegm(tm), time.mktime(tm)))


def check_recovered_disk(errors, fixtures, name, top):
    """Each live file of the manifest below some record's folder, whole."""
    recovered = collections.defaultdict(list)
    for path in files_below(top):
        recovered[os.path.basename(path)].append(path)
    missing = 0
    for row in manifest_rows(fixtures, name):
        if row["path"].endswith("/") or row["state"] != "live" or not row["sha256"]:
            continue
        suffix = "/" + row["path"]
        found = [p for p in recovered.get(os.path.basename(row["path"]), []) if p.endswith(suffix)]
        good = [p for p in found if sha256_of(p) == row["sha256"]]
        if not good:
            missing += 1
            if missing <= 5:
                errors.append(f"{name}: {row['path']} not recovered whole ({len(found)} candidates)")
        elif not any(mtime_matches(p, row["mtime"]) for p in good):
            errors.append(f"{name}: {row['path']}: mtime is not {row['mtime']}")
    if missing > 5:
        errors.append(f"{name}: {missing} live files not recovered whole in all")


def check_recovered_carved(errors, fsprobe, image, top, work):
    """The carved files as fsprobe writes them, by content."""
    want_dir = os.path.join(work, "carved-by-fsprobe")
    shutil.rmtree(want_dir, ignore_errors=True)
    os.makedirs(want_dir)
    subprocess.run([fsprobe, "carve", image, "--out", want_dir], check=True, capture_output=True, timeout=600)
    want = collections.Counter(sha256_of(p) for p in files_below(want_dir))
    got = collections.Counter(sha256_of(p) for p in files_below(top))
    lost = want - got
    if not want:
        errors.append("corpus: fsprobe carved nothing")
    if lost:
        errors.append(f"corpus: {sum(lost.values())} of {sum(want.values())} carved files not recovered")


def run(folder, env, args, timeout=900):
    p = subprocess.run([os.path.join(folder, "DiskRecovery"), "--unattended", *args], cwd=folder, env=env,
                       capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout.splitlines(), p.stderr


def by_target(lines):
    targets, current = {}, None
    for line in lines:
        parts = line.split("\t")
        if parts[0] == "target":
            current = parts[1]
            targets[current] = []
        elif parts[0] == "record" and current is not None:
            targets[current].append(parts[1:6])
    return targets


def progress_by_target(lines):
    """(position MB, total MB) of the strip's scan lines, per target; a
    target's lines come before its target line."""
    targets, pending = {}, []
    for line in lines:
        parts = line.split("\t")
        if parts[0] == "progress" and len(parts) == 4:
            # "512 MB/2048 MB" in English, "512(MB)/2048(MB)" in Chinese.
            m = re.search(r": (\d+)(?: MB|\(MB\))/(\d+)(?: MB|\(MB\))", parts[3])
            if m:
                pending.append((int(m.group(1)), int(m.group(2)), int(parts[1])))
        elif parts[0] == "target":
            targets[parts[1]] = pending
            pending = []
    return targets


def mounted_image_refused(folder, env, work, fixture):
    """The image's own volume, mounted by ntfs-3g through a loop device, as
    the output folder of a run that scans the image."""
    if os.geteuid() != 0 or not shutil.which("ntfs-3g") or not os.path.exists("/dev/fuse"):
        print("mounted image: needs root, ntfs-3g and /dev/fuse; not checked")
        return []
    image = os.path.join(work, "mounted.img")
    subprocess.run(["cp", "--sparse=always", fixture, image], check=True)
    point = os.path.join(work, "mnt")
    os.mkdir(point)
    loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    errors = []
    try:
        subprocess.run(["ntfs-3g", loop, point], check=True)
        try:
            out = os.path.join(point, "out")
            code, lines, err = run(folder, env, ["--out", out, "--image", image])
            if code == 0 or "to be scanned" not in err:
                errors.append(f"output on the mounted image: exit {code}, {err}")
            if os.path.exists(out):
                errors.append("output on the mounted image: the folder was made there")
        finally:
            subprocess.run(["umount", point], check=False)
    finally:
        subprocess.run(["losetup", "-d", loop], check=False)
    return errors


def device_refused(folder, env, out, image):
    """A block device (a loop device over an image) given as an image: it
    is skipped as a device, not as a file that failed to open, and the run
    ends with 1."""
    if os.geteuid() != 0 or not shutil.which("losetup"):
        print("device as an image: needs root and losetup; not checked")
        return []
    loop = subprocess.run(["losetup", "-f", "--show", "-r", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    try:
        code, lines, _ = run(folder, env, ["--out", out, "--image", loop])
        if code != 1 or f"skipped\t{loop}\ta device, not a disk-image file" not in lines:
            return [f"device as an image: exit {code}, {lines}"]
    finally:
        subprocess.run(["losetup", "-d", loop], check=False)
    return []


def refused_runs_make_nothing(bin_dir, folder, env, work, image):
    """A command line without a target, an option without its value and a
    run while another copy is up: exit 2, the reason on stderr, no output
    folder nor any of its parents made."""
    errors = []
    out = os.path.join(work, "refused", "out")
    for what, args in (("no target", ["--out", out]), ("--image without a value", ["--out", out, "--image"])):
        code, lines, err = run(folder, env, args)
        # Its one line of refusal and nothing else: a script reads it.
        said = err.splitlines()
        if code != 2 or len(said) != 1 or not said[0].startswith("DiskRecovery: ") \
                or os.path.exists(os.path.dirname(out)):
            errors.append(f"{what}: exit {code}, {err!r}, folder made: {os.path.exists(os.path.dirname(out))}")
    # The window of another copy of the program holds the instance lock; its
    # start-up thread counts the start once it does.
    first = Program(private_copy(bin_dir, work, "first"), env)
    try:
        if not wait_for(lambda: run_num(os.path.join(work, "first")) == "1", 30):
            return errors + [f"another copy: the first did not start: {first.stderr_text()}"]
        code, lines, err = run(folder, env, ["--out", out, "--image", image])
        if code != 2 or f"message\t{SOFT_RUNNING_EN}" not in lines or err.splitlines() != [SOFT_RUNNING_EN]:
            errors.append(f"another copy: exit {code}, {lines}, {err!r}")
        if os.path.exists(os.path.dirname(out)):
            errors.append("another copy: the output folder was made")
        if not first.running():
            errors.append("another copy: the first copy ended")
    finally:
        first.end()
    return errors


def loss_lines(heads, named):
    """The message line of the box that tells the losses at a scan's end, in each language: its
    heads (language key, count, sizes: Chinese, English; the key's "One" text for a count of 1,
    and no figures for a count of None), then each of `named` ((language key, path or None)) by
    its language's text, as the box's lines are joined on one line."""
    lines = set()
    for i in range(2):
        parts = []
        for key, count, sizes in heads:
            if count is None:
                parts.append(fixture_checks.lang_texts(key)[i])
            else:
                text = fixture_checks.lang_texts(key + ("One" if count == 1 else ""))[i]
                parts.append(text.replace("%u", str(count), 1).replace("%s", sizes[i], 1))
        text = " ".join(parts) + " " + fixture_checks.lang_texts("ParseLostList")[i]
        for name_key, path in named:
            name = fixture_checks.lang_texts(name_key)[i]
            text += " \u2022 " + (name.replace("%s", path, 1) if path else name)
        lines.add("message\t" + text)
    return lines


SECTOR_SIZES = ("512(B)", "512 B")
TWO_SECTOR_SIZES = ("1.00(KB)", "1.00 KB")


def bad_folder_sector(folder, env, work, fixtures, faultyfs):
    """The FAT32 fixture grown to 128 MiB and served by faulty_image_fs with
    the only sector of its folder 照片 unreadable: the run ends by telling how
    many sectors of the folders could not be read and naming the folder by
    its path, and still lists and recovers the rest."""
    if not faultyfs or not os.path.exists(faultyfs) or not os.access("/dev/fuse", os.R_OK | os.W_OK) \
            or not shutil.which("fusermount3"):
        print("bad folder sector: needs faulty_image_fs, /dev/fuse and fusermount3; not checked")
        return []
    rows = {r["path"]: r for r in manifest_rows(fixtures, "fat32-512")}
    image = grown(os.path.join(fixtures, "fat32-512.img"), os.path.join(work, "bad-sector.img"), 128 * MiB)
    errors = []
    try:
        with fixture_checks.FaultyImage(faultyfs, image, work, [rows["照片/"]["first_lba"]]) as served:
            out = os.path.join(work, "out-bad-sector")
            code, lines, err = run(folder, env, ["--out", out, "--image", served])
    except RuntimeError as e:
        print(f"bad folder sector: not checked: {e}")
        return []
    # The end text in the program's language: one sector, 512 bytes (the
    # unit after a blank in English, in brackets in Chinese), that the scan
    # could not read and that held the folder, in one box.
    want = loss_lines([("ScanEncountErr", 1, SECTOR_SIZES), ("ParseReadLost", 1, SECTOR_SIZES)],
                      [("ParseLostFolder", "/照片")])
    if len([l for l in lines if l in want]) != 1:
        errors.append(f"bad folder sector: no end text {want}: {[l for l in lines if l.startswith('message')]}")
    # Everything ran to its end, but the disk lost data: 3, not 0.
    if code != 3 or served not in by_target(lines):
        errors.append(f"bad folder sector: exit {code}, {lines[-5:]} {err[-1000:]}")
    readme = [p for p in files_below(out) if p.endswith("/README.TXT")]
    if not any(sha256_of(p) == rows["README.TXT"]["sha256"] for p in readme):
        errors.append("bad folder sector: README.TXT was not recovered whole")
    return errors


def damaged_file(folder, env, work, fsprobe, faultyfs):
    """A 160 MiB FAT32 stick (mkfs.vfat's defaults, files copied by mtools)
    served by faulty_image_fs with 8 sectors in the middle of a 3 MiB file
    unreadable: the small files come back whole, the big one keeps only
    bytes it really had (as the save settings' default keeps what was read
    before the failure), is counted and named by its path in a damaged
    line, and the run ends with 3."""
    if not faultyfs or not os.path.exists(faultyfs) or not os.access("/dev/fuse", os.R_OK | os.W_OK) \
            or not shutil.which("fusermount3") or not shutil.which("mkfs.vfat") or not shutil.which("mcopy"):
        print("damaged file: needs faulty_image_fs, /dev/fuse, fusermount3 and mtools; not checked")
        return []
    image = os.path.join(work, "stick.img")
    data = random.Random(58).randbytes(3 * MiB)
    files = {"DATA.BIN": data, "A.TXT": b"first small file\n" * 300, "B.TXT": b"second small file\n" * 40}
    start = fixture_checks.fat32_volume(fsprobe, work, image, 160 * MiB, "STICK", files)["DATA.BIN"]
    first_bad = 3000  # sectors into the file: its middle
    errors = []
    try:
        with fixture_checks.FaultyImage(faultyfs, image, work,
                                        [start + first_bad + i for i in range(8)]) as served:
            out = os.path.join(work, "out-damaged")
            code, lines, err = run(folder, env, ["--out", out, "--image", served])
    except RuntimeError as e:
        print(f"damaged file: not checked: {e}")
        return []
    damaged = [l.split("\t", 1)[1] for l in lines if l.startswith("damaged\t")]
    if code != 3 or "failed\t1 file not written whole" not in lines:
        errors.append(f"damaged file: exit {code}, {[l for l in lines if not l.startswith('progress')]} {err[-1000:]}")
    if len(damaged) != 1 or not damaged[0].startswith(out + "/") or not damaged[0].endswith("/DATA.BIN") \
            or not os.path.isfile(damaged[0]):
        errors.append(f"damaged file: damaged lines {damaged}")
    else:
        with open(damaged[0], "rb") as f:
            kept = f.read()
        if len(kept) != first_bad * 512 or kept != data[:len(kept)]:
            errors.append(f"damaged file: {len(kept)} bytes kept, not the bytes before the bad sectors")
    got = {os.path.basename(p): p for p in files_below(out)}
    for name in ("A.TXT", "B.TXT"):
        if name not in got or sha256_of(got[name]) != hashlib.sha256(files[name]).hexdigest():
            errors.append(f"damaged file: {name} not recovered whole")
    return errors


def cut_disk(folder, env, work, fsprobe):
    """A GPT disk (sgdisk) of a FAT16 (64 MiB, mkfs.vfat) and an NTFS (200 MiB, mkntfs) partition,
    each with two files, cut 64 MiB into the NTFS partition: 129 MiB are left."""
    tools = ("sgdisk", "sfdisk", "mkfs.vfat", "mcopy", "mkntfs", "ntfscp")
    if not all(shutil.which(t) for t in tools):
        print(f"cut disk: needs {', '.join(tools)}; not checked")
        return []
    fat_files = {"A.TXT": b"first volume\n" * 300, "B.BIN": random.Random(651).randbytes(300000)}
    ntfs_files = {"N1.BIN": random.Random(652).randbytes(500000), "N2.TXT": b"second volume\n" * 100}
    image = os.path.join(work, "cut-gpt.img")
    starts = fixture_checks.partitioned_disk(image, "gpt", (64 * MiB, 200 * MiB), ("0700", "0700"))
    fat, ntfs = os.path.join(work, "cut-fat.img"), os.path.join(work, "cut-ntfs.img")
    fixture_checks.fat16_volume(fsprobe, work, fat, 64 * MiB, "FATPART", fat_files)
    fixture_checks.ntfs_volume(work, ntfs, 200 * MiB, "NTFSPART", ntfs_files, starts[1])
    fixture_checks.put_volume(image, starts[0], fat)
    fixture_checks.put_volume(image, starts[1], ntfs)
    held = 64 * MiB // 512
    os.truncate(image, (starts[1] + held) * 512)
    out = os.path.join(work, "out-cut")
    code, lines, err = run(folder, env, ["--out", out, "--image", image])
    errors = []
    if code != 3:
        errors.append(f"cut disk: exit {code}, {[l for l in lines if not l.startswith('progress')]} {err[-1000:]}")
    if not any(l.startswith("message\t") and f"the image ends after {held} of its" in l for l in lines):
        errors.append(f"cut disk: the cut is not told: {[l for l in lines if l.startswith('message')]}")
    with_files = lambda rows: {(r[0], int(r[1])) for r in rows if int(r[4]) > 0}
    got = with_files(by_target(lines).get(image, []))
    want = with_files(records_of(fsprobe, image))
    if got != want or not {("10", starts[0]), ("12", starts[1])} <= got:
        errors.append(f"cut disk: volumes {sorted(got)}, fsprobe's {sorted(want)}, the partitions at {starts}")
    recovered = {os.path.basename(p): p for p in files_below(out)}
    for name, data in list(fat_files.items()) + list(ntfs_files.items()):
        if name not in recovered or sha256_of(recovered[name]) != hashlib.sha256(data).hexdigest():
            errors.append(f"cut disk: {name} not recovered whole")
    return errors


def cut_table(folder, env, work, fsprobe):
    """An MBR disk (sfdisk) of a FAT16 (64 MiB) and an NTFS (64 MiB) primary partition, each with a
    file, and an extended partition after them with a logical one, cut where the extended partition
    starts: 129 MiB are left. The two volumes' files come back whole, the entry past the end is told
    in the end's message line, which opens with the image's end, and the run ends with 3."""
    tools = ("sfdisk", "mkfs.vfat", "mcopy", "mkntfs", "ntfscp")
    if not all(shutil.which(t) for t in tools):
        print(f"cut table: needs {', '.join(tools)}; not checked")
        return []
    files = {"A.TXT": b"first volume\n" * 300, "N.BIN": random.Random(691).randbytes(200000)}
    image = os.path.join(work, "cut-table.img")
    with open(image, "wb") as f:
        f.truncate(140 * MiB)
    script = "size=64MiB, type=e\nsize=64MiB, type=7\ntype=5\nsize=8MiB, type=7\n"
    subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", image], input=script.encode(), check=True,
                   capture_output=True)
    starts = fixture_checks.partition_starts(image)
    fat, ntfs = os.path.join(work, "table-fat.img"), os.path.join(work, "table-ntfs.img")
    fixture_checks.fat16_volume(fsprobe, work, fat, 64 * MiB, "FATPART", {"A.TXT": files["A.TXT"]})
    fixture_checks.ntfs_volume(work, ntfs, 64 * MiB, "NTFSPART", {"N.BIN": files["N.BIN"]}, starts[1])
    fixture_checks.put_volume(image, starts[0], fat)
    fixture_checks.put_volume(image, starts[1], ntfs)
    extended = starts[2]
    os.truncate(image, extended * 512)
    out = os.path.join(work, "out-cut-table")
    code, lines, err = run(folder, env, ["--out", out, "--image", image])
    errors = []
    if code != 3:
        errors.append(f"cut table: exit {code}, {[l for l in lines if not l.startswith('progress')]} {err[-1000:]}")
    told = [t.replace("%s", str(extended), 1).replace("%s", str(extended), 1)
            for t in fixture_checks.lang_texts("LostTablePastImageEnd")]
    # The message opens with the line of an image that ends too early.
    heads = tuple("message\t" + t for t in fixture_checks.lang_texts("ParseImageCut"))
    if not any(l.startswith(heads) and any("\u2022 " + t in l for t in told) for l in lines):
        errors.append(f"cut table: the entry past the end is not told: {[l for l in lines if l.startswith('message')]}")
    recovered = {os.path.basename(p): p for p in files_below(out)}
    for name, data in files.items():
        if name not in recovered or sha256_of(recovered[name]) != hashlib.sha256(data).hexdigest():
            errors.append(f"cut table: {name} not recovered whole")
    return errors


def cut_folders(folder, env, work, fsprobe):
    """An MBR disk (sfdisk) of a FAT32 (120 MiB, mkfs.vfat, one file) and an exFAT partition (64 MiB,
    mkfs.exfat, written through exfat-fuse: a 20 MiB file, then /Archive and /Work files with their
    files), cut 12 MiB into the exFAT (133 MiB are left): both folders lie past the image's end.
    The end's message line opens with the image's end and names each folder by its path as lying
    past it, and the run ends with 3."""
    if not all(shutil.which(t) for t in ("sfdisk", "mkfs.vfat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "losetup")) \
            or os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("cut folders: needs sfdisk, mkfs.vfat, mtools, mkfs.exfat, exfat-fuse, losetup and root; not checked")
        return []
    image = os.path.join(work, "cut-folders.img")
    starts = fixture_checks.partitioned_disk(image, "dos", (120 * MiB, 64 * MiB), ("c", "7"))
    fat, exfat = os.path.join(work, "folders-fat.img"), os.path.join(work, "folders-exfat.img")
    fixture_checks.fat32_volume(fsprobe, work, fat, 120 * MiB, "FIRST", {"KEPT.TXT": b"first volume\n" * 300})
    try:
        fixture_checks.exfat_volume(work, exfat, 64 * MiB, [
            ("/first.bin", b"written first\n" * (20 * MiB // 14)), ("/Archive", None),
            ("/Archive/a.bin", random.Random(711).randbytes(30000)), ("/Archive/b.txt", b"archived\n" * 500),
            ("/Work files", None), ("/Work files/plan.txt", b"plan\n" * 900)])
    except RuntimeError as e:
        print(f"cut folders: not checked: {e}")
        return []
    fixture_checks.put_volume(image, starts[0], fat)
    fixture_checks.put_volume(image, starts[1], exfat)
    os.truncate(image, (starts[1] * 512) + 12 * MiB)
    code, lines, err = run(folder, env, ["--out", os.path.join(work, "out-cut-folders"), "--image", image])
    heads = tuple("message\t" + t for t in fixture_checks.lang_texts("ParseImageCut"))
    named = [[f"\u2022 {f.replace('%s', path, 1)}: {t}" for f, t in
              zip(fixture_checks.lang_texts("ParseLostFolder"), fixture_checks.lang_texts("LostPastImageEnd"))]
             for path in ("/Archive", "/Work files")]
    told = [l for l in lines if l.startswith(heads) and all(any(n in l for n in each) for each in named)]
    if code != 3 or len(told) != 1:
        return [f"cut folders: exit {code}, the folders past the end not told: "
                f"{[l for l in lines if l.startswith('message')]} {err[-1000:]}"]
    return []


def bad_mft_records(folder, env, work, fixtures, faultyfs, fsprobe):
    """The NTFS fixture grown to 128 MiB and served with the sector of $MFT's
    own record and that of its $MFTMirr copy unreadable: the volume's files
    cannot be listed, and the run's end says that two sectors of the file
    records could not be read, naming the record once. Then with the FILE
    record of a file three folders down and the first sector of $Bitmap
    unreadable: the end names the file by the path its folder's index gives
    it and the bitmap, the other files come back, and the run ends with 3.
    Then with $Bitmap's first sector alone unreadable: told once, in one
    box, as the scan's read error and what it costs (which clusters are in
    use is not known; nothing is missing), and the run ends with 3."""
    if not faultyfs or not os.path.exists(faultyfs) or not os.access("/dev/fuse", os.R_OK | os.W_OK) \
            or not shutil.which("fusermount3"):
        print("bad $MFT records: needs faulty_image_fs, /dev/fuse and fusermount3; not checked")
        return []
    src = os.path.join(fixtures, "ntfs-512.img")
    with open(src, "rb") as f:
        boot = f.read(512)
    spc = boot[13]
    bad = [int.from_bytes(boot[0x30:0x38], "little") * spc, int.from_bytes(boot[0x38:0x40], "little") * spc]
    image = grown(src, os.path.join(work, "bad-mft.img"), 128 * MiB)
    try:
        with fixture_checks.FaultyImage(faultyfs, image, work, bad) as served:
            code, lines, err = run(folder, env, ["--out", os.path.join(work, "out-bad-mft"), "--image", served])
    except RuntimeError as e:
        print(f"bad $MFT records: not checked: {e}")
        return []
    errors = []
    want = loss_lines([("ScanEncountErr", 2, TWO_SECTOR_SIZES), ("ParseReadLost", 2, TWO_SECTOR_SIZES)],
                      [("ParseLostMftRecord", None)])
    if not [l for l in lines if l in want] or code != 3:
        errors.append(f"bad $MFT records: no end text {want}: {[l for l in lines if l.startswith('message')]}, "
                      f"exit {code}")

    deep = "Projects/2021/Q3/summary of the third quarter.txt"
    listed = subprocess.run([fsprobe, "list", src], capture_output=True, text=True, check=True).stdout.splitlines()
    record = int(next(l for l in listed if l.endswith("\t/" + deep)).split("\t")[0])
    bitmap = int(next(l for l in listed if l.endswith("\t/$Bitmap")).split("\t")[4])
    try:
        with fixture_checks.FaultyImage(faultyfs, image, work, [bad[0] + 2 * record + 1, bitmap]) as served:
            out = os.path.join(work, "out-bad-record")
            code, lines, err = run(folder, env, ["--out", out, "--image", served])
    except RuntimeError as e:
        print(f"bad FILE record: not checked: {e}")
        return errors
    want = loss_lines([("ScanEncountErr", 2, TWO_SECTOR_SIZES), ("ParseReadLost", 1, SECTOR_SIZES),
                       ("ParseBitmapUnread", None, None)],
                      [("ParseLostFile", "/" + deep), ("ParseLostNtfsBitmap", None)])
    if len([l for l in lines if l in want]) != 1 or code != 3:
        errors.append(f"bad FILE record: no end text {want}: {[l for l in lines if l.startswith('message')]}, "
                      f"exit {code}")
    rows = {r["path"]: r for r in manifest_rows(fixtures, "ntfs-512")}
    got = [p for p in files_below(out) if p.endswith("/Projects/2021/Q3/reports/data.csv")]
    if not any(sha256_of(p) == rows["Projects/2021/Q3/reports/data.csv"]["sha256"] for p in got):
        errors.append("bad FILE record: the file beside it was not recovered whole")

    # $Bitmap's first sector alone: no folder or record is lost, every file is listed. It is told
    # once, in one box, as what the scan could not read and what that costs; the recovery's copy
    # of $Bitmap, which meets the same sector, tells no read error again. A read error: 3.
    try:
        with fixture_checks.FaultyImage(faultyfs, image, work, [bitmap]) as served:
            out = os.path.join(work, "out-bad-bitmap")
            code, lines, err = run(folder, env, ["--out", out, "--image", served])
    except RuntimeError as e:
        print(f"bad $Bitmap sector: not checked: {e}")
        return errors
    want = loss_lines([("ScanEncountErr", 1, SECTOR_SIZES), ("ParseBitmapUnread", None, None)],
                      [("ParseLostNtfsBitmap", None)])
    messages = [l for l in lines if l.startswith("message\t")]
    if len(messages) != 1 or messages[0] not in want or code != 3:
        errors.append(f"bad $Bitmap sector: told {messages}, not once as {want}; exit {code}")
    listed = by_target(lines).get(served)
    if listed is None or sorted(listed) != sorted(records_of(fsprobe, image)):
        errors.append(f"bad $Bitmap sector: records {listed}, not those of the sound image")
    got = [p for p in files_below(out) if p.endswith("/Projects/2021/Q3/reports/data.csv")]
    if not any(sha256_of(p) == rows["Projects/2021/Q3/reports/data.csv"]["sha256"] for p in got):
        errors.append("bad $Bitmap sector: a file was not recovered whole")
    return errors


def healthy_sticks(folder, env, work, fixtures):
    """Healthy FAT32, NTFS and exFAT sticks whose Python sources quote HTML
    comments at sector starts: the deep scan carves markup there, parts of
    the live sources. Nothing is lost: every live file comes back
    byte-exact, each carved part is the markup its source quotes, from the
    comment to the closing tag, no damaged line, exit 0."""
    errors = []
    names = ["stick-sources-fat32", "stick-sources-ntfs", "stick-sources-exfat"]
    if not all(os.path.exists(os.path.join(fixtures, n + ".img")) for n in names):
        return ["healthy sticks: images missing (build the fixture images)"]
    images = [grown(os.path.join(fixtures, n + ".img"), os.path.join(work, n + ".img"), 128 * MiB) for n in names]
    out = os.path.join(work, "out-sticks")
    args = ["--out", out]
    for image in images:
        args += ["--image", image]
    code, lines, err = run(folder, env, args)
    named = [l for l in lines if l.startswith(("damaged\t", "failed\t"))]
    if code != 0 or named:
        errors.append(f"healthy sticks: exit {code}, {named[:4]} {err[-500:]}")
    for name in names:
        top = os.path.join(out, name + ".img")
        check_recovered_disk(errors, fixtures, name, top)
        sources = [open(p, "rb").read() for p in files_below(top) if p.endswith(".py")]
        parts = [p for p in files_below(top) if p.endswith(".html")]
        if not parts:
            errors.append(f"{name}: no markup carved from the sources")
        for p in parts:
            part = open(p, "rb").read()
            at = [s.find(part[:64]) for s in sources]
            if not part.endswith(b"</div>\n") or not any(a > 0 and a % 512 == 0 and s[a:].startswith(part)
                                                          for s, a in zip(sources, at)):
                errors.append(f"{name}: {os.path.relpath(p, top)} ({len(part)} bytes) is no source's part")
    return errors


def broken_folder(folder, env, work, fsprobe):
    """A 128 MiB exFAT stick (mkfs.exfat's defaults, 120 photos written into
    /big through exfat-fuse, so that /big grows past its photos and gets a
    FAT chain) whose /big has its first FAT entry set free: every sector
    reads, but /big's entries past its first cluster are lost. The run
    recovers what it found byte-exact, says in its end text that one folder
    is broken, and ends with 3."""
    if not all(shutil.which(t) for t in ("mkfs.exfat", "mount.exfat-fuse", "losetup")) \
            or os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("broken folder: needs mkfs.exfat, exfat-fuse, losetup and root; not checked")
        return []
    image = os.path.join(work, "broken-folder.img")
    photos = {"photo_%03d.jpg" % i: random.Random(i).randbytes(1280) for i in range(120)}
    try:
        fixture_checks.exfat_volume(work, image, 128 * MiB,
                                    [("/big", None)] + [("/big/" + n, d) for n, d in photos.items()])
    except RuntimeError as e:
        print(f"broken folder: not checked: {e}")
        return []
    fat, heap, spc = fixture_checks.exfat_layout(image)
    big = (int(fixture_checks.listing(fsprobe, image, 0)["/big"][0]["start_lba"]) - heap) // spc + 2
    with open(image, "r+b") as f:
        f.seek(fat + big * 4)
        if int.from_bytes(f.read(4), "little") in (0, 0xFFFFFFFF):
            return [f"broken folder: /big (cluster {big}) has no FAT chain to break"]
        f.seek(fat + big * 4)
        f.write(bytes(4))
    out = os.path.join(work, "out-broken-folder")
    code, lines, err = run(folder, env, ["--out", out, "--image", image])
    errors = []
    # Named as the window's box names it, in either language.
    want = [t.replace("%s", "/big", 1) + ": its cluster chain breaks after "
            for t in fixture_checks.lang_texts("ParseLostFolder")]
    told = [l for l in lines if l.startswith("message\t") and any(w in l for w in want)]
    if len(told) != 1 or code != 3:
        errors.append(f"broken folder: exit {code}, no end text {want}: "
                      f"{[l for l in lines if l.startswith('message')]} {err[-1000:]}")
    got = {os.path.basename(p): p for p in files_below(out)}
    recovered = [n for n in photos if n in got]
    if not recovered or any(sha256_of(got[n]) != hashlib.sha256(photos[n]).hexdigest() for n in recovered):
        errors.append(f"broken folder: {len(recovered)} photos recovered, not all byte-exact")
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--faultyfs")
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.fixtures, "images.tsv")):
        print("no fixture images", file=sys.stderr)
        return 77
    errors = []
    with tempfile.TemporaryDirectory(prefix="unattended_") as work:
        folder = private_copy(a.bin, work, "program")
        env = environment(work)
        out = os.path.join(work, "out")

        # An output folder that is a file: nothing runs, nothing is written.
        not_a_folder = os.path.join(work, "out-file")
        with open(not_a_folder, "w") as f:
            f.write("x")
        code, lines, err = run(folder, env, ["--out", not_a_folder, "--image", os.path.join(a.fixtures, "mbr.img")])
        if code == 0 or open(not_a_folder).read() != "x" or any(l.startswith("target") for l in lines):
            errors.append(f"output folder a file: exit {code}, {lines}")

        errors += refused_runs_make_nothing(a.bin, folder, env, work, os.path.join(a.fixtures, "mbr.img"))

        # Two disks and the corpus scanned and recovered one after the other.
        images = {}
        for name in ("mbr", "gpt", "corpus"):
            images[name] = grown(os.path.join(a.fixtures, name + ".img"), os.path.join(work, name + "-128.img"),
                                 128 * MiB)
        # Without any display, as on a server: the run draws off screen by itself.
        headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        code, lines, err = run(folder, headless, ["--out", out, "--image", images["mbr"], "--image", images["gpt"],
                                                  "--image", images["corpus"]])
        # 0 unless a file could not be written whole (3, each named).
        lost = any(l.startswith(("failed\t", "damaged\t")) for l in lines)
        if code != (3 if lost else 0):
            errors.append(f"two disks: exit {code}: {lines[-5:]} {err[-2000:]}")
        # The program has nothing to say on stderr here, and the window
        # system, drawing off screen, adds nothing of its own.
        if err:
            errors.append(f"two disks: stderr not empty: {err[-2000:]!r}")
        if not os.path.isdir(out):
            errors.append("the output folder was not made")
        targets = by_target(lines)
        progress = progress_by_target(lines)
        for name, image in images.items():
            seen = progress.get(image, [])
            if not seen:
                errors.append(f"{name}: no progress line")
            if any(total != 128 for _, total, _ in seen):
                errors.append(f"{name}: progress totals {sorted({t for _, t, _ in seen})} != 128 MB")
            positions = [p for p, _, _ in seen]
            bars = [b for _, _, b in seen]
            if positions != sorted(positions) or bars != sorted(bars):
                errors.append(f"{name}: progress fell back: {seen}")
            got = targets.get(image)
            if got is None:
                errors.append(f"{name}: no target line: {lines}")
                continue
            want = records_of(a.fsprobe, image)
            if sorted(got) != sorted(want):
                errors.append(f"{name}: records {got} != fsprobe's {want}")
            # Each partition of the manifest is a record with files (those
            # of its root and first folders: the model loads deeper ones when
            # a view opens them).
            starts = {int(r[1]): int(r[4]) for r in got}
            files = manifest_files(a.fixtures, name)
            for start in manifest_parts(a.fixtures, name) or []:
                if start not in starts:
                    errors.append(f"{name}: no record of the partition at {start}")
                elif files.get(start, 0) and starts[start] == 0:
                    errors.append(f"{name}: partition {start}: no files")
        # Every target's recovery is reported after its records, whole.
        recovered = [l for l in lines if l.startswith("recovered\t")]
        # Deleted files whose clusters were reused cannot come back whole: they
        # are counted, but a full target is a failure of the run.
        if len(recovered) != len(images) or "failed\tthe target is full" in lines:
            errors.append(f"recovery lines: {[l for l in lines if l.split(chr(9))[0] in ('recovered', 'failed')]}")
        check_recovered_disk(errors, a.fixtures, "mbr", os.path.join(out, "mbr-128.img"))
        check_recovered_carved(errors, a.fsprobe, images["corpus"], os.path.join(out, "corpus-128.img"), work)

        errors += bad_folder_sector(folder, env, work, a.fixtures, a.faultyfs)
        errors += damaged_file(folder, env, work, a.fsprobe, a.faultyfs)
        errors += bad_mft_records(folder, env, work, a.fixtures, a.faultyfs, a.fsprobe)
        errors += healthy_sticks(folder, env, work, a.fixtures)
        errors += broken_folder(folder, env, work, a.fsprobe)
        errors += cut_disk(folder, env, work, a.fsprobe)
        errors += cut_table(folder, env, work, a.fsprobe)
        errors += cut_folders(folder, env, work, a.fsprobe)

        # A 64 MiB image is below the unattended minimum.
        small = grown(os.path.join(a.fixtures, "gpt.img"), os.path.join(work, "small.img"), 64 * MiB)
        code, lines, _ = run(folder, env, ["--out", out, "--image", small])
        if code == 0 or f"skipped\t{small}\tFile too small!" not in lines:
            errors.append(f"64 MiB image: exit {code}, {lines}")
        errors += device_refused(folder, env, out, small)

        # An output folder on a volume to be scanned: refused before it is made.
        code, lines, err = run(folder, env, ["--out", os.path.join(work, "o2", "deeper"), "--volume", work])
        if code == 0 or "to be scanned" not in err or os.path.exists(os.path.join(work, "o2")):
            errors.append(f"output on the scanned volume: exit {code}, {err}")

        # An output folder on a volume mounted from the image to be scanned.
        errors += mounted_image_refused(folder, env, work, os.path.join(a.fixtures, "ntfs-4k.img"))

        # SIGTERM during a scan of a big sparse image.
        big = os.path.join(work, "big.img")
        with open(big, "wb") as f:
            f.truncate(256 * 1024 * MiB)  # holes read fast: long enough to be mid-scan after 4 s
        p = subprocess.Popen([os.path.join(folder, "DiskRecovery"), "--unattended", "--out", out, "--image", big],
                             cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(4)
        start = time.monotonic()
        p.send_signal(signal.SIGTERM)
        try:
            code = p.wait(timeout=10)
            if code == 0:
                errors.append("SIGTERM mid-scan: exit 0")
            if "target\t" in p.stdout.read():
                errors.append("SIGTERM came after the scan had ended: make the image bigger")
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            errors.append("SIGTERM mid-scan: still running after 10 s")
        print(f"SIGTERM: ended after {time.monotonic() - start:.1f} s")

    for e in errors:
        print("FAIL:", e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
