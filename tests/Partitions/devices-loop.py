#!/usr/bin/python3
"""`fsprobe devices` on a partitioned disk image attached as loop devices.

The image holds four primary partitions and a free tail: FAT32 "FATVOL"
(mounted through fusefat), NTFS "NTFSVOL" (ntfs-3g), an unlabelled exFAT
(exfat-fuse, then bound to a second mount point) and FAT32 "SPARE", never
mounted. The kernel here makes no partition nodes for loop devices, so the
disk is attached whole and each partition as a loop device of its own over
its slice of the image (losetup -o/--sizelimit).

Checked: the image's loop device is listed as one disk, the partitions'
loop devices are not; each mounted volume is listed once, at its start, with
its caption and its device's length; the unmounted FAT32 is a volume too,
captioned by its label and device; the free tail follows.

A second image, a GPT disk (sgdisk) of a FAT16 (64 MiB) and an NTFS (200
MiB) partition cut 64 MiB into the NTFS one as a dump that ended early, is
attached whole: both partitions are listed, the cut one with its table's
length.

usage: devices-loop.py FSPROBE WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 (skipped) without root,
loop devices, FUSE or the file systems' tools. Mounts and loop devices are
released on every exit.
"""
import os, shutil, signal, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fixture_checks  # noqa: E402

fsprobe, work = sys.argv[1:3]

MIB = 2048  # sectors
PARTS = [  # start, sectors, type, file system, label, mount
    (2048, 64 * MIB, "c", "FAT32", "FATVOL", "fusefat"),
    (2048 + 64 * MIB, 64 * MIB, "7", "NTFS", "NTFSVOL", "ntfs-3g"),
    (2048 + 128 * MIB, 64 * MIB, "7", "exFAT", "", "exfat-fuse"),
    (2048 + 192 * MIB, 64 * MIB, "c", "FAT32", "SPARE", None),
]
TAIL = 60 * MIB  # free space past the last partition, above the 102400-sector floor
DISK_SECTORS = PARTS[-1][0] + PARTS[-1][1] + TAIL
TOOLS = ["losetup", "sfdisk", "sgdisk", "mkfs.vfat", "mcopy", "mkntfs", "ntfscp", "mkfs.exfat", "fusefat", "ntfs-3g",
         "mount.exfat-fuse", "umount", "mount"]

failures = []
mounts, loops = [], []


def skip(why):
    print("SKIPPED: " + why, file=sys.stderr)
    sys.exit(77)


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def run(*args, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=True).stdout


def cleanup():
    for point in reversed(mounts):
        for cmd in (["umount", point], ["fusermount3", "-u", point], ["fusermount", "-u", point],
                    ["umount", "-l", point]):
            if shutil.which(cmd[0]) and subprocess.run(cmd, capture_output=True).returncode == 0:
                break
    mounts.clear()
    for dev in reversed(loops):
        subprocess.run(["losetup", "-d", dev], capture_output=True)
    loops.clear()


def on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def attach(image, offset=0, size=0):
    args = ["losetup", "-f", "--show"]
    if size:
        args += ["-o", str(offset * 512), "--sizelimit", str(size * 512)]
    dev = run(*args, image).strip()
    loops.append(dev)
    return dev


def mount(kind, dev, point):
    os.makedirs(point, exist_ok=True)
    # fusefat names itself as the mount's source unless told the device.
    cmd = {"fusefat": ["fusefat", "-o", "ro,fsname=" + dev, dev, point],
           "ntfs-3g": ["ntfs-3g", "-o", "ro", dev, point],
           "exfat-fuse": ["mount.exfat-fuse", "-o", "ro", dev, point]}[kind]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        skip(f"cannot mount {dev} with {kind}: {r.stderr.strip()}")
    mounts.append(point)


def devices():
    """fsprobe's disks and parts as lists of tab-separated fields."""
    out = run(fsprobe, "devices", "--virtual")
    disks, parts, section = [], [], None
    for line in out.splitlines():
        if line in ("disks", "parts"):
            section = line
        elif section == "disks":
            disks.append(line.split("\t"))
        elif section == "parts":
            parts.append(line.split("\t"))
    return disks, parts


