#!/usr/bin/env python3
"""fsprobe recover on cards used twice, where deleted photos of the older generation and newer
photos, some deleted too, claim the same clusters: a file is written whole only with its own
bytes, a newer photo written byte-exact is not named, and a deleted photo no newer one wrote
over is whole and byte-exact. Each card is made as a camera's is, by the tools' defaults:

- FAT32 (mkfs.vfat, 2 KiB clusters, mtools with a set clock): 120 photos, JPEG and PNG of 1 to 8
  clusters, copied into DCIM/100CARD; every other one deleted; four seconds later 60 more copied
  into DCIM/101CARD, from the lowest free cluster on (the FSInfo hint reset, as a camera fills
  the first holes), so that they fall into the holes, some in pieces; every other one deleted;
- exFAT (mkfs.exfat, exfat-fuse under a set clock): the same two generations;
- exFAT (mkfs.exfat, exfat-fuse): SUB holds LIVE.TXT, GONE.TXT, PHOTO.JPG and INTACT.JPG;
  GONE.TXT deleted and its slot made the folder's end, as a system that cuts a folder short
  writes it, so that the sets of PHOTO.JPG and INTACT.JPG lie past the end; their clusters
  called free by the bitmap, and PHOTO.JPG's third cluster written over with another file's
  text. PHOTO.JPG is not whole; INTACT.JPG and LIVE.TXT are whole and byte-exact.

Usage: generations_check.py --fsprobe FSPROBE.
Exit 77 without the tools, root, loop devices or /dev/fuse."""
import argparse, concurrent.futures, os, shutil, struct, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "support")]
import fixture_checks  # noqa: E402
from cluster_claims_check import (EPOCH, SECTOR, check, exfat_bitmap_lba, failures, listing, mtools, patch,  # noqa: E402
                                  photo, read_at, run, set_next_free)

FIRST, SECOND = 120, 60
FOLDERS = ("DCIM/100CARD", "DCIM/101CARD")


def make_photos(work):
    """FIRST + SECOND photos, about one PNG in three, the JPEGs of 1 to 8 clusters of 2 KiB and
    the PNGs of 1 to 4 (a noisy PNG is large): name -> bytes, in the order a camera takes them."""
    def one(i):
        png = i % 3 == 1
        clusters = i % (4 if png else 8) + 1
        # Bytes per pixel of plasma:fractal, as convert writes it.
        pixels = (clusters * 2048 - 1024) / 5.5 if png else (clusters * 2048 - 1500) / 0.65
        width = int((pixels * 4 / 3) ** 0.5) + i % 5
        name = f"IMG_{i + 1:04d}.{'PNG' if png else 'JPG'}"
        return name, photo(work, name, f"{width}x{max(8, int(pixels / width))}", i + 1)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return dict(pool.map(one, range(FIRST + SECOND)))


def generations(files):
    """(folder, names written, names then deleted) of each generation."""
    names = list(files)
    return [(FOLDERS[0], names[:FIRST], names[1:FIRST:2]), (FOLDERS[1], names[FIRST:], names[FIRST + 1::2])]


def fat32_card(work, files):
    image = os.path.join(work, "card-fat32.img")
    # FAT32 of 2 KiB clusters holds 65,525 clusters at least: a sparse 160 MiB.
    with open(image, "wb") as f:
        f.truncate(160 << 20)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "4", "-n", "CARD", image], check=True, capture_output=True)
    mtools("mmd", "-i", image, "::DCIM", *("::" + d for d in FOLDERS), at=EPOCH)
    for g, (folder, written, deleted) in enumerate(generations(files)):
        set_next_free(image, 2)
        mtools("mcopy", "-i", image, *(os.path.join(work, n) for n in written), "::" + folder, at=EPOCH + 4 * g)
        mtools("mdel", "-i", image, *(f"::{folder}/{n}" for n in deleted))
    return image


def exfat_card(work, files):
    image = os.path.join(work, "card-exfat.img")
    clock = os.path.join(work, "clock")

    def set_clock(at):
        def step():
            with open(clock, "w") as f:
                f.write(time.strftime("%Y-%m-%d %H:%M:%S\n", time.gmtime(at)))
        return step

    set_clock(EPOCH)()
    steps = [("DCIM", None)] + [(d, None) for d in FOLDERS]
    for g, (folder, written, deleted) in enumerate(generations(files)):
        steps += [set_clock(EPOCH + 4 * g)] + [(f"{folder}/{n}", files[n]) for n in written]
        steps += [(f"{folder}/{n}", fixture_checks.REMOVE) for n in deleted]
    fixture_checks.exfat_volume(work, image, 32 << 20, steps, clock=clock)
    return image


