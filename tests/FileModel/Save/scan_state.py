"""Python's own reading (and writing) of the scan-state files, independent of
the program: the data file ("KKD2") and the index "ScanSave.idx" ("KKIDX2").
Shared by the scan-state checks."""
import hashlib
import os
import struct
import subprocess

CHUNK = 16384
FIXED = 18
ENTRY = 2180
SECTOR_COPY = {221, 222, 223, 226, 227, 230}
# Index text fields: (name, offset, characters).
TEXTS = [("read_rate", 32, 10), ("scanned", 52, 10), ("save_time", 72, 20), ("device_name", 112, 128),
         ("disk_name", 368, 128), ("volume_path", 624, 128), ("device_path", 880, 128),
         ("place_path", 1140, 260), ("data_path", 1660, 260)]


class Short(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if n < 0 or self.at + n > len(self.data):
            raise Short(f"{n} bytes at {self.at} of {len(self.data)}")
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def u(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize(fmt)))[0]


def _lists(r):
    n = r.u("I")
    for _ in range(n):
        c = r.u("I")
        r.take(4 * c + 5)


def payload_end(r, t, result):
    """Moves the reader past the payload of a record of type t."""
    if t <= 176:
        if r.u("B"):
            r.take(280)
    elif t == 200:
        r.take(8)
    elif t == 201 and result == 5:
        r.take(56)
        _lists(r)
    elif t == 202 and result == 5:
        r.take(16)
    elif 203 <= t <= 206 and result == 5:
        _lists(r)
    elif t in (207, 208):
        r.take(68)
    elif t in SECTOR_COPY:
        r.take(512)
    elif t == 224:
        head = r.take(37)
        name, runs = struct.unpack_from("<HH", head, 16)
        r.take(2 * name + runs)
    elif t == 225:
        r.take(4)
    elif t == 229:
        r.take(28)
    elif t == 231:
        r.take(352)


def read_data_file(path):
    """{magic, disk, map, cursor, start, end, records: [(type, result, lba, value, payload sha or '-')]}"""
    with open(path, "rb") as f:
        data = f.read()
    r = Reader(data)
    out = {"magic": r.take(4).decode("latin-1")}
    n = r.u("I")
    out["disk"] = r.take(n).decode("utf-16-le")
    m = r.u("I")
    out["map"] = r.take(m)
    out["cursor"], out["start"], out["end"] = r.u("Q"), r.u("Q"), r.u("Q")
    count = r.u("I")
    records = []
    for _ in range(count):
        t, result, lba, value = struct.unpack("<BBQQ", r.take(FIXED))
        begin = r.at
        payload_end(r, t, result)
        body = data[begin:r.at]
        records.append((t, result, lba, value, hashlib.sha256(body).hexdigest() if body else "-"))
    if r.at != len(data):
        raise Short(f"{len(data) - r.at} bytes after the last record")
    out["records"] = records
    return out


def read_index(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 8 or (len(data) - 8) % ENTRY:
        raise Short(f"index of {len(data)} bytes")
    if data[:8] != b"KKIDX2\0\0":
        raise Short("index magic")
    entries = []
    for at in range(8, len(data), ENTRY):
        e = data[at:at + ENTRY]
        d = dict(zip(("mode", "reserved", "range_start", "range_sectors", "device_sectors"),
                     struct.unpack_from("<IIQQQ", e, 0)))
        d["device_kind"] = struct.unpack_from("<I", e, 1136)[0]
        for name, off, chars in TEXTS:
            raw = e[off:off + 2 * chars]
            text = raw.decode("utf-16-le", "surrogatepass")
            d[name] = text.split("\0", 1)[0]
        entries.append(d)
    return entries


def index_line_fields(d):
    """The fields in the order fsprobe load --index prints them."""
    return [str(d["mode"]), str(d["reserved"]), str(d["range_start"]), str(d["range_sectors"]),
            str(d["device_sectors"]), d["read_rate"], d["scanned"], d["save_time"], d["device_name"],
            d["disk_name"], d["volume_path"], d["device_path"], str(d["device_kind"]), d["place_path"],
            d["data_path"]]


def header(magic=b"KKD2", disk="disk", states=b"\2\2\0", cursor=0, start=0, end=0):
    name = disk.encode("utf-16-le")
    return (magic + struct.pack("<I", len(name)) + name + struct.pack("<I", len(states)) + states +
            struct.pack("<QQQ", cursor, start, end))


def record(t, result, lba, value, payload=b""):
    return struct.pack("<BBQQ", t, result, lba, value) + payload


def scanned_share(info):
    """The scanned share of the range in whole percent, from the map."""
    first, last = info["start"] // CHUNK, info["end"] // CHUNK + 1
    done = sum(1 for i in range(first, min(last, len(info["map"]))) if info["map"][i] == 2)
    return done * 100 // (last - first)


def run(args, timeout=900, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)


def lines(text, tag):
    return [line.split("\t")[1:] for line in text.splitlines() if line.split("\t")[0] == tag]


def tables(text):
    """carve's own output without the scan-state lines."""
    tags = {"chunks", "saved", "resumed", "message", "info"}
    return "\n".join(line for line in text.splitlines() if line.split("\t")[0] not in tags)


def file_bytes(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out
