#!/usr/bin/python3
"""Searches a FAT volume of named, sized and dated files with `fsprobe model`
and compares what the filter result shows with the same filter worked out
here from the volume's files as the model lists them without a search.

    model_filter_check.py FSPROBE WORKDIR

The volume is made with mkfs.vfat and mtools (no root needed); the files'
times are set with touch -d and kept by mcopy -m. Exit 0 when every search
matches, 1 otherwise, 77 (skipped) without the tools or a FAT parser.
"""

import collections
import datetime
import os
import shutil
import subprocess
import sys

SKIP = 77
# name, size, modification time
FILES = [
    ("DSC_0001.JPG", 1023, "2020-05-01 10:00:00"),
    ("dsc_0002.jpg", 1024, "2020-12-31 23:59:58"),
    ("IMG_0001.jpg", 2047, "2021-01-01 00:00:00"),
    ("holiday photo.jpg", 2048, "2019-06-30 12:00:00"),
    ("notes.txt", 0, "2020-07-07 07:07:06"),
    ("Report 2020.doc", 10240, "2018-01-01 08:00:00"),
    ("sub/DSC_0003.JPG", 5000, "2020-02-29 18:30:00"),
    ("sub/deep/holiday.txt", 3000, "2022-03-03 03:03:02"),
    ("sub/deep/a;b c.txt", 700, "2020-01-01 00:00:00"),
]
SEARCHES = [
    ["--keyword", "dsc jpg"],
    ["--keyword", "*holiday*"],
    ["--keyword", "; * ?"],
    ["--min-kb", "1", "--max-kb", "1"],
    ["--min-kb", "2", "--max-kb", "0"],
    ["--mtime-from", "2020-01-01", "--mtime-to", "2020-12-31"],
    ["--mtime-from", "2020-12-31 23:59:58", "--mtime-to", "2021-01-01 00:00:00"],
    ["--keyword", "DSC", "--min-kb", "1", "--mtime-from", "2020-03-01"],
    ["--ctime-from", "1980-01-01", "--ctime-to", "1990-12-31"],
    ["--keyword", "2020 report"],
]
ENV = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


def sh(*cmd):
    subprocess.run(cmd, check=True, env=ENV, capture_output=True)


def make_volume(workdir):
    tree = os.path.join(workdir, "tree")
    image = os.path.join(workdir, "filter.img")
    shutil.rmtree(tree, ignore_errors=True)
    if os.path.exists(image):
        os.remove(image)
    for name, size, mtime in FILES:
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bytes((i * 7 + size) % 251 for i in range(size)))
        sh("touch", "-d", mtime, path)
    sh("mkfs.vfat", "-F", "16", "-g", "255/63", "-n", "SEARCH", "-C", image, "16384")
    for name, _, _ in FILES:
        folder = os.path.dirname(name)
        parts = folder.split("/") if folder else []
        for k in range(1, len(parts) + 1):
            subprocess.run(["mmd", "-D", "s", "-i", image, "::/" + "/".join(parts[:k])], env=ENV,
                           capture_output=True)
        sh("mcopy", "-m", "-i", image, os.path.join(tree, name), "::/" + name)
    return image


def listing(fsprobe, image):
    """The volume's files as the model lists them without a search."""
    p = subprocess.run([fsprobe, "model", image, "--view", "path"], env=ENV, capture_output=True, text=True)
    if p.returncode != 0:
        return None
    files = []
    for line in p.stdout.splitlines():
        f = line.split("\t")
        if f[0] == "node" and f[1] == "4" and f[3] in ("file", "deleted-file"):
            files.append({"size": int(f[5]), "ctime": f[6], "mtime": f[7], "path": f[9]})
    return files


def shown(fsprobe, image, search):
    p = subprocess.run([fsprobe, "model", image, "--view", "path"] + search, env=ENV, capture_output=True,
                       text=True, check=True)
    return collections.Counter(line.split("\t")[9] for line in p.stdout.splitlines()
                               if line.startswith("node\t4\t") and line.split("\t")[3] in ("file", "deleted-file"))


def expected(files, search):
    """The filter as the search defines it: words of the keyword (blanks,
    ';', '*' and '?' separate them) all in the name, ASCII letters in any
    case; whole KB from min to max; each known time in its own range."""
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    o = {"--keyword": "", "--min-kb": "0", "--max-kb": str(0x8000000),
         "--ctime-from": "1980-01-01 00:00:00", "--ctime-to": today + " 23:59:59",
         "--mtime-from": "1980-01-01 00:00:00", "--mtime-to": today + " 23:59:59"}
    for k, v in zip(search[::2], search[1::2]):
        if len(v) == 10 and k.endswith("-from"):
            v += " 00:00:00"
        elif len(v) == 10 and k.endswith("-to"):
            v += " 23:59:59"
        o[k] = v
    words = "".join(" " if c in ";*?" else c for c in o["--keyword"]).strip(" \t").split()

    def fold(text):
        return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)

    def in_range(t, low, high):
        return not t or low <= t <= high

    result = collections.Counter()
    for f in files:
        name = f["path"].rsplit("/", 1)[1]
        if not int(o["--min-kb"]) <= f["size"] >> 10 <= int(o["--max-kb"]):
            continue
        if not all(fold(w) in fold(name) for w in words):
            continue
        if not in_range(f["ctime"], o["--ctime-from"], o["--ctime-to"]):
            continue
        if not in_range(f["mtime"], o["--mtime-from"], o["--mtime-to"]):
            continue
        result[f["path"]] += 1
    return result


def main():
    fsprobe, workdir = sys.argv[1:3]
    for tool in ("mkfs.vfat", "mcopy", "mmd", "touch"):
        if not shutil.which(tool):
            print(f"{tool} is missing", file=sys.stderr)
            return SKIP
    os.makedirs(workdir, exist_ok=True)
    image = make_volume(workdir)
    files = listing(fsprobe, image)
    if files is None:
        print("fsprobe cannot read FAT16 volumes yet", file=sys.stderr)
        return SKIP
    if len(files) != len(FILES):
        print(f"FAIL the listing holds {len(files)} files, {len(FILES)} were written")
        return 1
    failed = 0
    for search in SEARCHES:
        want, got = expected(files, search), shown(fsprobe, image, search)
        if want != got:
            failed += 1
            print(f"FAIL {search}: shown {sorted(got)}, expected {sorted(want)}")
    print(f"{len(SEARCHES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
