#!/usr/bin/env python3
"""fsprobe thumb and fsprobe preview on the preview volumes (FAT32 by mtools,
NTFS by ntfs-3g), live and deleted files alike, against what the files'
own tools make of them:

thumb    the state, the kind and the JPEG's size; each thumbnail within an
         RMSE bound of ImageMagick's `convert -resize` to the same size (of
         dcraw's embedded preview for the DNG that has one); a PNG named
         .jpg through the second decoder; state 1 for a picture behind zero
         bytes, a .docx that is no ZIP, a 40 MB picture and types without a
         content check; office documents' excerpts as the preview shows
         their text, holding what their writers put in.
preview  texts as Python decodes them (no signature, 8192 units, leading
         breaks trimmed) with the file's bytes; the empty file's text;
         100 MB and 40 MB files as kind 149 holding `head -c 1048576`;
         pictures as their own type with their bytes.
errors   a volume served through faulty_image_fs with bad sectors inside
         pictures: a JPEG with one in its second half previews its top
         part (the bytes before the sector, grey below as the decoder
         leaves them) and says how much could be read, and its thumbnail
         likewise, marked; a PSD the same way by its bytes; a JPEG whose
         first sector is bad gives the ReadDataFailed text and no bytes,
         its content check state 1, marked.
"""
import argparse, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import fixture_checks  # noqa: E402

IMAGES = ["previews-fat32", "previews-ntfs"]
MiB = 1 << 20
RMSE_BOUND = 0.03  # normalized: JPEG's loss on smooth pictures is far below it

# path -> (state, kind, thumbnail size or None, what to compare with)
THUMBS = {
    "PICS/wide.jpg": (3, 46, (118, 59), "convert"),
    "PICS/tall.jpg": (3, 46, (59, 118), "convert"),
    "PICS/small.jpg": (3, 46, (100, 80), "convert"),
    "PICS/cmyk.jpg": (3, 46, (118, 78), "convert"),
    "PICS/alpha.png": (3, 46, (118, 59), "convert"),
    "PICS/anim.gif": (3, 46, (118, 88), "convert"),
    "PICS/icon.ico": (3, 46, (48, 48), "convert"),
    "PICS/scan.tif": (3, 46, (118, 88), "convert"),
    "PICS/layers.psd": (3, 46, (118, 59), "convert"),
    "PICS/camera.dng": (3, 46, (96, 64), "dcraw-thumb"),
    "PICS/raw-only.dng": (3, 46, (118, 78), None),
    "PICS/png-named.jpg": (3, 46, (118, 59), "convert"),
    "PICS/hidden.jpg": (1, 0, None, None),
    "DOCS/report.docx": (3, 161, None, "Minutes of the preview board"),
    # openpyxl writes its strings into the sheet, the document reader reads
    # the shared-strings part only: no text, as the preview shows it.
    "DOCS/counts.xlsx": (1, 0, None, None),
    "DOCS/shared.xlsx": (3, 161, None, "photo 40"),
    "DOCS/legacy.doc": (3, 161, None, "Legacy minutes"),
    "DOCS/not-a-zip.docx": (1, 0, None, None),
    "TEXT/utf8-bom.txt": (1, 0, None, None),
    "BIG/big-photo.jpg": (1, 0, None, None),
    "BIG/empty.txt": (1, 0, None, None),
}


