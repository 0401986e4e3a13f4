#!/usr/bin/python3
"""Damaged scan-state files and failing saves, through fsprobe.

- Data files cut in their header or records, with another magic ("KKX2"),
  a name, map or count too large for the file, an empty map, an overlong
  offset list, a FILE-record name past the end or an exFAT summary with 25
  children are refused by fsprobe load in bounded memory and time; "KKD3"
  loads. A scan told to resume from a damaged file tells "LoadSaveDataFailed"
  and scans afresh, to the results of a plain scan.
- A save that cannot write its data file (ulimit -f, SIGXFSZ ignored) or
  its index entry leaves no data file and the index as it was.

Made for the sanitizer builds too: images and files are small.
usage: scan_state_damage_check.py FSPROBE WORK_DIR
"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_state as ss  # noqa: E402

fsprobe, work = sys.argv[1:3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
MAX_EXTRA_RSS_KB = 150 * 1024  # above a load of a sound file (sanitizer runtimes differ)
MAX_SECONDS = 60


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def bounded(args, limit_file=None):
    """Runs fsprobe; (exit code, stdout, its peak RSS in KB, seconds)."""
    def limits():
        if limit_file is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file, limit_file))
    start = time.monotonic()
    p = subprocess.Popen([fsprobe] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         preexec_fn=limits)
    out = p.stdout.read()
    p.stdout.close()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, out.decode(), usage.ru_maxrss, time.monotonic() - start


def png(width, height):
    raw = b"".join(b"\0" + bytes((x * 7 + y) & 0xFF for x in range(width * 3)) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bmp(width, height):
    row = (width * 3 + 3) // 4 * 4
    pixels = b"".join(bytes((x + y) & 0xFF for x in range(row)) for y in range(height))
    return (b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)


# A small image: a BMP and two PNGs in seeded noise, three chunks long.
image = os.path.join(work, "small.img")
with open(image, "wb") as f:
    f.truncate(3 * ss.CHUNK * 512)
    for lba, data in ((100, bmp(64, 48)), (16380, png(40, 30)), (30000, png(16, 16))):
        f.seek(lba * 512)
        f.write(data)
in_range = 3


def carve(*args, limit_file=None):
    code, out, _, _ = bounded(["carve", image] + list(args), limit_file)
    if code != 0:
        raise RuntimeError(f"fsprobe carve {' '.join(map(str, args))} exited {code}")
    return out


plain = ss.tables(carve("--records"))
state = os.path.join(work, "state")
saved = carve("--state-dir", state, "--save", "--infos")
data_file = [s[0] for s in ss.lines(saved, "saved")][0]
with open(data_file, "rb") as f:
    good = f.read()
check(ss.read_data_file(data_file)["records"], "the small image saved no records")
name_len = struct.unpack_from("<I", good, 4)[0]
map_at = 8 + name_len
map_len = struct.unpack_from("<I", good, map_at)[0]
count_at = map_at + 4 + map_len + 24
records_at = count_at + 4


# A file of python's own with one record of each payload form.
def lists(*counts):
    return struct.pack("<I", len(counts)) + b"".join(struct.pack("<I", c) + bytes(4 * c + 5) for c in counts)


def exfat(children):
    return struct.pack("<IQ", 2, 4096) + bytes(24) + bytes(24 * 13) + struct.pack("<I", children)


name = "naïve".encode("utf-16-le")
kinds = [
    ss.record(46, 5, 10, 4096, b"\1" + "Maker".encode("utf-16-le").ljust(280, b"\0")),
    ss.record(61, 0, 20, 0, b"\0"),
    ss.record(200, 5, 30, 510, struct.pack("<Q", 510)),
    ss.record(201, 5, 40, 0, bytes(56) + lists(6)),
    ss.record(201, 3, 41, 0),
    ss.record(202, 5, 50, 0, struct.pack("<QQ", 25600, 1 << 20)),
    ss.record(204, 5, 60, 0, lists(2, 1)),
    ss.record(207, 6, 70, 0, bytes(68)),
    ss.record(223, 0, 80, 0, bytes(range(256)) * 2),
    ss.record(224, 0, 90, 0, struct.pack("<IIIIHHQQB", 5, 64, 0, 0, len(name) // 2, 2, 1000, 4096, 1) + name + b"\x11\x05"),
    ss.record(225, 0, 100, 0, struct.pack("<I", 5)),
    ss.record(229, 0, 110, 0, bytes(28)),
    ss.record(231, 0, 120, 0, exfat(2)),
    ss.record(234, 0, 130, 0),
]
own = ss.header(states=b"\2\0\0") + struct.pack("<I", len(kinds)) + b"".join(kinds)


def write(name, content):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def patched(base, at, value):
    return base[:at] + value + base[at + len(value):]


baseline_rss = bounded(["load", data_file])[2]


def load_result(path, what):
    code, out, rss, secs = bounded(["load", path])
    check(rss < baseline_rss + MAX_EXTRA_RSS_KB and secs < MAX_SECONDS,
          f"{what}: {rss} KB ({baseline_rss} KB for a sound file), {secs:.1f} s")
    return code, out


# The files that load.
for what, content in (("program's file", good), ("python's file", own), ("KKD3", patched(good, 3, b"3"))):
    code, out = load_result(write("ok.dat", content), what)
    check(code == 0, f"{what}: refused")
    if what == "python's file":
        check(len(ss.lines(out, "info")) == len(kinds), f"{what}: {len(ss.lines(out, 'info'))} records")
        want = [[str(t), str(r), str(l), str(v), sha] for t, r, l, v, sha in ss.read_data_file(write("ok.dat", own))["records"]]
        check(ss.lines(out, "info") == want, f"{what}: fsprobe and python read different records")

# The files refused.
own_count_at = len(ss.header(states=b"\2\0\0"))
damaged = [("cut at %d" % n, good[:n]) for n in sorted({0, 3, 4, 7, 8, 9, map_at - 1, map_at, map_at + 3, map_at + 4,
                                                        map_at + 5, count_at - 1, count_at, count_at + 3})]
damaged += [("records cut at %d" % n, good[:n]) for n in range(records_at, len(good), max(1, (len(good) - records_at) // 12))]
damaged += [("python's cut at %d" % n, own[:n]) for n in range(own_count_at + 4, len(own), 23)]
damaged += [
    ("last byte cut", good[:-1]),
    ("KKX2", patched(good, 2, b"X")),
    ("KJD2", patched(good, 1, b"J")),
    ("name of 514 bytes", patched(good, 4, struct.pack("<I", 514))),
    ("huge name", patched(good, 4, struct.pack("<I", 0xFFFFFFFF))),
    ("empty map", patched(good, map_at, struct.pack("<I", 0))),
    ("map over 8 MB", patched(good, map_at, struct.pack("<I", 0x800001))),
    ("huge map", patched(good, map_at, struct.pack("<I", 0xFFFFFFFF))),
    ("huge record count", patched(good, count_at, struct.pack("<I", 0xFFFFFFFF))),
    ("huge list count", ss.header() + struct.pack("<I", 1) + ss.record(204, 5, 0, 0, struct.pack("<I", 0xFFFFFFFF))),
    ("list of 0x100000 offsets", ss.header() + struct.pack("<I", 1) + ss.record(205, 5, 0, 0, lists(0x100000))),
    ("name past the end", ss.header() + struct.pack("<I", 1) +
     ss.record(224, 0, 0, 0, struct.pack("<IIIIHHQQB", 5, 64, 0, 0, 0xFFFF, 0, 0, 0, 0))),
    ("exFAT summary of 25 children", ss.header() + struct.pack("<I", 1) + ss.record(231, 0, 0, 0, exfat(25))),
    ("bytes after the records claimed", patched(own, own_count_at, struct.pack("<I", len(kinds) + 1))),
]
for what, content in damaged:
    code, out = load_result(write("bad.dat", content), what)
    check(code != 0 and "header" not in out, f"{what}: loaded")

# A resume from a damaged file scans afresh.
for what, content in (("cut", good[:records_at + 5]), ("KKX2", patched(good, 2, b"X"))):
    out = carve("--resume", write("resume.dat", content), "--records")
    check([m[0] for m in ss.lines(out, "message")] == ["LoadSaveDataFailed"], f"resume from {what}: messages")
    check(ss.lines(out, "chunks") == [[str(in_range), str(in_range)]] and not ss.lines(out, "resumed"),
          f"resume from {what}: read {ss.lines(out, 'chunks')}")
    check(ss.tables(out) == plain, f"resume from {what}: results differ from a plain scan's")

# Saves that cannot be written leave nothing.
for what, limit, entries in (("data file", 64, 0), ("index", 12000, 5)):
    folder = os.path.join(work, "limited-" + what.replace(" ", "-"))
    os.makedirs(folder)
    idx = os.path.join(folder, "ScanSave.idx")
    if entries:
        with open(os.path.join(state, "ScanSave.idx"), "rb") as f:
            one = f.read()
        with open(idx, "wb") as f:
            f.write(one[:8] + one[8:] * entries)
    before = sorted(os.listdir(folder))
    before_idx = open(idx, "rb").read() if entries else None
    out = carve("--state-dir", folder, "--save", limit_file=limit)
    # (The index's copied entries name the small image's saved scan: it is resumed first.)
    check([m[0] for m in ss.lines(out, "message")][-2:] == ["IfSaveScanData", "SaveScanDataFailed"] and
          not ss.lines(out, "saved"), f"save beyond the {what}'s limit: {ss.lines(out, 'message')}")
    check(sorted(os.listdir(folder)) == before, f"save beyond the {what}'s limit left {sorted(os.listdir(folder))}")
    if entries:
        check(open(idx, "rb").read() == before_idx, f"save beyond the {what}'s limit changed the index")

if not failures:
    shutil.rmtree(work, ignore_errors=True)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
