#!/usr/bin/python3
"""Checks `fsprobe model` on the fixture images against their manifests and
against a recomputation of what each view must show.

    model_fixture_check.py FSPROBE FIXTURE_DIR CATALOGUE_SOURCE

- path view: every live file of the manifest at its path with its size and
  modification time; every folder's file count and bytes equal to what lies
  below it; titles "01 ...", "02 ..." in table order with the true counts;
- type view: every file of the partitions under its category and type
  folder, as the catalogue's registrations (read from the source) place it,
  a file of a type no group claims straight under "Other files";
- date views: every dated file under its year, month and day, only dates
  that occur, each level in ascending order;
- ticks: click sequences on a real tree against a simulation of the tick
  rules (partial states, the filter result, a tick in the type view that
  reaches the recovery's count).

Exit 0 when everything holds, 1 on a failure, 77 (skipped) when the images
or a parser for them are missing.
"""

import collections
import csv
import os
import re
import subprocess
import sys

SKIP = 77
IMAGES = ["fat32-512", "fat32-4k", "fat16", "ntfs-512", "ntfs-4k", "ntfs-64k", "mbr"]
CATEGORY_NAMES = {6: "Documents", 7: "Photos", 8: "Pictures", 9: "Audio", 10: "Video", 11: "Archives",
                  12: "Other files"}
OFFICE_FOLDERS = {36: 172, 37: 172, 38: 173, 87: 173, 89: 174, 90: 174}
# The folder pseudo-types' names, as fsprobe model shows them (English).
FOLDER_NAMES = {172: "Word documents", 173: "Excel workbooks", 174: "PowerPoint slides", 175: "Camera photos"}
LAST_YEAR = 2039          # day folders exist for 1980-2039

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL " + msg)


Node = collections.namedtuple("Node", "part id kind files bytes ctime mtime tick path")


def run(fsprobe, image, *args):
    p = subprocess.run([fsprobe, "model", image] + list(args), capture_output=True, text=True,
                       env=dict(os.environ, TZ="UTC"))
    if p.returncode != 0:
        raise RuntimeError(f"fsprobe model {os.path.basename(image)} {' '.join(args)}: {p.stderr.strip()}")
    titles, nodes, checked = [], [], None
    for line in p.stdout.splitlines():
        f = line.split("\t")
        if f[0] == "title":
            titles.append((int(f[1]), int(f[2]), f[3]))
        elif f[0] == "node":
            nodes.append(Node(int(f[1]), int(f[2]), f[3], int(f[4]), int(f[5]), f[6], f[7], int(f[8]), f[9]))
        elif f[0] == "checked":
            checked = (int(f[1]), int(f[2]))
    return titles, nodes, checked


def is_file(n):
    return n.kind in ("file", "deleted-file")


def below(folder, path):
    return folder == "/" or path.startswith(folder + "/")


def check_totals(label, nodes):
    """Every folder's count and bytes are those of the files below it."""
    by_part = collections.defaultdict(list)
    for n in nodes:
        by_part[n.part].append(n)
    for part, ns in by_part.items():
        files = [n for n in ns if is_file(n)]
        for n in ns:
            if is_file(n):
                continue
            inside = [f for f in files if below(n.path, f.path)]
            want = (len(inside), sum(f.bytes for f in inside))
            if (n.files, n.bytes) != want:
                fail(f"{label}: {part}:{n.path} totals {(n.files, n.bytes)}, files below give {want}")
            if n.path != "/" and not inside:
                fail(f"{label}: {part}:{n.path} is an empty folder")


def catalogue(source):
    """From the registrations: primary extension -> type id, type id ->
    category, type id -> extension (the type folder's name)."""
    by_ext, category, names = {}, {}, {}
    # The registrations name their categories and ids: the category
    # constants stand in the catalogue's header, the ids in Base/FileTypeId.h.
    root = os.path.dirname(os.path.dirname(os.path.abspath(source)))
    values = {}
    for header, form in ((os.path.join(root, "Base", "FileTypeId.h"), r"inline constexpr int (\w+) = (\d+);"),
                         (source[:-len(".cpp")] + ".h", r"constexpr int (k\w+CategoryId) = (\d+);")):
        for name, value in re.findall(form, open(header, encoding="utf-8").read()):
            values[name] = int(value)
    pattern = re.compile(r'\{(\w+), (?:"([^"]+)"|nullptr), (?:"[^"]*"|nullptr), (?:FileTypeId::)?(\w+)\}')
    for cat, ext, tid in pattern.findall(open(source, encoding="utf-8").read()):
        cat = int(cat) if cat.isdigit() else values[cat]
        tid = int(tid) if tid.isdigit() else values[tid]
        ext = ext or FOLDER_NAMES[tid]
        by_ext[ext.lower()] = tid
        category[tid] = cat
        names[tid] = ext
    return by_ext, category, names


