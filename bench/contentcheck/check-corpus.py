#!/usr/bin/python3
"""Holds the content checks against real files and their single-field
mutants, beside another build: every JPEG, PNG and ZIP-family file under
the folders given (default /usr/share and /usr/lib: wallpapers, icon
themes, JARs, office templates, Python wheels), the archives and pictures
that other tools make here (zip -e, a split archive's last part, archives
behind unzipsfx with and without zip -A and after other bytes, Python's
zipfile with bzip2 and LZMA and streamed to a pipe, ImageMagick, a CgBI
PNG and a JPEG with bytes between its segments made by hand), and mutants
of a sample of them: one
field of a ZIP record, a PNG chunk or a JPEG segment changed, one sector
zeroed, one bit flipped.

Prints, per kind and per build, how many files each calls damaged (a false
alarm: they are sound), and per kind of mutant how many each calls sound
(a silent loss: their bytes are not what was written).

Usage: check-corpus.py WORK NEW_CHECKER [--old OLD_CHECKER] [--sample N] [DIR ...]
NEW_CHECKER and OLD_CHECKER: contentcheck_files built from two trees."""

import argparse
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

ZIPS = (".zip", ".jar", ".docx", ".xlsx", ".pptx", ".odt", ".ods", ".odp", ".odg", ".ott", ".ots", ".otp", ".otg",
        ".epub", ".apk", ".whl", ".oxt", ".xps", ".war", ".egg", ".xpi")
PICTURES = (".png", ".jpg", ".jpeg")


def kind(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".jpg", ".jpeg"):
        return "jpeg"
    if ext == ".png":
        return "png"
    return "zip"


def corpus(dirs):
    found = []
    for d in dirs:
        for root, _, files in os.walk(d):
            for n in files:
                p = os.path.join(root, n)
                if n.lower().endswith(ZIPS + PICTURES) and os.path.isfile(p) and not os.path.islink(p):
                    if 0 < os.path.getsize(p) <= 256 << 20:
                        found.append(p)
    return sorted(found)


