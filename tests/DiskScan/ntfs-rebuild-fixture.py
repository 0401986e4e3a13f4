#!/usr/bin/python3
"""fsprobe carve on disks whose NTFS boot sectors are lost, and the volumes
shown while the scan runs (--live), against the fixture manifests.

- ntfs-512, ntfs-4k and ntfs-64k copied into MBR disks at odd starts, the
  MBR and both boot sectors zeroed: one NTFS record per volume at sfdisk's
  start with mkntfs's sectors per cluster, every manifest file (deleted
  ones too) at its path with its sha256; the same with the first 16 FILE
  records and $MFTMirr zeroed; with the INDX blocks zeroed as well, no
  record (the volume lies below 3 GiB).
- mbr-noboot: its NTFS comes back the same way.
- mbr-nombr: --live shows each NTFS, FAT32 and exFAT volume once at its
  start; FAT16 only after the scan.
- ntfs-4k past 3 GiB of a sparse image, boot sectors zeroed: --live shows
  it once while chunks remain; SmartScan=0 never; the records hold the
  voted start only.
- an 80 GiB sparse GPT disk whose NTFS ends in a 1 GiB grid chunk:
  --live --max-chunks 100 shows it at its start.
- two loop devices, an exfat-fuse-mounted exFAT and an ntfs-3g-mounted
  NTFS: each device's scan lists its own volume before the first chunk,
  once, and never the other's.

usage: ntfs-rebuild-fixture.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 when the images are missing
or the machine cannot attach loop devices and mount.
"""
import csv, hashlib, json, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fixture_checks  # noqa: E402

fsprobe, fixtures, work = sys.argv[1:4]
if not os.path.exists(os.path.join(fixtures, "images.tsv")):
    print("no fixture images in " + fixtures, file=sys.stderr)
    sys.exit(77)
os.makedirs(work, exist_ok=True)
failures = []
SECTOR = 512
CHUNK = 16384
NTFS, FAT32, FAT16, EXFAT = 12, 11, 10, 4


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, check=True, **kw).stdout


def carve(image, *args, ok=(0,)):
    p = subprocess.run([fsprobe, "carve", image] + list(args), capture_output=True, text=True, timeout=900)
    if p.returncode not in ok:
        raise RuntimeError(f"fsprobe carve {os.path.basename(image)} {' '.join(args)}: "
                           f"exit {p.returncode}: {p.stderr.strip()[-2000:]}")
    return p.stdout


def table(text, first):
    """The section of the output whose header starts with `first`."""
    for section in text.split("\n\n"):
        lines = [line for line in section.splitlines() if not line.startswith("live\t")]
        if lines and lines[0].startswith(first + "\t"):
            return list(csv.DictReader(lines, delimiter="\t"))
    return []


def live(text):
    """--live lines: (chunks, fs, start, pick, files)."""
    return [tuple(int(x) for x in line.split("\t")[1:6]) for line in text.splitlines() if line.startswith("live\t")]


def manifest(name):
    return fixture_checks.read_tsv(os.path.join(fixtures, name + ".manifest.tsv"))


def images():
    return {r["name"]: r for r in fixture_checks.read_tsv(os.path.join(fixtures, "images.tsv"))}


def read_sector(image, lba):
    with open(image, "rb") as f:
        f.seek(lba * SECTOR)
        return f.read(SECTOR)


def zero(image, lba, count, expect=None):
    with open(image, "r+b") as f:
        f.seek(lba * SECTOR)
        if expect is not None and f.read(11)[3:3 + len(expect)] != expect:
            raise RuntimeError(f"no {expect!r} at LBA {lba} of {image}")
        f.seek(lba * SECTOR)
        f.write(bytes(count * SECTOR))