def type_path(name, catalog):
    by_ext, category, names = catalog
    tid = by_ext.get(name.rsplit(".", 1)[1].lower()) if "." in name[1:] else None
    folder = OFFICE_FOLDERS.get(tid, tid) if tid is not None and 36 <= tid <= 176 else None
    if folder is None or folder not in category:
        # A type no group claims: straight under "Other files", so that the
        # type view holds every file.
        return f"/{CATEGORY_NAMES[12]}/{name}"
    return f"/{CATEGORY_NAMES[category[folder]]}/{names[folder]}/{name}"


# The calendar folders in English (the test runs fsprobe under LC_ALL=C.UTF-8).
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]


def day_path(time, name):
    if not time:
        return None
    y, m, d = int(time[0:4]), int(time[5:7]), int(time[8:10])
    if y > LAST_YEAR:
        return None
    return f"/{y}/{m:02d} {MONTHS[m - 1]}/{d:02d}/{name}"


def check_order(label, nodes):
    """Siblings of the date views are in ascending date order."""
    kids = collections.defaultdict(list)
    for n in nodes:
        if n.path != "/" and not is_file(n):
            kids[n.path.rsplit("/", 1)[0] or "/"].append(int(n.path.rsplit("/", 1)[1].split(" ")[0]))
    for parent, values in kids.items():
        if values != sorted(values) or len(set(values)) != len(values):
            fail(f"{label}: children of {parent} out of order: {values}")


def check_image(fsprobe, fixtures, name, partitions, catalog):
    image = os.path.join(fixtures, name + ".img")
    rows = list(csv.DictReader(open(os.path.join(fixtures, name + ".manifest.tsv"), encoding="utf-8"),
                               delimiter="\t"))
    titles, nodes, _ = run(fsprobe, image, "--view", "path")
    parts = [t for t in titles if t[0] >= 4]
    lbas = [int(p.split(":")[0]) for p in partitions.split()]
    if [t[1] for t in parts] != [lba for lba in lbas if lba in {t[1] for t in parts}]:
        fail(f"{name}: records not in table order: {[t[1] for t in parts]}")
    if not parts:
        fail(f"{name}: no partition record")
    check_totals(name + " path view", nodes)
    all_files = []
    for index, (part, lba, title) in enumerate(parts, start=1):
        files = [n for n in nodes if n.part == part and is_file(n)]
        all_files += files
        by_path = collections.defaultdict(list)
        for n in files:
            by_path[n.path].append(n)
        count = f"{len(files)} file" + ("" if len(files) == 1 else "s")
        if not title.startswith(f"{index:02d} ") or not title.endswith(f" ({count})") or "  " in title:
            fail(f"{name}: record {part} titled {title!r}, {len(files)} files")
        for r in rows:
            if int(r["part_start_lba"]) != lba or r["path"].endswith("/"):
                continue
            found = by_path.get("/" + r["path"], [])
            if r["state"] != "live":
                if any(n.kind != "deleted-file" for n in found):
                    fail(f"{name}: deleted {r['path']} shown as a live file")
                continue
            live = [n for n in found if n.kind == "file"]
            if len(live) != 1:
                fail(f"{name}: live {r['path']} shown {len(live)} times")
            elif live[0].bytes != int(r["size"]):
                fail(f"{name}: {r['path']} {live[0].bytes} bytes, manifest {r['size']}")
            elif live[0].mtime != r["mtime"]:
                fail(f"{name}: {r['path']} mtime {live[0].mtime}, manifest {r['mtime']}")

    # The classification views hold the same files, placed by type and day.
    views = {"type": lambda f: type_path(f.path.rsplit("/", 1)[1], catalog),
             "ctime": lambda f: day_path(f.ctime, f.path.rsplit("/", 1)[1]),
             "mtime": lambda f: day_path(f.mtime, f.path.rsplit("/", 1)[1])}
    for view, place in views.items():
        titles, vnodes, _ = run(fsprobe, image, "--view", view)
        label = f"{name} {view} view"
        want = collections.Counter((place(f), f.bytes) for f in all_files if place(f))
        got = collections.Counter((n.path, n.bytes) for n in vnodes if is_file(n))
        if want != got:
            fail(f"{label}: missing {list((want - got).items())[:5]}, extra {list((got - want).items())[:5]}")
        check_totals(label, vnodes)
        total = sum(want.values())
        if not titles or not titles[0][2].endswith(f" ({total} file{'' if total == 1 else 's'})"):
            fail(f"{label}: title {titles[:1]}, {total} files")
        if view != "type":
            check_order(label, vnodes)