def made(work):
    """Archives and pictures made here by other tools."""
    out = os.path.join(work, "made")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rnd = random.Random(7)
    text = " ".join(rnd.choice(["card", "photo", "lost", "found", "cluster", "sector"]) for _ in range(60000)).encode()
    noise = bytes(rnd.getrandbits(8) for _ in range(300000))
    src = os.path.join(out, "src")
    os.makedirs(src)
    for i in range(6):
        with open(os.path.join(src, "f%d.txt" % i), "wb") as f:
            f.write(text[: 20000 + 37000 * i])
        with open(os.path.join(src, "n%d.bin" % i), "wb") as f:
            f.write(noise[: 30000 + 41000 * i])
    files = []
    if shutil.which("zip"):
        for name, extra in (("zip-plain.zip", []), ("zip-e.zip", ["-P", "secret"])):
            p = os.path.join(out, name)
            subprocess.run(["zip", "-q", "-r"] + extra + [p, "."], cwd=src, check=True)
            files.append(p)
        # zip to a pipe: descriptors after every member.
        p = os.path.join(out, "zip-streamed.zip")
        with open(p, "wb") as f:
            subprocess.run("zip -q -r - .", shell=True, cwd=src, stdout=f, check=True)
        files.append(p)
        # A split archive's last part (it begins inside a member), archives
        # behind a self-extracting stub, with and without their offsets made
        # to count it, and after other bytes.
        split = os.path.join(out, "split", "zip-split.zip")
        os.makedirs(os.path.dirname(split))
        subprocess.run(["zip", "-q", "-r", "-s", "64k", split, "."], cwd=src, check=True)
        files.append(split)
        plain = open(os.path.join(out, "zip-plain.zip"), "rb").read()
        stub = open(shutil.which("unzipsfx"), "rb").read() if shutil.which("unzipsfx") else b""
        for name, head in (("zip-sfx.zip", stub), ("zip-after-bytes.zip", noise[:3000])):
            if head:
                p = os.path.join(out, name)
                open(p, "wb").write(head + plain)
                files.append(p)
        if stub:
            p = os.path.join(out, "zip-sfx-A.zip")
            shutil.copy(os.path.join(out, "zip-sfx.zip"), p)
            subprocess.run(["zip", "-q", "-A", p], check=True)
            files.append(p)
    for method, name in ((zipfile.ZIP_BZIP2, "py-bzip2.zip"), (zipfile.ZIP_LZMA, "py-lzma.zip"),
                         (zipfile.ZIP_DEFLATED, "py-deflate.zip"), (zipfile.ZIP_STORED, "py-stored.zip")):
        p = os.path.join(out, name)
        with zipfile.ZipFile(p, "w", method) as z:
            for n in sorted(os.listdir(src)):
                z.write(os.path.join(src, n), n)
        files.append(p)

    # Streamed by Python to an unseekable writer, member sizes varied so
    # that descriptors fall on every offset, across 64 KiB boundaries too.
    class Pipe(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    for k in range(4):
        pipe = Pipe()
        with zipfile.ZipFile(pipe, "w", zipfile.ZIP_DEFLATED if k % 2 else zipfile.ZIP_STORED) as z:
            for i in range(40):
                with z.open("m%02d" % i, "w") as m:
                    m.write(noise[: 3000 + 4099 * i + 517 * k])
        p = os.path.join(out, "py-streamed-%d.jar" % k)
        with open(p, "wb") as f:
            f.write(pipe.data)
        files.append(p)
    # An APK-like archive: a v2 signing block before the directory.
    plain = open(files[0], "rb").read() if files else None
    p = os.path.join(out, "py-deflate.zip")
    raw = bytearray(open(p, "rb").read())
    end = raw.rfind(b"PK\x05\x06")
    cd_size, cd_off = struct.unpack_from("<II", raw, end + 12)
    value = bytes(rnd.getrandbits(8) for _ in range(1500))
    pairs = struct.pack("<QI", 4 + len(value), 0x7109871A) + value
    size = len(pairs) + 8 + 16
    block = struct.pack("<Q", size) + pairs + struct.pack("<Q", size) + b"APK Sig Block 42"
    apk = raw[:cd_off] + block + raw[cd_off:]
    struct.pack_into("<I", apk, end + len(block) + 16, cd_off + len(block))
    p = os.path.join(out, "signed.apk")
    open(p, "wb").write(apk)
    files.append(p)
    del plain
    # Pictures: ImageMagick's, a CgBI PNG, a JPEG with bytes between its
    # header segments.
    if shutil.which("convert"):
        for name in ("im.png", "im.jpg", "im-prog.jpg"):
            p = os.path.join(out, name)
            cmd = ["convert", "-size", "300x200", "plasma:fractal"]
            if "prog" in name:
                cmd += ["-interlace", "JPEG"]
            subprocess.run(cmd + [p], check=True, capture_output=True)
            files.append(p)
        for i in range(24):
            p = os.path.join(out, "im-%02d.jpg" % i)
            cmd = ["convert", "-size", "%dx%d" % (200 + 37 * i, 150 + 23 * i), "plasma:", "-seed", str(i),
                   "-quality", str(60 + i)]
            if i % 3 == 0:
                cmd += ["-interlace", "JPEG"]
            subprocess.run(cmd + [p], check=True, capture_output=True)
            files.append(p)
        jpg = open(os.path.join(out, "im.jpg"), "rb").read()
        seg_end = 2 + 2 + struct.unpack_from(">H", jpg, 4)[0]
        p = os.path.join(out, "im-gap.jpg")
        open(p, "wb").write(jpg[:seg_end] + b"\r\n padding " + jpg[seg_end:])
        files.append(p)
        png = open(os.path.join(out, "im.png"), "rb").read()
        cgbi = struct.pack(">I", 4) + b"CgBI" + b"\x50\x00\x20\x06"
        cgbi += struct.pack(">I", zlib.crc32(cgbi[4:]))
        p = os.path.join(out, "cgbi.png")
        open(p, "wb").write(png[:8] + cgbi + png[8:])
        files.append(p)
    return files


def fragment(work, path):
    """A 'ZIP' carved from an inner local header of a live archive."""
    raw = open(path, "rb").read()
    second = raw.find(b"PK\x03\x04", 4)
    p = os.path.join(work, "made", "fragment.zip")
    open(p, "wb").write(raw[second:])
    return p


def zip_fields(raw):
    """(name, offset, width) of the fields a ZIP check reads (where bytes before the archive shift
    every offset recorded, shifted alike)."""
    fields = []
    end = raw.rfind(b"PK\x05\x06")
    if end < 0:
        return fields
    fields += [("end: member count", end + 10, 2), ("end: directory size", end + 12, 4),
               ("end: directory offset", end + 16, 4)]
    cd_size, cd_off = struct.unpack_from("<II", raw, end + 12)
    shift = max(0, end - cd_size - cd_off)
    at = cd_off + shift
    while at + 46 <= len(raw) and raw[at:at + 4] == b"PK\x01\x02":
        n, e, c = struct.unpack_from("<HHH", raw, at + 28)
        local = struct.unpack_from("<I", raw, at + 42)[0] + shift
        fields += [("central: method", at + 10, 2), ("central: crc", at + 16, 4), ("central: packed size", at + 20, 4),
                   ("central: size", at + 24, 4), ("central: name length", at + 28, 2),
                   ("central: local offset", at + 42, 4)]
        if local + 30 <= len(raw) and raw[local:local + 4] == b"PK\x03\x04":
            flags, method = struct.unpack_from("<HH", raw, local + 6)
            ln, le = struct.unpack_from("<HH", raw, local + 26)
            fields += [("local: signature", local, 4), ("local: method", local + 8, 2),
                       ("local: name length", local + 26, 2), ("local: extra length", local + 28, 2)]
            if not flags & 8:
                fields += [("local: crc", local + 14, 4)]
            else:
                packed = struct.unpack_from("<I", raw, at + 20)[0]
                d = local + 30 + ln + le + packed
                head = 4 if raw[d:d + 4] == b"PK\x07\x08" else 0
                fields += [("descriptor: crc", d + head, 4), ("descriptor: packed size", d + head + 4, 4)]
        at += 46 + n + e + c
    return fields


def png_fields(raw):
    fields, at = [], 8
    while at + 12 <= len(raw):
        length = struct.unpack_from(">I", raw, at)[0]
        fields += [("chunk: length", at, 4), ("chunk: type", at + 4, 4), ("chunk: crc", at + 8 + length, 4)]
        if raw[at + 4:at + 8] == b"IEND":
            break
        at += 12 + length
    return fields


def jpeg_fields(raw):
    fields, at = [], 2
    while at + 4 <= len(raw) and raw[at] == 0xFF:
        marker = raw[at + 1]
        length = struct.unpack_from(">H", raw, at + 2)[0]
        fields += [("segment: marker", at + 1, 1), ("segment: length", at + 2, 2)]
        if marker == 0xDA:
            break
        at += 2 + length
    return fields


def mutants(work, files, sample, seed):
    rnd = random.Random(seed)
    out = os.path.join(work, "mutants")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    made_list = []
    for src in rnd.sample(files, min(sample, len(files))):
        raw = open(src, "rb").read()
        k = kind(src)
        fields = {"zip": zip_fields, "png": png_fields, "jpeg": jpeg_fields}[k](raw)
        picks = rnd.sample(fields, min(6, len(fields)))
        changes = [(name, off, w) for name, off, w in picks if off + w <= len(raw)]
        for name, off, w in changes:
            m = bytearray(raw)
            m[off] = (m[off] + 1) & 0xFF
            made_list.append((k, "field " + name, src, m))
        # The end record is looked for, never read blindly: the sectors and
        # bits are chosen anywhere in the file but its last 512 bytes
        # (a ZIP's comment or a trailer may lie there).
        if len(raw) > 2048:
            at = rnd.randrange(0, (len(raw) - 1024) // 512) * 512
            m = bytearray(raw)
            m[at:at + 512] = bytes(512)
            if m != raw:
                made_list.append((k, "sector zeroed", src, m))
            m = bytearray(raw)
            m[rnd.randrange(0, len(raw) - 512)] ^= 1 << rnd.randrange(8)
            made_list.append((k, "bit flipped", src, m))
    paths = []
    for i, (k, what, src, m) in enumerate(made_list):
        p = os.path.join(out, "%05d%s" % (i, os.path.splitext(src)[1].lower()))
        open(p, "wb").write(m)
        paths.append((k, what, p))
    return paths


def run(checker, paths):
    p = subprocess.run([checker], input="\n".join(paths) + "\n", capture_output=True, text=True, check=True)
    verdicts = {}
    for line in p.stdout.splitlines():
        verdict, at, seconds, path = line.split("\t", 3)
        verdicts[path] = (verdict, float(seconds))
    return verdicts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("new")
    ap.add_argument("--old")
    ap.add_argument("--sample", type=int, default=400)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("dirs", nargs="*", default=["/usr/share", "/usr/lib"])
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    real = corpus(args.dirs)
    tools = made(work)
    frag = fragment(work, [f for f in tools if f.endswith("py-deflate.zip")][0])
    builds = [("new", args.new)] + ([("old", args.old)] if args.old else [])

    print("# sound files: count, then per build damaged / undecided / sound")
    groups = [("real " + k, [p for p in real if kind(p) == k]) for k in ("zip", "png", "jpeg")]
    groups += [("made by tools", tools)]
    results = {name: run(checker, real + tools + [frag]) for name, checker in builds}
    for label, paths in groups:
        row = [label, str(len(paths))]
        for name, _ in builds:
            v = [results[name].get(p, ("none", 0))[0] for p in paths]
            row.append("%s %d/%d/%d" % (name, v.count("damaged"), v.count("undecided"), v.count("sound")))
        print("\t".join(row))
    for name, _ in builds:
        slow = max((results[name][p][1], p) for p in real + tools if p in results[name])
        print("# %s: slowest check %.3f s (%s)" % (name, slow[0], slow[1]))
        for p in real + tools:
            if results[name].get(p, ("",))[0] == "damaged":
                print("%s damaged\t%s" % (name, p))
    for name, _ in builds:
        print("# %s: the XLSX-like fragment: %s" % (name, results[name][frag][0]))
    for name, _ in builds:
        for p in tools:
            print("# %s: %s %s" % (name, os.path.basename(p), results[name][p][0]))

    print("# mutants: count, then per build damaged / undecided / sound (sound: a silent loss)")
    ms = mutants(work, real + tools, args.sample, args.seed)
    mres = {name: run(checker, [p for _, _, p in ms]) for name, checker in builds}
    classes = sorted({(k, what) for k, what, _ in ms})
    totals = {name: [0, 0, 0] for name, _ in builds}
    for k, what in classes:
        paths = [p for kk, w, p in ms if (kk, w) == (k, what)]
        row = ["%s %s" % (k, what), str(len(paths))]
        for name, _ in builds:
            v = [mres[name].get(p, ("none", 0))[0] for p in paths]
            counts = [v.count("damaged"), v.count("undecided"), v.count("sound")]
            totals[name] = [a + b for a, b in zip(totals[name], counts)]
            row.append("%s %d/%d/%d" % (name, *counts))
        print("\t".join(row))
    print("\t".join(["all", str(len(ms))] + ["%s %d/%d/%d" % (n, *totals[n]) for n, _ in builds]))
    if len(builds) == 2:
        for k, what, p in ms:
            a, b = mres["new"].get(p, ("none",))[0], mres["old"].get(p, ("none",))[0]
            if a == "sound" and b != "sound":
                print("new calls sound, old %s:\t%s %s\t%s" % (b, k, what, p))


if __name__ == "__main__":
    main()