def main():
    if os.geteuid() != 0:
        skip("needs root for loop devices and mounts")
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        skip("missing tools: " + " ".join(missing))
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse")
    if subprocess.run(["losetup", "-f"], capture_output=True).returncode != 0:
        skip("no free loop device")

    os.makedirs(work, exist_ok=True)
    top = tempfile.mkdtemp(dir=work)
    image = os.path.join(top, "disk.img")
    with open(image, "wb") as f:
        f.truncate(DISK_SECTORS * 512)
    table = "label: dos\n" + "".join(f"start={s}, size={n}, type={t}\n" for s, n, t, *_ in PARTS)
    subprocess.run(["sfdisk", "-q", image], input=table, text=True, check=True, capture_output=True)

    try:
        disk = attach(image)
    except subprocess.CalledProcessError as e:
        skip("losetup refused: " + e.stderr.strip())
    slices = []
    for start, sectors, _type, fs, label, _kind in PARTS:
        dev = attach(image, start, sectors)
        slices.append(dev)
        if fs == "FAT32":
            run("mkfs.vfat", "-F", "32", "-s", "1", "-h", str(start), "-n", label, dev)
        elif fs == "NTFS":
            run("mkntfs", "-Q", "-F", "-q", "-L", label, "-p", str(start), "-H", "255", "-S", "63", dev)
        else:
            run("mkfs.exfat", dev)
    points = {}
    for (start, _n, _t, fs, _label, kind), dev in zip(PARTS, slices):
        if kind:
            points[start] = os.path.join(top, "mnt-" + fs.lower() + "-" + str(start))
            mount(kind, dev, points[start])
    exfat_start = PARTS[2][0]
    second = os.path.join(top, "again")
    os.makedirs(second)
    if subprocess.run(["mount", "--bind", points[exfat_start], second], capture_output=True).returncode != 0:
        skip("cannot bind-mount a second mount point")
    mounts.append(second)

    got_disks, got_parts = devices()
    names = {os.path.basename(d[1]): d for d in got_disks}
    check(os.path.basename(disk) in names, f"the image's loop device {disk} is not a disk: {got_disks}")
    for dev in slices:
        check(os.path.basename(dev) not in names, f"the partition's loop device {dev} is listed as a disk")
    if os.path.basename(disk) not in names:
        return
    number = names[os.path.basename(disk)][0]
    check(names[os.path.basename(disk)][2] == str(DISK_SECTORS), f"disk length {names[os.path.basename(disk)]}")
    ours = [p for p in got_parts if p[0] == number]

    for (start, sectors, _t, fs, label, kind), dev in zip(PARTS, slices):
        rows = [p for p in ours if int(p[1]) == start]
        if not kind:
            # Not mounted but of a known file system: a volume all the same,
            # captioned by its label and its device.
            check(len(rows) == 1 and rows[0][3] == "kind=1", f"unmounted volume {start}: {rows}")
            if rows:
                check(rows[0][2] == str(sectors), f"unmounted volume {start} length {rows[0][2]}")
                want = f"{label} ({os.path.basename(dev)} {fs})"
                check(rows[0][4] == want, f"unmounted volume {start} captioned {rows[0][4]!r}, not {want!r}")
            continue
        check(len(rows) == 1, f"volume {start} listed {len(rows)} times: {rows}")
        if not rows:
            continue
        row = rows[0]
        check(row[3] == "kind=1", f"volume {start} is {row[3]}")
        check(row[2] == str(sectors), f"volume {start} has {row[2]} sectors, its device {sectors}")
        point = second if row[4].endswith(f"{second} {fs})") else points[start]
        want = f"{label} ({point} {fs})"
        # An unlabelled volume is named by the program's "LocalDisk" text.
        named = row[4] == want or (not label and row[4].endswith(want) and "(" not in row[4][:-len(want)])
        check(named, f"volume {start} captioned {row[4]!r}, not {want!r}")
    tail_start = PARTS[-1][0] + PARTS[-1][1]
    tail = [p for p in ours if int(p[1]) == tail_start]
    check(len(tail) == 1 and tail[0][3] == "kind=2" and tail[0][2] == str(TAIL), f"free tail: {tail}")
    check(len(ours) == len(PARTS) + 1, f"disk {number} lists {len(ours)} records: {ours}")
    cut_disk_case(top)


def cut_disk_case(top):
    mib = 1 << 20
    image = os.path.join(top, "cut.img")
    starts = fixture_checks.partitioned_disk(image, "gpt", (64 * mib, 200 * mib), ("0700", "0700"))
    fat, ntfs = os.path.join(top, "cut-fat.img"), os.path.join(top, "cut-ntfs.img")
    fixture_checks.fat16_volume(fsprobe, top, fat, 64 * mib, "FATPART", {"A.TXT": b"a\n"})
    fixture_checks.ntfs_volume(top, ntfs, 200 * mib, "NTFSPART", {"N.TXT": b"n\n"}, starts[1])
    fixture_checks.put_volume(image, starts[0], fat)
    fixture_checks.put_volume(image, starts[1], ntfs)
    os.truncate(image, (starts[1] + 64 * 2048) * 512)
    disk = attach(image)
    got_disks, got_parts = devices()
    number = next((d[0] for d in got_disks if d[1] == disk), None)
    if not check(number is not None, f"the cut image's loop device {disk} is not a disk: {got_disks}"):
        return
    ours = [(int(p[1]), int(p[2]), p[3], p[5]) for p in got_parts if p[0] == number]
    want = [(starts[0], 64 * 2048, "kind=3", "FAT16"), (starts[1], 200 * 2048, "kind=3", "NTFS")]
    check(all(w in ours for w in want), f"the cut disk lists {ours}, not {want}")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        main()
    finally:
        cleanup()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)