def geometry(image, start=0):
    """Sectors per cluster, $MFT and $MFTMirr clusters of the NTFS boot sector at `start`."""
    b = read_sector(image, start)
    spc = b[13] * (int.from_bytes(b[11:13], "little") // SECTOR)
    return spc, int.from_bytes(b[48:56], "little"), int.from_bytes(b[56:64], "little")


def place(image, volume, start, size=None):
    """Copies the volume image into `image` at `start` (sparse)."""
    run("dd", f"if={volume}", f"of={image}", f"bs={SECTOR}", f"seek={start}", "conv=notrunc,sparse", "status=none")


def mbr_disk(name, odd_start):
    """The volume in an MBR partition at an odd start; MBR and boot sectors zeroed. (image, start)."""
    volume = os.path.join(fixtures, name + ".img")
    sectors = os.path.getsize(volume) // SECTOR
    image = os.path.join(work, name + "-lost.img")
    with open(image, "wb") as f:
        f.truncate((odd_start + sectors + 2048) * SECTOR)
    run("sfdisk", "--no-reread", "--no-tell-kernel", image,
        input=f"label: dos\nunit: sectors\nstart={odd_start}, size={sectors}, type=7\n")
    start = json.loads(run("sfdisk", "--json", image))["partitiontable"]["partitions"][0]["start"]
    place(image, volume, start)
    zero(image, 0, 1)
    zero(image, start, 1, b"NTFS    ")
    zero(image, start + sectors - 1, 1, b"NTFS    ")
    return image, start


def check_files(what, text, out, rows, fs, start):
    """Every manifest file at its path in the record at `start`, its written bytes per its sha256."""
    listed = {}
    for r in table(text, "file"):
        if int(r["fs"]) == fs and int(r["start_lba"]) == start:
            listed.setdefault(r["path"], []).append(r)
    missing, wrong = [], []
    for row in rows:
        if row["path"].endswith("/"):
            continue
        entries = listed.get(row["path"])
        if not entries:
            missing.append(row["path"])
            continue
        good = False
        for e in entries:
            path = os.path.join(out, "parsed", f"{fs}-{start}-{e['pick']}", row["path"])
            if os.path.exists(path):
                with open(path, "rb") as f:
                    good = good or hashlib.sha256(f.read()).hexdigest() == row["sha256"]
        if not good:
            wrong.append(row["path"])
    check(not missing, f"{what}: not listed: {missing[:8]} ({len(missing)})")
    check(not wrong, f"{what}: bytes differ: {wrong[:8]} ({len(wrong)})")


def ntfs_records(text):
    return [(int(r["start_lba"]), int(r["spc"]), int(r["pick"])) for r in table(text, "fs") if int(r["fs"]) == NTFS]


def lost_volume_checks():
    for name, odd in (("ntfs-512", 3001), ("ntfs-4k", 4097), ("ntfs-64k", 5003)):
        spc, mft, mirror = geometry(os.path.join(fixtures, name + ".img"))
        rows = manifest(name)
        image, start = mbr_disk(name, odd)
        for variant in ("boot sectors", "first 16 records and $MFTMirr", "INDX blocks"):
            what = f"{name} without its {variant}"
            if variant == "first 16 records and $MFTMirr":
                zero(image, start + mft * spc, 32)
                zero(image, start + mirror * spc, max(8, spc))
            elif variant == "INDX blocks":
                blocks = 0
                with open(image, "r+b") as f:
                    for lba in range(start, start + os.path.getsize(os.path.join(fixtures, name + ".img")) // SECTOR):
                        f.seek(lba * SECTOR)
                        if f.read(4) == b"INDX":
                            f.seek(lba * SECTOR)
                            f.write(bytes(4096))
                            blocks += 1
                check(blocks >= 5, f"{what}: only {blocks} INDX blocks")
            out = os.path.join(work, name + "-out")
            shutil.rmtree(out, ignore_errors=True)
            text = carve(image, "--records", "--files", "--out", out, ok=(0, 1))
            got = ntfs_records(text)
            if variant == "INDX blocks":
                check(got == [], f"{what}: NTFS records {got}, expected none below 3 GiB")
                continue
            check(got == [(start, spc, 0)], f"{what}: NTFS records {got}, expected {[(start, spc, 0)]}")
            check_files(what, text, out, rows, NTFS, start)
            shutil.rmtree(out, ignore_errors=True)
        os.remove(image)

    # mbr-noboot: the partition table is there, the NTFS boot sectors are not.
    name = "mbr-noboot"
    image = os.path.join(fixtures, name + ".img")
    lost = [int(p.split(":")[0]) for p in images()[name]["partitions"].split() if p.endswith(":NTFS:no-boot")]
    check(len(lost) == 1, f"{name}: lost NTFS volumes {lost}")
    out = os.path.join(work, "noboot-out")
    shutil.rmtree(out, ignore_errors=True)
    text = carve(image, "--records", "--files", "--out", out, ok=(0, 1))
    for start in lost:
        spc = geometry(os.path.join(fixtures, "mbr.img"), start)[0]
        got = [r for r in ntfs_records(text) if r[0] == start]
        check(got == [(start, spc, 0)], f"{name}: NTFS records at {start}: {got}")
        check_files(name, text, out, [r for r in manifest(name) if int(r["part_start_lba"]) == start], NTFS, start)
    shutil.rmtree(out, ignore_errors=True)


def live_checks():
    name = "mbr-nombr"
    volumes = {int(p.split(":")[0]): p.split(":")[1] for p in images()[name]["partitions"].split()}
    code = {"NTFS": NTFS, "FAT32": FAT32, "FAT16": FAT16, "exFAT": EXFAT}
    text = carve(os.path.join(fixtures, name + ".img"), "--live", "--records")
    lines = live(text)
    shown = {(fs, start) for _, fs, start, _, _ in lines}
    want = {(code[fs], start) for start, fs in volumes.items() if fs != "FAT16"}
    check(shown == want, f"{name}: shown while scanning {sorted(shown)}, expected {sorted(want)}")
    picks = [(start, pick) for _, _, start, pick, _ in lines]
    check(len(picks) == len(set(picks)), f"{name}: a volume shown twice: {lines}")
    after = {(int(r["fs"]), int(r["start_lba"])) for r in table(text, "fs")}
    fat16 = [start for start, fs in volumes.items() if fs == "FAT16"]
    check(all((FAT16, s) in after for s in fat16), f"{name}: FAT16 {fat16} not among the records {sorted(after)}")


def big_checks():
    volume = os.path.join(fixtures, "ntfs-4k.img")
    sectors = os.path.getsize(volume) // SECTOR
    start = 0x600000 + 4099
    image = os.path.join(work, "past-3g.img")
    with open(image, "wb") as f:
        f.truncate((start + sectors + 4096) * SECTOR)
    place(image, volume, start)
    zero(image, start, 1, b"NTFS    ")
    zero(image, start + sectors - 1, 1, b"NTFS    ")
    chunks = (os.path.getsize(image) // SECTOR + CHUNK - 1) // CHUNK
    text = carve(image, "--live", "--records")
    shown = [line for line in live(text) if line[1] == NTFS]
    check(len(shown) == 1, f"past 3 GiB: shown while scanning {shown}, expected once")
    if shown:
        read, _, _, _, files = shown[0]
        check(read < chunks and files > 300, f"past 3 GiB: shown after {read} of {chunks} chunks with {files} files")
    check(ntfs_records(text) == [(start, 8, 0)], f"past 3 GiB: records {ntfs_records(text)}, expected the voted start")
    text = carve(image, "--live", "--records", "--option", "SmartScan=0")
    check(not [l for l in live(text) if l[1] == NTFS] and not ntfs_records(text),
          f"past 3 GiB with SmartScan=0: {live(text)} {ntfs_records(text)}")
    os.remove(image)


def gpt_checks():
    volume = os.path.join(fixtures, "ntfs-4k.img")
    sectors = os.path.getsize(volume) // SECTOR
    grid = 40 * 0x200000
    start = grid - sectors + 1000  # the volume's last sector in the 40 GiB grid chunk
    image = os.path.join(work, "gpt-80g.img")
    with open(image, "wb") as f:
        f.truncate(80 << 30)
    run("sgdisk", f"-n1:{start}:{start + sectors - 1}", "-t1:0700", image)
    place(image, volume, start)
    text = carve(image, "--live", "--max-chunks", "100", "--records")
    shown = {(fs, s) for _, fs, s, _, _ in live(text)}
    check((NTFS, start) in shown, f"80 GiB GPT: shown within 100 chunks {sorted(shown)}, expected NTFS at {start}")
    os.remove(image)


def unmount(point):
    for cmd in (["umount", point], ["fusermount3", "-u", point], ["fusermount", "-u", point], ["umount", "-l", point]):
        if shutil.which(cmd[0]) and subprocess.run(cmd, capture_output=True).returncode == 0:
            return


def loop_checks():
    """Two loop devices, each with a mounted volume: exfat-4k through
    exfat-fuse (attached first) and ntfs-4k through ntfs-3g. Each device's
    scan shows its own volume, once, before the first chunk, and never the
    other's."""
    tools = ("ntfs-3g", "losetup", "mount.exfat-fuse")
    if os.geteuid() != 0 or not all(shutil.which(t) for t in tools):
        print("loop check skipped: needs root, " + ", ".join(tools))
        return
    exfat_image = os.path.join(work, "mounted-exfat.img")
    shutil.copyfile(os.path.join(fixtures, "exfat-4k.img"), exfat_image)
    ntfs_image = os.path.join(work, "mounted.img")
    shutil.copyfile(os.path.join(fixtures, "ntfs-4k.img"), ntfs_image)
    loops, points = [], []
    try:
        for image in (exfat_image, ntfs_image):
            loops.append(run("losetup", "-f", "--show", image).strip())
            points.append(tempfile.mkdtemp(dir=work))
        exfat_dev, ntfs_dev = loops
        run("mount.exfat-fuse", "-o", "ro", exfat_dev, points[0])
        try:
            run("ntfs-3g", "-o", "ro", ntfs_dev, points[1])
            try:
                texts = {fs: carve(dev, "--live", "--records") for fs, dev in ((NTFS, ntfs_dev), (EXFAT, exfat_dev))}
            finally:
                unmount(points[1])
        finally:
            unmount(points[0])
        for (fs, text), own, other in zip(texts.items(), (points[1], points[0]), (points[0], points[1])):
            name = f"loop device with {'NTFS' if fs == NTFS else 'exFAT'}"
            lines = [l for l in live(text) if l[2] == 0]
            check(lines and all(l[0] == 0 and l[1] == fs for l in lines),
                  f"{name}: shown {lines}, expected its volume before the first chunk")
            picks = [l[3] for l in lines]
            check(len(picks) == len(set(picks)), f"{name}: shown twice: {lines}")
            titles = [r["title"] for r in table(text, "fs")]
            check(any(own + " " in t for t in titles) and not any(other + " " in t for t in titles),
                  f"{name}: records {titles}, expected its mount point {own} and never {other}")
    finally:
        for dev in loops:
            subprocess.run(["losetup", "-d", dev], capture_output=True)
        for point in points:
            os.rmdir(point)
        for image in (exfat_image, ntfs_image):
            if os.path.exists(image):
                os.remove(image)


for step in (lost_volume_checks, live_checks, big_checks, gpt_checks, loop_checks):
    try:
        step()
    except Exception as e:  # one failed run must not hide the other checks
        check(False, f"{step.__name__}: {e}")
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
