#!/usr/bin/python3
"""The card of exfat-lost.sh with its boot regions and FAT wiped, carved by
fsprobe (the far copy through --range): one found-exFAT record (type 16)
whose heap start carries past LBA 2^32, holding every photo of the
manifest and every folder by name. With --files --out each photo comes back
under its path with the manifest's bytes, and the record's spc column gives
the card's clusters (4 KiB, and 128 KiB for the card made with them). Two
cards of different cluster sizes in one image, with other photos or the
same ones, give one record each, every photo from its own card; so do cards
whose folders span several clusters (alone, two of them in one image, and
a 4 KiB card whose folders are as long as those of the 32 KiB card beside
it), at their own cluster size. A card with
a removed folder whose root entry was reused and a folder grown in pieces
shows every file once (see check_reuse); so does a card of 512-byte
clusters whose folders lie in pieces (see check_clips). A card with a
recycle bin shows its entries at their former paths (see check_recycle). Skips (77) without
the images."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

FAR_LBA = (1 << 32) + 2048


def carve(fsprobe, image, extra):
    out = subprocess.run([fsprobe, "carve", image, "--records", "--folders", "--files"] + extra,
                         capture_output=True, text=True, timeout=900, check=True).stdout
    records, folders, files = [], [], []
    for line in out.splitlines():
        cols = line.split("\t")
        if cols[0] == "folder" and cols[1] != "fs":
            folders.append(cols)
        elif cols[0] == "file" and cols[1] != "fs":
            files.append(cols)
        elif len(cols) >= 6 and cols[0].isdigit():
            records.append(cols)
    return records, folders, files


def carve_card(fsprobe, image, name, spc):
    """Carves a card that must come back as one found-exFAT record at 0 of
    `spc`: (its files, its parsed folder, its record, the output folder to
    remove), or a failure text and None for the rest."""
    out_dir = tempfile.mkdtemp(prefix="lost-exfat-")
    records, _, files = carve(fsprobe, image, ["--out", out_dir])
    found = [r for r in records if r[0] == "16"]
    if len(found) != 1 or found[0][1] != "0" or found[0][6] != str(spc):
        shutil.rmtree(out_dir, ignore_errors=True)
        return f"{name}: want one found-exFAT record at 0 of spc {spc}: {records}", None, None, None
    return [f for f in files if f[1] == "16"], os.path.join(out_dir, "parsed", f"16-0-{found[0][3]}"), found[0], out_dir


def check_reuse(fsprobe, image, rows):
    """The card whose "Old trip" was removed and its root entry reused, and
    whose "Grown" folder lies in two pieces: every file once in the one
    record, live ones at their paths (Grown's later ones may sit in the lost
    folder of its second cluster), the removed folder's as one lost folder
    "DirNNNNNNNN" with its sub-folder, all with the manifest's bytes."""
    failures = []
    files, parsed, record, out_dir = carve_card(fsprobe, image, "exfat-lost-reuse", 8)
    if record is None:
        return [files]
    by_name = {}
    for f in files:
        by_name.setdefault(f[7].split("/")[-1], []).append(f[7])
    lost_of_trip = set()
    for path, size, sha, state in rows:
        if path.endswith("/"):
            continue
        got = by_name.get(path.split("/")[-1], [])
        if len(got) != 1:
            failures.append(f"exfat-lost-reuse: {path} shown {len(got)} times: {got}")
            continue
        top, _, rest = got[0].partition("/")
        if path.startswith("Old trip/"):
            ok = top.startswith("Dir") and rest == path[len("Old trip/"):]
            lost_of_trip.add(top)
        elif path.startswith("Grown/"):
            ok = got[0] == path or (top.startswith("Dir") and rest == path[len("Grown/"):])
        else:
            ok = got[0] == path
        if not ok:
            failures.append(f"exfat-lost-reuse: {path} shown as {got[0]}")
        elif hashlib.sha256(open(os.path.join(parsed, got[0]), "rb").read()).hexdigest() != sha:
            failures.append(f"exfat-lost-reuse: {got[0]} differs from the manifest's {path}")
    if len(lost_of_trip) != 1:
        failures.append(f"exfat-lost-reuse: the removed folder's files in {sorted(lost_of_trip)}, "
                        "want one lost folder")
    shutil.rmtree(out_dir, ignore_errors=True)
    print(f"exfat-lost-reuse: {record[4]} files, the removed folder as {sorted(lost_of_trip)}")
    return failures


