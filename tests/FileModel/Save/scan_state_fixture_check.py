#!/usr/bin/python3
"""Saving, pausing and resuming deep scans of the fixture images with
fsprobe carve, checked against python's own reading of the files.

- corpus and mbr-nombr, scanned whole and saved: fsprobe load prints what
  --infos did, and python's reading of the data file agrees record for
  record; the index holds one entry whose every field python reads as
  fsprobe load --index prints it. A new scan of the image takes the saved
  scan (answering "UseSaveData" Yes), reads 0 chunks and prints what a
  plain fsprobe carve prints, carved files byte for byte.
- the corpus with zeros behind it, paused after 1, 2 and 3 chunks, saved
  and resumed: the chunks the pause left unscanned are the ones the resume
  reads, each chunk scanned once in all; the index's scanned share is the
  share python counts in the map; the records, folders and carved files
  are those of a plain scan (each a file at least as whole).
- an index of 8 + 2180 + 1 bytes is refused: no load, no resume, no save.

usage: scan_state_fixture_check.py FSPROBE FIXTURE_DIR WORK_DIR
Exit 0 when every check passes, 1 otherwise, 77 when the images are missing.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_state as ss  # noqa: E402

fsprobe, fixtures, work = sys.argv[1:4]
if not os.path.exists(os.path.join(fixtures, "images.tsv")):
    print("no fixture images in " + fixtures, file=sys.stderr)
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def carve(*args):
    p = ss.run([fsprobe, "carve"] + [str(a) for a in args])
    if p.returncode != 0:
        raise RuntimeError(f"fsprobe carve {' '.join(map(str, args))}: {p.stderr.strip()}")
    return p.stdout


def load(*args):
    return ss.run([fsprobe, "load"] + [str(a) for a in args], timeout=120)


def plain(image, folder):
    """A plain carve: its tables and carved files."""
    out = os.path.join(work, folder)
    return ss.tables(carve(image, "--records", "--folders", "--out", out)), ss.file_bytes(out)


def check_index(state_dir, what, count):
    path = os.path.join(state_dir, "ScanSave.idx")
    entries = ss.read_index(path)
    check(os.path.getsize(path) == 8 + ss.ENTRY * count and len(entries) == count,
          f"{what}: index of {os.path.getsize(path)} bytes, {len(entries)} entries")
    p = load("--index", state_dir)
    printed = ss.lines(p.stdout, "entry")
    check(p.returncode == 0 and printed == [ss.index_line_fields(e) for e in entries],
          f"{what}: load --index prints {printed}, python reads {entries}")
    return entries


def whole_scan(name):
    image = os.path.join(fixtures, name + ".img")
    state = os.path.join(work, name + "-state")
    tables, files = plain(image, name + "-plain")

    saved = carve(image, "--state-dir", state, "--save", "--infos", "--records", "--folders", "--out",
                  os.path.join(work, name + "-saved"))
    data = [s[0] for s in ss.lines(saved, "saved")]
    check(len(data) == 1, f"{name}: saved {data}")
    chunks = ss.lines(saved, "chunks")
    check(chunks and chunks[0][0] == chunks[0][1], f"{name}: a whole scan read {chunks}")
    check(ss.tables(saved) == tables, f"{name}: saving changed carve's tables")
    infos = ss.lines(saved, "info")
    check(len(infos) > 20, f"{name}: only {len(infos)} index records")

    info = ss.read_data_file(data[0])
    check(info["magic"] == "KKD2" and info["disk"] == image, f"{name}: header {info['magic']} {info['disk']}")
    check(set(info["map"]) == {2}, f"{name}: a whole scan's map holds {sorted(set(info['map']))}")
    python_records = [[str(t), str(res), str(lba), str(v), sha] for t, res, lba, v, sha in info["records"]]
    check(python_records == infos, f"{name}: python reads {len(python_records)} records, --infos {len(infos)}")
    loaded = load(data[0])
    check(loaded.returncode == 0 and ss.lines(loaded.stdout, "info") == infos, f"{name}: load differs from --infos")
    head = ss.lines(loaded.stdout, "header")
    check(head == [["KKD2", image, str(len(info["map"])), str(info["cursor"]), str(info["start"]), str(info["end"]),
                    str(len(infos))]], f"{name}: load header {head}")
    check(ss.lines(loaded.stdout, "map") == [["0", "0", str(len(info["map"]))]], f"{name}: load map line")
    entries = check_index(state, name, 1)
    check(entries[0]["data_path"] == data[0] and entries[0]["scanned"] == "100%" and
          entries[0]["disk_name"] == image and entries[0]["device_path"] == image,
          f"{name}: index entry {entries[0]}")

    out = os.path.join(work, name + "-resumed")
    resumed = carve(image, "--state-dir", state, "--records", "--folders", "--out", out, "--infos")
    check(ss.lines(resumed, "chunks")[0][0] == "0", f"{name}: the resume read {ss.lines(resumed, 'chunks')}")
    check(ss.lines(resumed, "resumed") == [[data[0]]], f"{name}: resumed {ss.lines(resumed, 'resumed')}")
    check([m[0] for m in ss.lines(resumed, "message")] == ["UseSaveData"],
          f"{name}: messages {ss.lines(resumed, 'message')}")
    check(ss.lines(resumed, "info") == infos, f"{name}: the resumed index differs from the saved one")
    check(ss.tables(resumed) == tables, f"{name}: the resumed scan's tables differ from a plain carve's")
    check(ss.file_bytes(out) == files, f"{name}: the resumed scan's carved files differ")


def paused_scans():
    # The corpus with zeros behind it: the reader stays close to the handler.
    image = os.path.join(work, "corpus-long.img")
    shutil.copyfile(os.path.join(fixtures, "corpus.img"), image)
    os.truncate(image, 256 << 20)
    tables, files = plain(image, "long-plain")
    in_range = (256 << 20) // 512 // ss.CHUNK
    for n in (1, 2, 3):
        state = os.path.join(work, f"pause-{n}")
        first = carve(image, "--state-dir", state, "--pause-after", n)
        data = [s[0] for s in ss.lines(first, "saved")]
        msgs = [m[0] for m in ss.lines(first, "message")]
        check(len(data) == 1 and msgs == ["SaveScanOK"], f"pause {n}: saved {data}, messages {msgs}")
        check(not ss.tables(first).strip(), f"pause {n}: a paused scan printed tables")
        if len(data) != 1:
            continue
        info = ss.read_data_file(data[0])
        scanned = info["map"].count(2)
        check(n <= scanned < in_range and set(info["map"]) <= {0, 2},
              f"pause {n}: {scanned} chunks scanned, map values {sorted(set(info['map']))}")
        entry = check_index(state, f"pause {n}", 1)[0]
        check(entry["scanned"] == f"{ss.scanned_share(info)}%", f"pause {n}: index share {entry['scanned']}, "
              f"python counts {ss.scanned_share(info)}% of the map")

        out = os.path.join(work, f"pause-{n}-out")
        resumed = carve(image, "--resume", data[0], "--records", "--folders", "--out", out)
        chunks = ss.lines(resumed, "chunks")[0]
        check(int(chunks[0]) + scanned == in_range == int(chunks[1]),
              f"pause {n}: {scanned} chunks before the pause, {chunks[0]} after, {in_range} in the range")
        check(ss.lines(resumed, "resumed") == [[data[0]]] and not ss.lines(resumed, "message"),
              f"pause {n}: resumed {ss.lines(resumed, 'resumed')} {ss.lines(resumed, 'message')}")
        check(ss.tables(resumed).split("\n\n")[:2] == tables.split("\n\n")[:2],
              f"pause {n}: records or folders differ from a plain carve's")
        got = ss.file_bytes(out)
        short = [name for name, b in files.items() if not got.get(name, b"").startswith(b)]
        check(not short, f"pause {n}: carved files not at least as whole: {short}")


def broken_index():
    image = os.path.join(fixtures, "corpus.img")
    state = os.path.join(work, "corpus-state")  # saved by whole_scan
    idx = os.path.join(state, "ScanSave.idx")
    if not os.path.exists(idx):
        check(False, "broken index: no index to break")
        return
    with open(idx, "ab") as f:
        f.write(b"\0")
    before = sorted(os.listdir(state))
    check(load("--index", state).returncode != 0, "broken index: load --index took 8 + 2180 + 1 bytes")
    out = carve(image, "--state-dir", state, "--save")
    check(ss.lines(out, "chunks")[0][0] != "0" and not ss.lines(out, "resumed"),
          f"broken index: a scan resumed from it: {ss.lines(out, 'chunks')}")
    msgs = [m[0] for m in ss.lines(out, "message")]
    check(msgs == ["IfSaveScanData", "SaveScanDataFailed"] and not ss.lines(out, "saved"),
          f"broken index: the save gave {msgs}")
    check(sorted(os.listdir(state)) == before and os.path.getsize(idx) == 8 + ss.ENTRY + 1,
          "broken index: the failed save left files or changed the index")


for step in (lambda: whole_scan("corpus"), lambda: whole_scan("mbr-nombr"), paused_scans, broken_index):
    try:
        step()
    except Exception as e:  # one failed run must not hide the other checks
        check(False, f"{e.__class__.__name__}: {e}")
if not failures:
    shutil.rmtree(work, ignore_errors=True)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
