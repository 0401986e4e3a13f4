#!/usr/bin/python3
"""Partition tables of the fixture disks through fsprobe, against the
partitioning tools, blkid and the manifests.

usage: parts-fixture.py FSPROBE FIXTURE_DIR MAKE_DERIVED WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 when the images are missing.
"""
import csv, json, os, re, subprocess, sys

fsprobe, fixtures, make_derived, work = sys.argv[1:5]
if not os.path.exists(os.path.join(fixtures, "images.tsv")):
    print("no fixture images in " + fixtures, file=sys.stderr)
    sys.exit(77)

# The manifest's names of the file systems as the program shows them, for
# the file systems the program opens.
PROGRAM_NAME = {"NTFS": "NTFS", "exFAT": "exFat", "FAT16": "FAT16", "FAT32": "FAT32"}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(*args, timeout=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=True).stdout


def run_err(*args, timeout=60):
    """stderr of a run that must end with 0."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=True).stderr


def images():
    with open(os.path.join(fixtures, "images.tsv"), newline="") as f:
        rows = {r["name"]: r for r in csv.DictReader(f, delimiter="\t")}
    for r in rows.values():
        r["volumes"] = [tuple(p.split(":")) for p in r["partitions"].split()]
    return rows


def parts(image, *flags):
    out = run(fsprobe, "parts", image, "--min", "1", *flags)
    rows = list(csv.DictReader(out.splitlines(), delimiter="\t"))
    return [r for r in rows if r["fs"]]


def tool_starts(image, label):
    """Starts of the data partitions as sfdisk (MBR) or sgdisk (GPT) gives them."""
    if label == "dos":
        table = json.loads(run("sfdisk", "-J", image))["partitiontable"]
        return sorted(p["start"] for p in table["partitions"] if p["type"] not in ("5", "f"))
    starts = []
    for line in run("sgdisk", "-p", image).splitlines():
        m = re.match(r"\s+\d+\s+(\d+)\s+\d+", line)
        if m:
            starts.append(int(m.group(1)))
    return sorted(starts)


def blkid_label(image, lba):
    out = run("blkid", "-p", "-O", str(lba * 512), "-s", "LABEL", "-o", "value", image)
    return out.strip()


def expect_table(name, image, volumes, flags=(), label_image=None):
    """Each volume the program opens is listed once at its start, named and
    labelled (as blkid reads label_image, the image by default)."""
    got = parts(image, *flags)
    starts = [int(r["start_lba"]) for r in got]
    for lba, fs, *lost in volumes:
        lba = int(lba)
        if fs not in PROGRAM_NAME:
            continue
        rows = [r for r in got if int(r["start_lba"]) == lba]
        if lost and lost[0] == "no-boot":
            check(not rows, f"{name}: volume {lba} without boot sectors was listed")
            continue
        check(len(rows) == 1, f"{name}: volume {lba} listed {len(rows)} times ({flags})")
        if rows:
            check(rows[0]["fs"] == PROGRAM_NAME[fs], f"{name}: {lba} is {rows[0]['fs']}, not {fs}")
            want = blkid_label(label_image or image, lba)
            check(rows[0]["label"] == want, f"{name}: {lba} labelled {rows[0]['label']!r}, blkid {want!r}")
    known = {int(v[0]) for v in volumes}
    for s in starts:
        check(s in known, f"{name}: a volume at {s} that the image does not hold ({flags})")


def listed(image):
    """fsprobe list: {partition LBA: {path: (kind, size)}}."""
    out = run(fsprobe, "list", image, timeout=300)
    result, current = {}, None
    for line in out.splitlines():
        if line.startswith("# partition "):
            current = result.setdefault(int(line.split()[2]), {})
            continue
        cols = line.split("\t")
        if current is None or cols[0] == "id" or len(cols) < 8:
            continue
        kind, size, path = cols[2], int(cols[3]), cols[7].lstrip("/")
        if kind.endswith("folder"):
            path += "/"
        current.setdefault(path, (kind, size))
    return result


def fat_deleted_variants(path):
    """A deleted FAT entry without a long name shows the deleted-name mark
    in place of its first character: every such spelling of the path."""
    folder = path.endswith("/")
    parts = path.rstrip("/").split("/")
    variants = [[]]
    for p in parts:
        variants = [v + [q] for v in variants for q in {p, "!" + p[1:]}]
    return ["/".join(v) + ("/" if folder else "") for v in variants]


def expect_manifest(name, image, manifest=None):
    got = listed(image)
    with open(os.path.join(fixtures, (manifest or name) + ".manifest.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for lba in sorted({int(r["part_start_lba"]) for r in rows if r["fs"] in PROGRAM_NAME}):
        check(lba in got, f"{name}: list has no partition {lba}")
    for r in rows:
        if r["fs"] not in PROGRAM_NAME:
            continue
        nodes = got.get(int(r["part_start_lba"]), {})
        path = r["path"]
        folder = path.endswith("/")
        kind = ("deleted-" if r["state"] == "deleted" else "") + ("folder" if folder else "file")
        have = nodes.get(path)
        if have is None and r["state"] == "deleted" and r["fs"].startswith("FAT"):
            have = next((nodes[v] for v in fat_deleted_variants(path) if v in nodes), None)
        where = f"{name}@{r['part_start_lba']}: {path}"
        check(have is not None, where + " not listed")
        if have:
            check(have[0] == kind, f"{where} is {have[0]}, not {kind}")
            if not folder:
                check(have[1] == int(r["size"]), f"{where} has {have[1]} bytes, not {r['size']}")


imgs = images()
path = lambda n: os.path.join(fixtures, n + ".img")

# The tables as the partitioning tools read them.
for name, label in (("mbr", "dos"), ("gpt", "gpt")):
    got = sorted(int(r["start_lba"]) for r in parts(path(name)))
    want = sorted(s for s in tool_starts(path(name), label)
                  if any(int(v[0]) == s and v[1] in PROGRAM_NAME for v in imgs[name]["volumes"]))
    check(got == want, f"{name}: starts {got}, partitioning tool {want}")
    expect_table(name, path(name), imgs[name]["volumes"])
    expect_manifest(name, path(name))

# Damaged copies: the boot sectors the scan finds, each volume once.
for name in ("mbr-nombr", "mbr-noboot", "gpt-noboot"):
    expect_table(name, path(name), imgs[name]["volumes"], ("--scan",))

# Derived disks: 4096-byte table units, entries typed wrongly, a looping chain.
run(make_derived, fixtures, work)
mbr = imgs["mbr"]["volumes"]
for name in ("mbr-4k", "mbr-lying", "mbr-loop"):
    image = os.path.join(work, name + ".img")
    expect_table(name, image, mbr)
    if name != "mbr-4k":
        expect_table(name, image, mbr, ("--scan",))

# The FAT32 and NTFS primaries and every logical entry typed as no volume
# (extended, or empty): each volume listed, its files too, and each entry
# told as taken for the volume its first sector holds; the runs stay whole.
for kind in ("05", "0f", "85", "00"):
    name = "mbr-typed-" + kind
    image = os.path.join(work, name + ".img")
    expect_table(name, image, mbr)
    expect_table(name, image, mbr, ("--scan",))
    expect_manifest(name, image, "mbr")
    for command in ("parts", "list"):
        err = run_err(fsprobe, command, image, timeout=300)
        typed = [(v[0], v[1]) for v in mbr if v[1] in PROGRAM_NAME]
        for lba, fs in typed:
            told = (f"fsprobe: the partition table's entry for the volume at LBA {lba} is typed 0x{kind.upper()}, "
                    f"which names no such volume; it was taken as the {fs} volume its first sector holds")
            check(told in err.splitlines(), f"{name}: {command} does not tell the entry of {lba}: {err[-300:]!r}")
        # Each entry once: no second line that says it again in the box's words.
        notices = [l for l in err.splitlines() if "which names no such volume" in l]
        check(len(notices) == len(typed), f"{name}: {command} tells {len(notices)} notices for {len(typed)} entries")

# No table, a FAT16 volume at 2048 whose FAT's first sector is all end marks:
# found at its start whatever its hidden-sectors field, by the partition
# search and the deep scan, with its files.
for hidden in ("0", "2048"):
    name = "fat16-bare-" + hidden
    image = os.path.join(work, name + ".img")
    got = [(int(r["start_lba"]), r["fs"], r["label"]) for r in parts(image, "--scan")]
    check(got == [(2048, "FAT16", "BAREFAT16")], f"{name}: parts --scan lists {got}")
    records = [l.split("\t") for l in run(fsprobe, "carve", image, "--records", timeout=300).splitlines()[1:]]
    volumes = [(int(r[1]), r[5], int(r[4])) for r in records if r[0] != "14" and r[4] != "0"]
    check(volumes == [(2048, "FAT16", 300)], f"{name}: the deep scan's records with files are {volumes}")

# Table and primary boot sectors gone: each volume with a backup once, at its
# true start, from its backup; the FAT16 volume from its own boot sector.
expect_table("mbr-noprimary", os.path.join(work, "mbr-noprimary.img"), mbr, ("--scan",), path("mbr"))

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