def lang_text(lang_dir, bin_dir, key):
    """The text the program shows for key, in the language its Base.dat names, else in Chinese,
    the locale fsprobe runs under here (run())."""
    language = "CN"
    with open(os.path.join(bin_dir, "Base.dat"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.lower().startswith("language="):
                language = line.split("=", 1)[1].strip()
    with open(os.path.join(lang_dir, language + ".txt"), "rb") as f:
        for line in f.read().decode("utf-16").splitlines():
            if line.startswith(key + ":"):
                return line.split(":", 1)[1].strip()
    raise KeyError(key)


def expected_text(raw, encoding, skip):
    """The text a preview shows of the bytes, and its text part's length:
    8192 UTF-16 units at most, leading breaks and blanks trimmed, the part
    keeping the length of what was cut (zero-padded) and its terminator."""
    cut = raw[skip:].decode(encoding)[:8192]
    return cut.lstrip("\r\n "), len(cut.encode("utf-16-le")) + 2


def rmse(a, b):
    r = subprocess.run(["compare", "-metric", "RMSE", a, b, "null:"], capture_output=True, text=True)
    try:
        return float(r.stderr.split("(")[1].split(")")[0])
    except (IndexError, ValueError):
        return 1.0


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True).stdout.split()
    return (int(out[0]), int(out[1])) if len(out) == 2 else None


def ids_of(fsprobe, image, rows):
    """Manifest path -> fsprobe's node id: by start LBA and size (a deleted
    FAT name has lost its first letter), by path for empty files."""
    listed = subprocess.run([fsprobe, "list", image, "--start", "0"], capture_output=True, text=True).stdout
    by_place, by_path = {}, {}
    for line in listed.splitlines()[1:]:
        c = line.split("\t")
        if c[2] in ("file", "deleted-file"):
            by_place[(c[4], c[3])] = int(c[0])
            by_path[c[7].lstrip("/")] = int(c[0])
    ids = {}
    for row in rows:
        if row["path"].endswith("/"):
            continue
        key = (row["first_lba"], row["size"])
        if row["first_lba"] and key in by_place:
            ids[row["path"]] = by_place[key]
        elif row["path"] in by_path:
            ids[row["path"]] = by_path[row["path"]]
    return ids


def run(fsprobe, *args):
    # A Chinese desktop: the shipped Base.dat leaves the language to the locale, and the texts in
    # 8-bit code pages (the GBK log) are read in CP936 under Chinese only.
    return subprocess.run([fsprobe, *args], capture_output=True, timeout=600,
                          env=dict(os.environ, LC_ALL="zh_CN.UTF-8"))


def check_thumbs(a, name, image, ids, originals, work, errors):
    paths = [p for p in THUMBS if p in ids]
    missing = sorted(set(THUMBS) - set(paths))
    if missing:
        errors.append(f"{name}: not listed: {missing}")
    out = os.path.join(work, "thumbs")
    os.mkdir(out)
    args = ["thumb", image, "--start", "0", "--out", out]
    for p in paths:
        args += ["--node", str(ids[p])]
    r = run(a.fsprobe, *args)
    if r.returncode != 0:
        errors.append(f"{name}: thumb exited {r.returncode}: {r.stderr.decode(errors='replace')[-300:]}")
        return
    lines = {int(l.split("\t")[0]): l.split("\t")[1:] for l in r.stdout.decode().splitlines()}
    previews = preview_all(a, image, [ids[p] for p in paths if THUMBS[p][1] == 161], work, "doc-previews")
    for p in paths:
        state, kind, size, ref = THUMBS[p]
        got = lines.get(ids[p])
        where = f"{name}: {p}"
        if not got or [int(got[0]), int(got[1])] != [state, kind]:
            errors.append(f"{where}: thumb {got}, expected state {state} kind {kind}")
            continue
        f = os.path.join(out, str(ids[p]))
        if state == 1:
            if os.path.exists(f):
                errors.append(f"{where}: a file was written for state 1")
            continue
        if int(got[2]) != os.path.getsize(f):
            errors.append(f"{where}: {got[2]} bytes said, {os.path.getsize(f)} written")
        if kind == 161:
            text = open(f, encoding="utf-8", newline="").read()
            if ref not in text:
                errors.append(f"{where}: excerpt lacks {ref!r}: {text[:80]!r}")
            shown = previews.get(ids[p])
            if not shown or shown[2].rstrip("\n") != text.rstrip("\n"):
                errors.append(f"{where}: the excerpt differs from the preview's text")
            continue
        if size_of(f) != size:
            errors.append(f"{where}: thumbnail {size_of(f)}, expected {size}")
            continue
        src = os.path.join(work, "src-" + os.path.basename(p))
        with open(src, "wb") as o:
            o.write(originals[p])
        want = os.path.join(work, "want-" + os.path.basename(p) + ".png")
        if ref == "convert":
            subprocess.run(["convert", src + "[0]", "-resize", "%dx%d!" % size, "-alpha", "off",
                            "-colorspace", "sRGB", want], check=True)
        elif ref == "dcraw-thumb":
            ppm = subprocess.run(["dcraw", "-e", "-c", src], capture_output=True, check=True).stdout
            subprocess.run(["convert", "-", "-resize", "%dx%d!" % size, want], input=ppm, check=True)
        else:
            continue
        e = rmse(f, want)
        if e > RMSE_BOUND:
            errors.append(f"{where}: RMSE {e:.4f} against {ref}, bound {RMSE_BOUND}")


def preview_all(a, image, ids, work, folder):
    """id -> (kind, A, text, B), with the binary parts in work/folder/ID."""
    out = os.path.join(work, folder)
    os.mkdir(out)
    if not ids:
        return {}
    several = len(ids) > 1
    args = ["preview", image, "--start", "0", "--out", out if several else os.path.join(out, str(ids[0]))]
    for i in ids:
        args += ["--node", str(i)]
    r = run(a.fsprobe, *args)
    if r.returncode != 0:
        raise RuntimeError(f"preview exited {r.returncode}: {r.stderr.decode(errors='replace')[-300:]}")
    got = {}
    for line in r.stdout.decode("utf-8").split("\n")[:-1]:
        lead, rest = line.split("\t", 1) if several else (str(ids[0]), line)
        i = int(lead)
        if i not in got:
            kind, x, y = rest.split("\t")
            got[i] = [int(kind), int(x), int(y), []]
        else:
            got[i][3].append(rest)
    return {i: (k, x, "\n".join(t), y) for i, (k, x, y, t) in got.items()}


def check_previews(a, name, image, ids, originals, work, errors):
    empty_text = lang_text(a.lang, os.path.dirname(a.fsprobe), "EmptyFile")
    want = {}
    for p, raw in originals.items():
        if p not in ids:
            continue
        if p.startswith("TEXT/"):
            enc, skip = {"TEXT/utf8-bom.txt": ("utf-8", 3), "TEXT/utf16le.txt": ("utf-16-le", 2),
                         "TEXT/utf16be.txt": ("utf-16-be", 2), "TEXT/gbk.log": ("gbk", 0)}[p]
            want[p] = (161, raw) + expected_text(raw, enc, skip)
        elif p == "BIG/empty.txt":
            units = empty_text.encode("utf-16-le")
            want[p] = (161, units, empty_text, len(units) + 2)
        elif p.startswith("BIG/"):
            want[p] = (149, raw[:MiB], "", 0)
        elif p.startswith("PICS/"):
            kind = {".jpg": 46, ".png": 44, ".gif": 45, ".ico": 162, ".tif": 51, ".psd": 47, ".dng": 52}
            want[p] = (kind[os.path.splitext(p)[1]], raw, "", 0)
    paths = sorted(want)
    try:
        got = preview_all(a, image, [ids[p] for p in paths], work, "previews")
    except RuntimeError as e:
        errors.append(f"{name}: {e}")
        return
    for p in paths:
        kind, binary, text, text_len = want[p]
        where = f"{name}: preview {p}"
        g = got.get(ids[p])
        if not g:
            errors.append(f"{where}: no answer")
            continue
        gkind, glen, gtext, gtext_len = g
        if gkind != kind:
            errors.append(f"{where}: kind {gkind}, expected {kind}")
        body = open(os.path.join(work, "previews", str(ids[p])), "rb").read()
        if glen != len(binary) or body != binary:
            errors.append(f"{where}: binary part of {glen} bytes differs from the {len(binary)} expected")
        if gtext.rstrip("\n") != text.rstrip("\n") or gtext_len != text_len:
            errors.append(f"{where}: text of {gtext_len} bytes {gtext[:40]!r}, expected {text_len} {text[:40]!r}")


def size_text(n, english):
    """A size as the program's size formatting writes it (FormatByteSize)."""
    def unit(number, u):
        return f"{number} {u}" if english else f"{number}({u})"
    if n < 1024:
        return unit(str(n), "B")
    for shift, u in ((20, "KB"), (30, "MB"), (40, "GB")):
        if n < (1 << shift):
            return unit("%.2f" % ((n >> (shift - 20)) / 1024.0 if shift > 20 else n / 1024.0), u)
    return unit("%.2f" % ((n >> 30) / 1024.0), "TB")


def pixel(path, x, y):
    out = subprocess.run(["convert", path + "[0]", "-format", "%%[fx:int(255*p{%d,%d}.r)] %%[fx:int(255*p{%d,%d}.g)] "
                          "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                         capture_output=True, text=True).stdout.split()
    return tuple(int(v) for v in out) if len(out) == 3 else None


def check_read_error(a, name, image, ids, originals, work, errors):
    if not a.faultyfs or not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("fusermount3"):
        print(f"{name}: no FUSE here: the read-error case is skipped", file=sys.stderr)
        return
    rows = {r["path"]: r for r in fixture_checks.read_tsv(os.path.join(a.fixtures, name + ".manifest.tsv"))}
    # tall.jpg (250 x 500, red at the top, blue at the foot, 10 sectors): a
    # bad sector 5 sectors in; layers.psd: one 200 sectors in; small.jpg:
    # its first sector.
    tall_good, psd_good = 5 * 512, 200 * 512
    bad = [int(rows["PICS/tall.jpg"]["first_lba"]) + 5, int(rows["PICS/layers.psd"]["first_lba"]) + 200,
           int(rows["PICS/small.jpg"]["first_lba"])]
    mnt = os.path.join(work, "mnt")
    os.mkdir(mnt)
    fs = subprocess.Popen([a.faultyfs, image, mnt, ",".join(map(str, bad))], stderr=subprocess.PIPE)
    served = os.path.join(mnt, "disk.img")
    for _ in range(100):
        if os.path.exists(served) or fs.poll() is not None:
            break
        time.sleep(0.05)
    try:
        if not os.path.exists(served):
            print(f"{name}: FUSE cannot mount here: the read-error case is skipped", file=sys.stderr)
            return
        bin_dir = os.path.dirname(a.fsprobe)
        failed = lang_text(a.lang, bin_dir, "ReadDataFailed")
        unread = lang_text(a.lang, bin_dir, "FilePartUnread")
        english = lang_text(a.lang, bin_dir, "OK") == "OK"

        def part_read(good, size):
            return lang_text(a.lang, bin_dir, "PreviewPartRead").replace("%s", size_text(good, english), 1) \
                .replace("%s", size_text(size, english), 1)

        def preview(path):
            out = os.path.join(work, "bad-preview-" + os.path.basename(path))
            r = run(a.fsprobe, "preview", served, "--start", "0", "--node", str(ids[path]), "--out", out)
            first, _, text = r.stdout.decode("utf-8").partition("\n")
            body = open(out, "rb").read() if os.path.exists(out) else None
            return r.returncode, first.split("\t"), text.strip(), body, out

        def thumb(path):
            out = os.path.join(work, "bad-thumb-" + os.path.basename(path))
            r = run(a.fsprobe, "thumb", served, "--start", "0", "--node", str(ids[path]), "--out", out)
            lines = r.stdout.decode("utf-8").splitlines()
            return r.returncode, lines[0].split("\t") if lines else [], lines[1:], out

        # The JPEG: its top, grey below, and how much was read.
        tall = originals.get("PICS/tall.jpg")
        rc, head, text, body, out = preview("PICS/tall.jpg")
        want = part_read(tall_good, len(tall)) if tall else None
        if rc != 0 or head != ["46", str(tall_good), str(2 * len(want) + 2 if want else head[2])] or text != want:
            errors.append(f"{name}: preview of tall.jpg across a bad sector: {rc} {head} {text!r}, expected {want!r}")
        elif body != tall[:tall_good]:
            errors.append(f"{name}: preview of tall.jpg: the binary part is not the {tall_good} bytes read")
        else:
            top, foot = pixel(out, 125, 10), pixel(out, 125, 490)
            if not top or top[0] < 200 or top[2] > 60:
                errors.append(f"{name}: preview of tall.jpg: its red top is not there: {top}")
            if not foot or max(foot) - min(foot) > 30:
                errors.append(f"{name}: preview of tall.jpg: the part not read is not grey: {foot}")
        rc, cols, more, out = thumb("PICS/tall.jpg")
        if rc != 0 or cols[:2] != ["3", "46"] or more != [want] or size_of(out) != (59, 118):
            errors.append(f"{name}: thumb of tall.jpg across a bad sector: {rc} {cols} {more} {size_of(out)}")
        else:
            top, foot = pixel(out, 29, 2), pixel(out, 29, 115)
            if not top or top[0] < 200 or not foot or max(foot) - min(foot) > 30:
                errors.append(f"{name}: thumb of tall.jpg: not its top above grey: {top} {foot}")

        # The PSD: its bytes up to the bad sector, and the line.
        psd = originals.get("PICS/layers.psd")
        rc, head, text, body, out = preview("PICS/layers.psd")
        want = part_read(psd_good, len(psd)) if psd else None
        if rc != 0 or head[:2] != ["47", str(psd_good)] or text != want or body != psd[:psd_good]:
            errors.append(f"{name}: preview of layers.psd across a bad sector: {rc} {head} {text!r}")
        rc, cols, more, out = thumb("PICS/layers.psd")
        if rc != 0 or not more:
            errors.append(f"{name}: thumb of layers.psd across a bad sector is not marked: {rc} {cols} {more}")

        # Nothing read: the text alone, no bytes; the content check finds nothing and marks it.
        rc, head, text, body, out = preview("PICS/small.jpg")
        if rc != 0 or head[:2] != ["161", "0"] or text != failed:
            errors.append(f"{name}: preview of small.jpg behind a bad first sector: {rc} {head} {text!r}")
        rc, cols, more, out = thumb("PICS/small.jpg")
        if rc != 0 or cols != ["1", "0", "0"] or more != [unread] or os.path.exists(out):
            errors.append(f"{name}: thumb of small.jpg behind a bad first sector: {rc} {cols} {more}")
    finally:
        subprocess.run(["fusermount3", "-u", mnt], capture_output=True)
        try:
            fs.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fs.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--lang", required=True, help="the folder of the language files")
    ap.add_argument("--faultyfs", default="")
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.fixtures, "images.tsv")):
        print("no fixture images", file=sys.stderr)
        return 77
    errors = []
    originals = None
    for name in IMAGES:
        image = os.path.join(a.fixtures, name + ".img")
        rows = fixture_checks.read_tsv(os.path.join(a.fixtures, name + ".manifest.tsv"))
        ids = ids_of(a.fsprobe, image, rows)
        with tempfile.TemporaryDirectory() as work:
            if originals is None:
                originals = read_originals(a, image, ids, rows, work)
            check_thumbs(a, name, image, ids, originals, work, errors)
            check_previews(a, name, image, ids, originals, work, errors)
            check_read_error(a, name, image, ids, originals, work, errors)
    for e in errors:
        print(e)
    print(f"{len(errors)} failed" if errors else "all preview checks passed")
    return 1 if errors else 0


def read_originals(a, image, ids, rows, work):
    """Every file's bytes, checked against its manifest digest."""
    import hashlib
    out = os.path.join(work, "originals")
    os.mkdir(out)
    args = ["cat", image, "--start", "0", "--out", out]
    for p in ids:
        args += ["--node", str(ids[p])]
    run(a.fsprobe, *args)
    digest = {r["path"]: r["sha256"] for r in rows}
    originals = {}
    for p, i in ids.items():
        raw = open(os.path.join(out, str(i)), "rb").read()
        if hashlib.sha256(raw).hexdigest() == digest[p]:
            originals[p] = raw
    return originals


if __name__ == "__main__":
    sys.exit(main())