def check_clips(fsprobe, image, rows):
    """The card of 512-byte clusters whose clip folders' parents lie in
    pieces: one record of spc 1 showing every file once with its bytes, in
    a folder of its own name where the folder's entry set lies in one piece
    of its parent (named 1), else in a lost folder "DirNNNNNNNN"."""
    failures = []
    files, parsed, record, out_dir = carve_card(fsprobe, image, "exfat-lost-clips", 1)
    if record is None:
        return [files]
    by_name = {}
    for f in files:
        by_name.setdefault(f[7].split("/")[-1], []).append(f[7])
    lost = 0
    for path, size, sha, named in rows:
        if path.endswith("/"):
            continue
        got = by_name.get(path.split("/")[-1], [])
        if len(got) != 1:
            failures.append(f"exfat-lost-clips: {path} shown {len(got)} times: {got}")
            continue
        want = path.split("/")[-2:]
        shown = got[0].split("/")[-2:]
        if named == "1" and len(want) == 2:
            ok = shown == want
        else:
            ok = shown[-1] == want[-1] and (len(want) == 1 or shown[0] == want[0] or shown[0].startswith("Dir"))
        lost += shown[0].startswith("Dir") and len(want) == 2 and shown[0] != want[0]
        if not ok:
            failures.append(f"exfat-lost-clips: {path} shown as {got[0]}")
        elif hashlib.sha256(open(os.path.join(parsed, got[0]), "rb").read()).hexdigest() != sha:
            failures.append(f"exfat-lost-clips: {got[0]} differs from the manifest's {path}")
    shutil.rmtree(out_dir, ignore_errors=True)
    print(f"exfat-lost-clips: {record[4]} files, {lost} of them in lost folders")
    return failures


def check_recycle(fsprobe, image, rows):
    """The card with a recycle bin: one record of spc 8 in which the bin
    takes the recycle-bin text for its name and every entry of it comes
    back with the manifest's bytes, the moved ones ($R...) also at their
    former paths (read from their $I... companions), inside the bin and
    from the root."""
    failures = []
    files, parsed, record, out_dir = carve_card(fsprobe, image, "exfat-lost-recycle", 8)
    if record is None:
        return [files]
    shown = {f[7] for f in files}
    bins = {p.split("/")[0] for p in shown if "/S-1-5-21-" in p}
    if len(bins) != 1 or "$RECYCLE.BIN" in bins:
        failures.append(f"exfat-lost-recycle: the recycle bin shown as {sorted(bins)}, want it renamed")
    bin_name = next(iter(bins), "$RECYCLE.BIN")

    def same(path, sha):
        if path not in shown:
            return f"{path} not shown"
        if hashlib.sha256(open(os.path.join(parsed, path), "rb").read()).hexdigest() != sha:
            return f"{path} differs from the manifest"
        return None

    restored = 0
    for path, size, sha, former in rows:
        if path.endswith("/"):
            continue
        wanted = [path.replace("$RECYCLE.BIN", bin_name, 1) if path.startswith("$RECYCLE.BIN/") else path]
        if former:
            wanted += [f"{bin_name}/{former}", former]
            restored += 1
        failures += [f"exfat-lost-recycle: {e}" for e in (same(p, sha) for p in wanted) if e]
    if restored == 0:
        failures.append("exfat-lost-recycle: the manifest names no recycled file")
    shutil.rmtree(out_dir, ignore_errors=True)
    print(f"exfat-lost-recycle: {record[4]} files, {restored} recycled ones at their former paths "
          f"under {bin_name!r} and the root")
    return failures