def recover(fsprobe, image, work):
    """`recover` of the volume: the run, the files written (name -> bytes) and the names it calls
    not whole."""
    out = tempfile.mkdtemp(dir=work)
    r = run(fsprobe, "recover", image, "--out", out)
    named = {line.rsplit(" is not whole", 1)[0].rsplit("/", 1)[-1] for line in r.stderr.splitlines()
             if line.endswith(" is not whole")}
    return r, fixture_checks.files_below(out), named


def check_card(a, work, what, image, files):
    """Recovers the card and holds each file written against the photo it was, by its folder and
    name (a deleted FAT entry's first letter is gone: "!" stands for it). A deleted photo no newer
    one wrote over lies in order at its start: it must be whole and byte-exact, as every live one."""
    nodes, r = listing(a.fsprobe, image)
    gen = {}  # listed path -> (generation, original name, deleted)
    for g, (folder, written, deleted) in enumerate(generations(files)):
        tails = {n[1:]: n for n in written}
        for path, (_, kind, _) in nodes.items():
            head, _, name = path.rpartition("/")
            if head == "/" + folder and kind in ("file", "deleted-file"):
                original = name if name in files else tails.get(name[1:])
                if original:
                    gen[path] = (g, original, kind == "deleted-file")
    deleted = [n for _, _, d in generations(files) for n in d]
    if not check(len(gen) == len(files) and sum(d for _, _, d in gen.values()) == len(deleted),
                 f"{what}: {len(gen)} of {len(files)} photos listed, "
                 f"{sum(d for _, _, d in gen.values())} of {len(deleted)} deleted: {r.stderr.strip()}"):
        return
    r, got, named = recover(a.fsprobe, image, work)
    counts = dict.fromkeys(("old deleted", "old overwritten", "old named", "old whole", "new deleted", "new intact",
                            "new named", "new whole", "(a) whole, not its bytes", "(b) byte-exact, named",
                            "(c) in place, not whole"), 0)
    for path, (g, original, is_deleted) in sorted(gen.items()):
        own, name = files[original], path.rsplit("/", 1)[-1]
        written, is_named = got.get(name), name in named
        whole, exact = written is not None and not is_named, written == own
        # No newer photo wrote over it: its bytes lie in order from its start.
        intact = not is_deleted or read_at(image, nodes[path][2] * SECTOR, len(own)) == own
        if is_deleted:
            tag = "old" if g == 0 else "new"
            counts[tag + " deleted"] += 1
            counts[tag + " named"] += is_named
            counts[tag + " whole"] += whole and exact
            if g == 0:
                counts["old overwritten"] += not intact
            else:
                counts["new intact"] += intact
        wrong = [rule for rule, broken in (("(a) whole, not its bytes", whole and not exact),
                                           ("(b) byte-exact, named", g == 1 and is_named and exact),
                                           ("(c) in place, not whole", intact and not (whole and exact))) if broken]
        for rule in wrong:
            counts[rule] += 1
        check(not wrong, f"{what}: {path} ({original}, {len(own)} bytes at LBA {nodes[path][2]}"
                         f"{', in place' if intact else ''}): {'; '.join(wrong)}: written "
                         f"{'not at all' if written is None else 'byte-exact' if exact else 'with other bytes'}"
                         f"{', named not whole' if is_named else ''}")
    print(f"{what}: recover exit {r.returncode}; " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    check(counts["old overwritten"] > 0, f"{what}: no newer photo wrote over an older one: the card tests nothing")
    check(r.returncode == (1 if named else 0), f"{what}: recover exit {r.returncode} with {len(named)} named")


def generations_cases(a, work):
    files = make_photos(work)
    for what, make in (("FAT32", fat32_card), ("exFAT", exfat_card)):
        check_card(a, work, what, make(work, files), files)


def folder_entry(image, folder_lba, name):
    """Byte offset of the file entry (0x85, or 0x05 deleted) of `name` in a folder's first cluster."""
    spc = 1 << read_at(image, 0, SECTOR)[0x6D]
    start = folder_lba * SECTOR
    entries = read_at(image, start, spc * SECTOR)
    at = entries.find(b"\x00" + name.encode("utf-16-le"))
    while at >= 0 and (at - 1) % 32:
        at = entries.find(b"\x00" + name.encode("utf-16-le"), at + 1)
    if at < 65 or entries[at - 1] & 0x7F != 0x41 or entries[at - 65] & 0x7F != 0x05:
        raise RuntimeError(f"no entry set of {name} in the folder at LBA {folder_lba}")
    return start + at - 65


def stale_set_case(a, work):
    """SUB's entry sets past its end entry, their clusters free by the bitmap: deleted files, each
    whole only where its bytes are its own."""
    image = os.path.join(work, "stale.img")
    live, gone = (fixture_checks.content(n, 3000) for n in ("LIVE.TXT", "GONE.TXT"))
    photos = {"PHOTO.JPG": photo(work, "PHOTO.JPG", "160x120", 21),
              "INTACT.JPG": photo(work, "INTACT.JPG", "150x110", 22)}
    steps = [("SUB", None), ("SUB/LIVE.TXT", live), ("SUB/GONE.TXT", gone)]
    steps += [("SUB/" + n, d) for n, d in photos.items()]
    fixture_checks.exfat_volume(work, image, 8 << 20, steps + [("SUB/GONE.TXT", fixture_checks.REMOVE)])
    nodes, r = listing(a.fsprobe, image)
    boot = read_at(image, 0, SECTOR)
    heap, spc = struct.unpack_from("<I", boot, 0x58)[0], 1 << boot[0x6D]
    sub = nodes.get("/SUB", (0, "", 0))[2]
    # The end entry as a system writes it: GONE.TXT's set zeroed.
    gone_at = folder_entry(image, sub, "GONE.TXT")
    edits = [(gone_at, bytes(32 * (read_at(image, gone_at + 1, 1)[0] + 1)))]
    bitmap = exfat_bitmap_lba(image) * SECTOR
    bits = {}
    for name, data in photos.items():
        entry = folder_entry(image, sub, name)
        first = struct.unpack_from("<I", read_at(image, entry + 32 + 20, 4))[0]
        clusters = -(-len(data) // (spc * SECTOR))
        if not check(clusters >= 3 and read_at(image, (heap + (first - 2) * spc) * SECTOR, len(data)) == data,
                     f"stale set: {name} is not written in order at its first cluster {first}"):
            return
        for c in range(first - 2, first - 2 + clusters):
            at = bitmap + c // 8
            bits[at] = bits.get(at, read_at(image, at, 1)[0]) & ~(1 << c % 8)
        if name == "PHOTO.JPG":
            edits.append(((heap + first * spc) * SECTOR, (b"another file's text\n" * 400)[:spc * SECTOR]))
    patch(image, edits + [(at, bytes([v])) for at, v in bits.items()])
    nodes, r = listing(a.fsprobe, image)
    kinds = {p: nodes.get("/SUB/" + p, (0, "not listed"))[1] for p in ("LIVE.TXT", *photos)}
    check(kinds == {"LIVE.TXT": "file", "PHOTO.JPG": "deleted-file", "INTACT.JPG": "deleted-file"},
          f"stale set: listed as {kinds}: {r.stderr.strip()}")
    r, got, named = recover(a.fsprobe, image, work)
    check(r.returncode == 1 and named == {"PHOTO.JPG"} and "PHOTO.JPG" in got,
          f"stale set: recover exit {r.returncode}, names {sorted(named)} not whole, not PHOTO.JPG")
    for name, data in (("INTACT.JPG", photos["INTACT.JPG"]), ("LIVE.TXT", live)):
        check(got.get(name) == data, f"stale set: {name} is not byte-exact")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    a = ap.parse_args()
    skip = fixture_checks.missing_tools(("mkfs.exfat", "mount.exfat-fuse", "losetup", "mkfs.vfat", "mcopy",
                                         "convert"), fuse=True)
    if skip or not os.path.exists(fixture_checks.FAKETIME_LIB):
        print(f"generations_check: {skip or 'libfaketime is missing'}", file=sys.stderr)
        return 77
    work = tempfile.mkdtemp(prefix="generations-")
    try:
        fixture_checks.run_steps([generations_cases, stale_set_case], check, a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return fixture_checks.report(failures)


if __name__ == "__main__":
    sys.exit(main())