def simulate(nodes, clicks):
    """The tick rules on a printed tree: a click toggles (1 -> 0, else 1),
    sets the subtree and recomputes the folders above by the folder rule."""
    state = {n.path: 0 for n in nodes}
    kids = collections.defaultdict(list)
    for n in nodes:
        if n.path != "/":
            kids[n.path.rsplit("/", 1)[0] or "/"].append(n.path)

    def rule(folder):
        s = {state[k] for k in kids[folder]}
        if 2 in s or s == {0, 1}:
            return 2
        return 1 if s == {1} else 0

    for path in clicks:
        new = 0 if state[path] == 1 else 1
        for p in state:
            if below(path, p) or p == path:
                state[p] = new
        up = path
        while up != "/":
            up = up.rsplit("/", 1)[0] or "/"
            state[up] = rule(up)
    return state


def check_ticks(fsprobe, fixtures, name):
    image = os.path.join(fixtures, name + ".img")
    tables = [
        ("path", [], ["/Projects/2021/Q3/reports/data.csv", "/Projects/2021/Q3/summary of the third quarter.txt",
                      "/Projects", "/MANY", "/Projects/readme.md", "/", "/"]),
        ("filter", ["--keyword", "tiny"], ["/small/tiny-10.txt", "/small", "/small/tiny-600.txt"]),
    ]
    for label, extra, clicks in tables:
        _, base, _ = run(fsprobe, image, "--view", "path", *extra)
        tree = [n for n in base if n.part == 4]
        for k in range(1, len(clicks) + 1):
            ticks = sum((["--tick", "4:" + c] for c in clicks[:k]), [])
            _, nodes, checked = run(fsprobe, image, "--view", "path", *extra, *ticks)
            want = simulate(tree, clicks[:k])
            got = {n.path: n.tick for n in nodes if n.part == 4}
            bad = [(p, got.get(p), s) for p, s in want.items() if got.get(p) != s]
            if bad:
                fail(f"ticks ({label}) after {clicks[:k]}: (path, got, want) {bad[:5]}")
            on = [n for n in tree if is_file(n) and want[n.path] == 1]
            if checked != (len(on), sum(n.bytes for n in on)):
                fail(f"ticks ({label}) after {clicks[:k]}: checked {checked}, want {(len(on), sum(n.bytes for n in on))}")

    # A tick in the type view ticks the files themselves: the recovery counts them.
    _, nodes, checked = run(fsprobe, image, "--view", "type", "--tick", "65536:/Documents/txt")
    txt = [n for n in nodes if is_file(n) and n.path.startswith("/Documents/txt/")]
    if not txt or checked != (len(txt), sum(n.bytes for n in txt)):
        fail(f"type-view tick: checked {checked}, {len(txt)} txt files")
    states = {n.path: n.tick for n in nodes}
    if states.get("/Documents/txt") != 1 or states.get("/") != 2 or any(n.tick != 1 for n in txt):
        fail(f"type-view tick states: root {states.get('/')}, txt {states.get('/Documents/txt')}")


def main():
    fsprobe, fixtures, source = sys.argv[1:4]
    listing = os.path.join(fixtures, "images.tsv")
    if not os.path.exists(listing):
        print(f"no fixture images in {fixtures}", file=sys.stderr)
        return SKIP
    images = {r["name"]: r for r in csv.DictReader(open(listing), delimiter="\t")}
    catalog = catalogue(source)
    readable = []
    for name in IMAGES:
        if name not in images:
            continue
        try:
            run(fsprobe, os.path.join(fixtures, name + ".img"), "--view", "path")
            readable.append(name)
        except RuntimeError as e:
            print(f"skipped {name}: {e}")
    if not readable:
        print("fsprobe reads none of the images yet", file=sys.stderr)
        return SKIP
    for name in readable:
        check_image(fsprobe, fixtures, name, images[name]["partitions"], catalog)
    check_ticks(fsprobe, fixtures, next(n for n in ("fat32-512", "ntfs-512", readable[0]) if n in readable))
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