def parsed_folder(records, index):
    """fsprobe's output folder of records[index]: FS-START-PICK, with -2, -3
    ... for later records of the same key."""
    key = lambda r: (r[0], r[1], r[3])
    same = sum(1 for r in records[:index] if key(r) == key(records[index]))
    r = records[index]
    return f"{r[0]}-{r[1]}-{r[3]}" + (f"-{same + 1}" if same else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    # name, carve options, the records' start LBA, the card's spc (the
    # manifest's spc column names it where an image holds two cards)
    cases = [("exfat-lost-4k", [], 0, 8),
             ("exfat-lost-far", ["--range", f"{FAR_LBA}:{48 * 2048}"], 1 << 32, 8),
             ("exfat-lost-128k", [], 0, 256),
             ("exfat-lost-two", [], 0, None),
             ("exfat-lost-twin", [], 0, None),
             ("exfat-lost-sizes-4k", [], 0, 8),
             ("exfat-lost-sizes-32k", [], 0, 64),
             ("exfat-lost-sizes-128k", [], 0, 256),
             ("exfat-lost-sizes-two", [], 0, None),
             ("exfat-lost-sizes-same", [], 0, None)]
    failures, checked = [], 0
    for name, extra, start, spc in cases:
        image = os.path.join(args.fixtures, name + ".img")
        manifest = os.path.join(args.fixtures, name + ".manifest.tsv")
        if not (os.path.exists(image) and os.path.exists(manifest)):
            continue
        checked += 1
        with open(manifest, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        cards = {}
        for r in rows:
            cards.setdefault(int(r[3]) if spc is None else spc, []).append(r)
        folders_wanted = {r[0].rstrip("/").split("/")[-1] for r in rows if r[0].endswith("/")}
        out_dir = tempfile.mkdtemp(prefix="lost-exfat-")
        records, folders, _ = carve(args.fsprobe, image, extra + ["--out", out_dir])
        found = [i for i, r in enumerate(records) if r[0] == "16"]
        if len(found) != len(cards):
            failures.append(f"{name}: want {len(cards)} found-exFAT records, one per card: {records}")
        for card_spc, card_rows in sorted(cards.items()):
            mine = [i for i in found if int(records[i][6]) == card_spc]
            if len(mine) != 1 or int(records[mine[0]][1]) != start:
                failures.append(f"{name}: want one found-exFAT record of spc {card_spc} starting at {start}: "
                                f"{[records[i] for i in found]}")
                continue
            rec = records[mine[0]]
            files_wanted = [r for r in card_rows if not r[0].endswith("/")]
            if int(rec[4]) != len(files_wanted):
                failures.append(f"{name}: {rec[4]} files in the spc {card_spc} record, the card held "
                                f"{len(files_wanted)}")
            parsed = os.path.join(out_dir, "parsed", parsed_folder(records, mine[0]))
            for r in files_wanted:
                got = os.path.join(parsed, r[0])
                if not os.path.isfile(got):
                    failures.append(f"{name}: {r[0]} (spc {card_spc}) not written")
                elif hashlib.sha256(open(got, "rb").read()).hexdigest() != r[2]:
                    failures.append(f"{name}: {r[0]} (spc {card_spc}) differs from the manifest")
            print(f"{name}: spc {card_spc} record at {rec[1]}, {rec[4]} files")
        shutil.rmtree(out_dir, ignore_errors=True)
        shown = {f[7] for f in folders if f[1] == "16"}
        missing = sorted(folders_wanted - shown)
        if missing:
            failures.append(f"{name}: folders missing: {missing}")
        lost = sorted(n for n in shown if n.startswith("Dir"))
        if lost:
            failures.append(f"{name}: folders reached by the root's walk became lost folders too: {lost}")
    for name, check in (("exfat-lost-reuse", check_reuse), ("exfat-lost-recycle", check_recycle),
                        ("exfat-lost-clips", check_clips)):
        image = os.path.join(args.fixtures, name + ".img")
        manifest = os.path.join(args.fixtures, name + ".manifest.tsv")
        if os.path.exists(image) and os.path.exists(manifest):
            checked += 1
            with open(manifest, encoding="utf-8") as f:
                failures += check(args.fsprobe, image, [l.rstrip("\n").split("\t") for l in f][1:])
    if not checked:
        print("no exfat-lost images: skipped")
        return 77
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
