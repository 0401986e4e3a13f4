#!/usr/bin/python3
"""Runs two builds over the corpus make-images.py built and compares what they
recover, file by file against the manifests:

  A  each healthy volume through the unattended run (DiskRecovery
     --unattended, recovery mode 1): its exit code, its `damaged` lines, the
     longest file carved into "Files found" against the largest file on the
     volume, and the volume's files written with other bytes or not at all.
     The goal: exit 0, no damaged line, no carved file longer than 4x the
     largest file.
  B  each card through `fsprobe recover` (default mode, --mode 1, --mode 2)
     and the unattended run: per deleted and live file, typed (a signature:
     JPEG, PNG, GIF, ZIP, PDF, MP4 ...) or untyped, (a) written whole (not
     named) with other bytes than the original's, (b) named not whole though
     written byte-exact (a false alarm), (c) deleted and written whole and
     byte-exact; the files the four runs name differently; the files whose
     verdict changed from OLD to NEW.
  C  each mutant through `fsprobe recover` (default mode): (a) and (b) on its
     card; the mutants where NEW is worse than OLD (more (a), or more (b)
     among typed files).

Files are matched to the manifest by their path below their record's folder
(DIR/RecoveredFiles/<record>/<path>; a deleted FAT entry that lost its first
letter by the rest of its name). Each build's folder is copied once per
worker (the program writes beside itself), each worker has its own runtime
folder (the single-instance lock), and at most --jobs tools run at once.

Prints the tables and writes them as TSV into OUT (default DATA/results).

Usage: run-corpus.py DATA --new BIN [--old BIN] [--out OUT] [--sets ABC] [--jobs N] [--only TEXT ...]"""

import argparse
import concurrent.futures
import contextlib
import csv
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpuslib as lib  # noqa: E402

BUILDS = ("old", "new")
CARD_RUNS = ("default", "mode1", "mode2", "unattended")
GROUPS = ("deleted typed", "deleted untyped", "live typed", "live untyped")
TIMEOUT = 1800
CARVED_FOLDER = re.compile(r"^\d+ Files found \(")
lock = threading.Lock()


def say(msg):
    with lock:
        print(time.strftime("%H:%M:%S"), msg, flush=True)


# ---- workers ----

class Slots:
    """Each worker's folders: a copy of each build's folder, a runtime folder, scratch space."""

    def __init__(self, data, bins, jobs):
        self.free = queue.Queue()
        self.root = os.path.join(data, "work", "run")
        shutil.rmtree(self.root, ignore_errors=True)
        for k in range(jobs):
            slot = os.path.join(self.root, str(k))
            for d in ("runtime", "tmp", "scratch"):
                os.makedirs(os.path.join(slot, d))
            os.chmod(os.path.join(slot, "runtime"), 0o700)
            for label, src in bins.items():
                copy_bin(src, os.path.join(slot, "bin-" + label))
            self.free.put(slot)

    @contextlib.contextmanager
    def take(self):
        """A free worker's folder while the block runs."""
        slot = self.free.get()
        try:
            yield slot
        finally:
            self.free.put(slot)


def copy_bin(src, dst):
    """The programs linked, their data files and folders copied: what a run writes stays here."""
    os.makedirs(dst)
    for n in sorted(os.listdir(src)):
        s, d = os.path.join(src, n), os.path.join(dst, n)
        if n in ("DiskRecovery", "fsprobe") or n.endswith(".so"):
            try:
                os.link(s, d)
            except OSError:
                shutil.copy2(s, d)
        elif os.path.isdir(s) and not n.startswith(("bench", "screenshots")):
            shutil.copytree(s, d, symlinks=True)
        elif os.path.isfile(s) and n.endswith((".dat", ".txt", ".ini")) and n != "RunInfo.txt":
            shutil.copy2(s, d)
    for need in ("DiskRecovery", "fsprobe"):
        if not os.path.exists(os.path.join(dst, need)):
            sys.exit(f"{src} has no {need}")


def tool_env(slot):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(TZ="UTC", LC_ALL="C.UTF-8", LANG="C.UTF-8", XDG_RUNTIME_DIR=os.path.join(slot, "runtime"),
               TMPDIR=os.path.join(slot, "tmp"))
    return env


def run_tool(slot, build, how, image, out, more=()):
    """One recovery of image into out by build (a worker's copy): how is default, mode1, mode2
    (fsprobe recover) or unattended (DiskRecovery). (exit, stdout, stderr, seconds, root of the
    record folders)."""
    shutil.rmtree(out, ignore_errors=True)
    exe = os.path.join(slot, "bin-" + build)
    if how == "unattended":
        cmd = [os.path.join(exe, "DiskRecovery"), "--unattended", "--out", out, "--image", image]
        root = os.path.join(out, os.path.basename(image), "RecoveredFiles")
    else:
        cmd = [os.path.join(exe, "fsprobe"), "recover", image, "--out", out]
        cmd += (["--mode", how[-1]] if how.startswith("mode") else []) + list(more)
        root = os.path.join(out, "RecoveredFiles")
    t = time.time()
    try:
        r = subprocess.run(cmd, capture_output=True, env=tool_env(slot), timeout=TIMEOUT, cwd=slot)
        code, so, se = r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        code, so, se = "timeout", (e.stdout or b"").decode(errors="replace"), (e.stderr or b"").decode(errors="replace")
    return code, so, se, time.time() - t, root


# ---- what a run wrote ----

class Manifest:
    def __init__(self, path):
        self.rows = lib.read_manifest(path)
        self.by_path = {r["path"]: r for r in self.rows}
        tails = {}
        for r in self.rows:
            folder, _, name = r["path"].rpartition("/")
            tails.setdefault((folder, name[1:]), []).append(r["path"])
        self.by_tail = {k: v[0] for k, v in tails.items() if len(v) == 1}
        self.largest = max((r["size"] for r in self.rows), default=0)

    def match(self, rel):
        """The manifest path of a file written at rel below its record's folder, or None."""
        if rel in self.by_path:
            return rel
        folder, _, name = rel.rpartition("/")
        return self.by_tail.get((folder, name[1:]))


def below_records(path, root_name="RecoveredFiles"):
    """(record folder, path below it) of a path the recovery printed or wrote."""
    parts = path.replace(os.sep, "/").split("/")
    if root_name not in parts:
        return None, None
    i = parts.index(root_name)
    if i + 1 >= len(parts):
        return None, None
    return parts[i + 1], "/".join(parts[i + 2:])


def named_paths(how, stdout, stderr):
    """The files the run named not whole (as written; the first 500) and how many it counted."""
    if how == "unattended":
        named = [l.split("\t", 1)[1] for l in stdout.splitlines() if l.startswith("damaged\t")]
    else:
        named = [l[len("fsprobe: "):-len(" is not whole")] for l in stderr.splitlines()
                 if l.startswith("fsprobe: ") and l.endswith(" is not whole")]
    counted = sum(int(m.group(1)) for m in re.finditer(r"^failed\t(\d+) files? not written whole", stdout, re.M))
    return named, max(counted, len(named))


def judge(manifest, how, code, stdout, stderr, root, hash_all=True):
    """The verdict of each manifest file (exact, a, b, named, missing) and the run's other counts."""
    named, counted = named_paths(how, stdout, stderr)
    named_rel = set()
    carved_named = 0
    for p in named:
        record, rel = below_records(p)
        if record is None:
            continue
        if CARVED_FOLDER.match(record):
            carved_named += 1
        else:
            named_rel.add((record, rel))
    written = {}  # manifest path -> [(record, rel, sha)]
    carved, longest, longest_name, unmatched, dups = 0, 0, "", 0, 0
    if os.path.isdir(root):
        for record in sorted(os.listdir(root)):
            base = os.path.join(root, record)
            for d, dirs, files in os.walk(base):
                dirs.sort()
                for n in sorted(files):
                    p = os.path.join(d, n)
                    rel = os.path.relpath(p, base).replace(os.sep, "/")
                    if CARVED_FOLDER.match(record):
                        carved += 1
                        size = os.path.getsize(p)
                        if size > longest:
                            longest, longest_name = size, f"{record}/{rel}"
                        continue
                    m = manifest.match(rel)
                    if m is None:
                        unmatched += 1
                        continue
                    if m in written:
                        dups += 1
                    written.setdefault(m, []).append((record, rel, lib.sha256_file(p) if hash_all else ""))
    verdict = {}
    for r in manifest.rows:
        copies = written.get(r["path"])
        if not copies:
            verdict[r["path"]] = "missing"
            continue
        record, rel, sha = copies[0]
        is_named = (record, rel) in named_rel
        exact = sha == r["sha256"]
        verdict[r["path"]] = ("b" if exact else "named") if is_named else ("exact" if exact else "a")
    return dict(exit=code, verdict=verdict, named=len(named), counted=counted, truncated=counted > len(named),
                carved=carved, carved_named=carved_named, longest=longest, longest_name=longest_name,
                unmatched=unmatched, dups=dups, resolved=0)


def resolve(slot, build, how, image, manifest, j):
    """A run names the first 500 files not whole and counts the rest: the files it wrote and did
    not name are recovered again, ticked by their node ids in the same mode (mode 1 for the
    unattended run), halves of them again while a run counts more than it names. Their verdicts in
    j are set anew. (recover takes the ids `list` gives the volume's nodes without --mode and ticks
    each in every record that holds its path.)"""
    exe = os.path.join(slot, "bin-" + build, "fsprobe")
    r = subprocess.run([exe, "list", image], capture_output=True, text=True, env=tool_env(slot), timeout=TIMEOUT)
    ids = {}
    for line in r.stdout.splitlines():
        cols = line.split("\t")
        if len(cols) == 8 and cols[2] in ("file", "deleted-file"):
            m = manifest.match(cols[7].lstrip("/"))
            if m:
                ids.setdefault(m, set()).add(cols[0])
    verdict = j["verdict"]

    def again(nodes, depth):
        out = os.path.join(slot, "scratch", "again")
        code, so, se, _, root = run_tool(slot, build, how if how != "unattended" else "mode1", image, out,
                                         [x for i in nodes for x in ("--node", i)])
        k = judge(manifest, "default", code, so, se, root)
        shutil.rmtree(out, ignore_errors=True)
        j["resolved"] += 1
        if code not in (0, 1) or "failed\t" not in so and "recovered\t" not in so:
            raise RuntimeError(f"{image}: recover {how} --node ... exited {code}: {se[-300:]}")
        for p, v in k["verdict"].items():
            if v in ("b", "named") and verdict[p] in ("exact", "a"):
                verdict[p] = "b" if verdict[p] == "exact" else "named"
        if k["truncated"] and len(nodes) > 1 and depth < 12:
            again(nodes[:len(nodes) // 2], depth + 1)
            again(nodes[len(nodes) // 2:], depth + 1)

    pending = sorted({i for p, v in verdict.items() if v in ("exact", "a") for i in ids.get(p, ())}, key=int)
    if pending:
        again(pending, 0)


def group_of(row):
    return f"{row['state']} {'typed' if row['signature'] == 'yes' else 'untyped'}"


def tally(manifest, verdict):
    """group -> counts of n, exact, a, b, named, missing, and lost: deleted files whose bytes lie in
    order from their first cluster, not written whole and byte-exact."""
    out = {g: dict(n=0, exact=0, a=0, b=0, named=0, missing=0, lost=0) for g in GROUPS}
    for r in manifest.rows:
        c = out[group_of(r)]
        c["n"] += 1
        c[verdict[r["path"]]] += 1
        c["lost"] += r["intact"] == "yes" and verdict[r["path"]] != "exact"
    return out


# ---- set A ----

def a_task(data, slots, name, build):
    image = os.path.join(data, "A", name + ".img")
    manifest = Manifest(os.path.join(data, "A", name + ".tsv"))
    with slots.take() as slot:
        out = os.path.join(slot, "scratch", "out")
        code, so, se, secs, root = run_tool(slot, build, "unattended", image, out)
        j = judge(manifest, "unattended", code, so, se, root)
        shutil.rmtree(out, ignore_errors=True)
    v = j.pop("verdict")
    wrong = sum(1 for x in v.values() if x in ("a", "missing", "named"))
    live_named = sum(1 for x in v.values() if x in ("b", "named"))
    return dict(image=name, build=build, exit=j["exit"], damaged=j["named"], failed=j["counted"],
                damaged_found=j["carved_named"], damaged_volume=j["named"] - j["carved_named"],
                files=len(manifest.rows), largest=manifest.largest, carved=j["carved"], longest=j["longest"],
                ratio=round(j["longest"] / manifest.largest, 2) if manifest.largest else 0,
                longest_name=j["longest_name"], files_wrong=wrong, files_named=live_named,
                skipped=sum(1 for l in so.splitlines() if l.startswith("skipped\t")), seconds=round(secs, 1),
                missing_examples=" ".join(p for p, x in sorted(v.items()) if x != "exact")[:300])


# ---- set B ----

def b_task(data, slots, card, build, how):
    image = os.path.join(data, "B", card + ".img")
    manifest = Manifest(os.path.join(data, "B", card + ".tsv"))
    with slots.take() as slot:
        out = os.path.join(slot, "scratch", "out")
        code, so, se, secs, root = run_tool(slot, build, how, image, out)
        j = judge(manifest, how, code, so, se, root)
        shutil.rmtree(out, ignore_errors=True)
        if j["truncated"]:
            resolve(slot, build, how, image, manifest, j)
    j.update(card=card, build=build, run=how, seconds=round(secs, 1))
    return j


# ---- set C ----

def mutant_task(data, slots, m, manifests, pristine):
    with slots.take() as slot:
        image = os.path.join(slot, "scratch", m["card"] + ".img")
        if not os.path.exists(image):
            subprocess.run(["cp", "--sparse=always", pristine[m["card"]], image], check=True)
        edits = [(int(o), bytes.fromhex(a), bytes.fromhex(b)) for o, a, b in
                 (e.split(":") for e in m["edits"].split(";"))]
        with open(image, "r+b") as f:
            for o, a, b in edits:
                f.seek(o)
                if f.read(len(a)) != a:
                    raise RuntimeError(f"mutant {m['id']}: the bytes at {o} are not the card's")
                f.seek(o)
                f.write(b)
        try:
            res = {}
            for build in BUILDS:
                out = os.path.join(slot, "scratch", "out")
                code, so, se, secs, root = run_tool(slot, build, "default", image, out)
                j = judge(manifests[m["card"]], "default", code, so, se, root)
                shutil.rmtree(out, ignore_errors=True)
                res[build] = dict(exit=code, seconds=round(secs, 1), verdict=j["verdict"], truncated=j["truncated"])
        finally:
            with open(image, "r+b") as f:
                for o, a, _ in edits:
                    f.seek(o)
                    f.write(a)
    return m, res


def mutant_counts(manifest, verdict, path):
    rows = manifest.rows
    a = sum(1 for r in rows if verdict[r["path"]] == "a")
    b = sum(1 for r in rows if verdict[r["path"]] == "b")
    bt = sum(1 for r in rows if verdict[r["path"]] == "b" and r["signature"] == "yes")
    at = sum(1 for r in rows if verdict[r["path"]] == "a" and r["signature"] == "yes")
    return dict(a=a, a_typed=at, b=b, b_typed=bt, own=verdict[path])


# ---- tables ----

def write_tsv(path, rows, cols):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, delimiter="\t", lineterminator="\n")
        w.writerow(cols)
        for r in rows:
            w.writerow([r.get(c, "") for c in cols])


def table(rows, cols, heads=None):
    """A plain text table of rows (lists)."""
    heads = heads or cols
    cells = [list(map(str, heads))] + [[str(x) for x in r] for r in rows]
    widths = [max(len(c[i]) for c in cells) for i in range(len(heads))]
    lines = []
    for k, c in enumerate(cells):
        lines.append("  ".join(x.ljust(widths[i]) if i == 0 else x.rjust(widths[i]) for i, x in enumerate(c)))
        if k == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def report_a(results, out):
    cols = ("image", "build", "exit", "damaged", "failed", "damaged_found", "damaged_volume", "files", "largest",
            "carved", "longest", "ratio", "files_wrong", "files_named", "skipped", "seconds", "longest_name")
    rows = sorted(results, key=lambda r: (r["image"], r["build"]))
    write_tsv(os.path.join(out, "a-volumes.tsv"), rows, cols)
    by = {(r["image"], r["build"]): r for r in rows}
    lines = []
    for image in sorted({r["image"] for r in rows}):
        line = [image]
        for b in BUILDS:
            r = by.get((image, b))
            if not r:
                line += ["-"] * 5
                continue
            goal = r["exit"] == 0 and r["damaged"] == 0 and r["ratio"] <= 4
            line += [r["exit"], f"{r['damaged_found']}+{r['damaged_volume']}" +
                     ("" if r["failed"] == r["damaged"] else f" of {r['failed']}"), f"{r['ratio']:.2f}",
                     r["files_wrong"], "yes" if goal else "no"]
        lines.append(line)
    heads = ["image"] + [f"{b} {h}" for b in BUILDS for h in ("exit", "damaged", "longest/L", "wrong", "goal")]
    return ("A. Healthy volumes, unattended run (damaged: lines for carved + volume files, \"of N\" where the run "
            "counted N; longest/L: longest carved file / largest file on the volume; wrong: volume files missing or "
            "not byte-exact; goal: exit 0, no damaged line, longest/L <= 4)\n" + table(lines, heads))


def report_b(results, manifests, out):
    rows = []
    for r in results:
        t = tally(manifests[r["card"]], r["verdict"])
        row = dict(card=r["card"], build=r["build"], run=r["run"], exit=r["exit"], seconds=r["seconds"],
                   named=r["named"], counted=r["counted"], truncated=r["truncated"], carved=r["carved"],
                   carved_named=r["carved_named"], longest_carved=r["longest"], unmatched=r["unmatched"],
                   resolved=r["resolved"])
        for g in GROUPS:
            for k, v in t[g].items():
                row[f"{g} {k}"] = v
        rows.append(row)
    rows.sort(key=lambda r: (r["card"], r["build"], CARD_RUNS.index(r["run"])))
    cols = ["card", "build", "run", "exit", "seconds", "named", "counted", "truncated", "resolved", "carved",
            "carved_named", "longest_carved", "unmatched"]
    cols += [f"{g} {k}" for g in GROUPS for k in ("n", "exact", "a", "b", "named", "missing", "lost")]
    write_tsv(os.path.join(out, "b-cards.tsv"), rows, cols)
    lines = []
    for r in rows:
        line = [r["card"], r["build"], r["run"], r["exit"]]
        for g in GROUPS:
            line += [r[f"{g} a"], r[f"{g} b"]]
            line += [f"{r[f'{g} exact']}/{r[f'{g} n']}", r[f"{g} lost"]] if g.startswith("deleted") else [
                r[f"{g} missing"]]
        named = sum(r[f"{g} b"] + r[f"{g} named"] for g in GROUPS) + r["carved_named"]
        line += [f"{r['carved']}/{r['carved_named']}", f"{named}" + ("" if named == r["counted"] else
                                                                    f" of {r['counted']}"), r["resolved"] or ""]
        lines.append(line)
    heads = ["card", "build", "run", "exit"]
    for g in GROUPS:
        short = "".join(w[0] for w in g.split())  # dt, du, lt, lu
        heads += [f"{short}.a", f"{short}.b"] + ([f"{short}.c", f"{short}.lost"] if g.startswith("deleted") else
                                                 [f"{short}.miss"])
    heads += ["found/named", "named", "again"]
    text = ("B. Cards used twice (dt/du: deleted typed/untyped, lt/lu: live typed/untyped; a: written whole with "
            "other bytes; b: named not whole, written byte-exact; c: deleted, whole and byte-exact / deleted files; "
            "lost: deleted, its bytes in order from its first cluster, not whole and byte-exact; miss: not written; "
            "found/named: carved files written / named; named: files named in all, \"of N\" where the run counted N; "
            "again: runs over the files past the first 500 named, by fsprobe recover "
            "--node in the run's mode, mode 1 for the unattended run)\n" + table(lines, heads))
    # Files the four runs of a build name differently.
    diff_rows = []
    by = {(r["card"], r["build"], r["run"]): r for r in results}
    summary = []
    for card in sorted({r["card"] for r in results}):
        for b in BUILDS:
            runs = [x for x in CARD_RUNS if (card, b, x) in by]
            if not runs:
                continue
            differ = 0
            for row in manifests[card].rows:
                p = row["path"]
                vs = {x: by[(card, b, x)]["verdict"][p] for x in runs}
                named = [x for x in runs if vs[x] in ("b", "named")]
                whole = [x for x in runs if vs[x] in ("exact", "a")]
                if named and whole:
                    differ += 1
                    diff_rows.append(dict(card=card, build=b, path=p, state=row["state"], kind=row["kind"],
                                          named_by=",".join(named), whole_by=",".join(whole),
                                          **{x: vs[x] for x in runs}))
            ex = [d for d in diff_rows if d["card"] == card and d["build"] == b][:3]
            summary.append([card, b, differ, "; ".join(f"{d['path']} named by {d['named_by']}, whole by "
                                                       f"{d['whole_by']}" for d in ex)[:160]])
    write_tsv(os.path.join(out, "b-named-diff.tsv"), diff_rows,
              ("card", "build", "path", "state", "kind", "named_by", "whole_by") + CARD_RUNS)
    text += ("\n\nB. Files named not whole by some of the four runs and written whole by others (b-named-diff.tsv)\n"
             + table(summary, ["card", "build", "files", "examples"]))
    # Files whose verdict changed from OLD to NEW.
    changes = []
    for card in sorted({r["card"] for r in results}):
        for x in CARD_RUNS:
            o, n = by.get((card, "old", x)), by.get((card, "new", x))
            if not o or not n:
                continue
            for row in manifests[card].rows:
                p = row["path"]
                if o["verdict"][p] != n["verdict"][p]:
                    changes.append(dict(card=card, run=x, path=p, state=row["state"], kind=row["kind"],
                                        old=o["verdict"][p], new=n["verdict"][p]))
    write_tsv(os.path.join(out, "b-changes.tsv"), changes, ("card", "run", "path", "state", "kind", "old", "new"))
    counts = {}
    for c in changes:
        k = (c["card"], c["run"], f"{c['old']} -> {c['new']}")
        counts[k] = counts.get(k, 0) + 1
    text += ("\n\nB. Verdicts changed from OLD to NEW (b-changes.tsv)\n" +
             (table([list(k) + [v] for k, v in sorted(counts.items())], ["card", "run", "change", "files"])
              if counts else "none"))
    return text


def report_c(results, manifests, base, out):
    rows = []
    totals = {b: dict(mutants=0, crashes=0, a=0, a_typed=0, b=0, b_typed=0, own_whole_wrong=0) for b in BUILDS}
    for m, res in results:
        row = {k: m[k] for k in ("id", "card", "field", "change", "path", "kind", "generation")}
        man = manifests[m["card"]]
        for b in BUILDS:
            c = mutant_counts(man, res[b]["verdict"], m["path"])
            crash = res[b]["exit"] not in (0, 1)
            row.update({f"{b} exit": res[b]["exit"], f"{b} a": c["a"], f"{b} b": c["b"], f"{b} b typed": c["b_typed"],
                        f"{b} own": c["own"]})
            t = totals[b]
            t["mutants"] += 1
            t["crashes"] += crash
            for k in ("a", "a_typed", "b", "b_typed"):
                t[k] += c[k]
            t["own_whole_wrong"] += c["own"] == "a"
        row["worse"] = "yes" if (row["new a"] > row["old a"] or row["new b typed"] > row["old b typed"]
                                 or (row["new exit"] not in (0, 1) and row["old exit"] in (0, 1))) else ""
        rows.append(row)
    rows.sort(key=lambda r: r["id"])
    cols = ["id", "card", "field", "change", "path", "kind", "generation"] + [
        f"{b} {k}" for b in BUILDS for k in ("exit", "a", "b", "b typed", "own")] + ["worse"]
    write_tsv(os.path.join(out, "c-mutants.tsv"), rows, cols)
    trows = []
    for b in BUILDS:
        t = totals[b]
        trows.append([b, t["mutants"], t["crashes"], t["a"], t["a_typed"], t["b"], t["b_typed"], t["own_whole_wrong"]])
    write_tsv(os.path.join(out, "c-totals.tsv"), [dict(zip(("build", "mutants", "crashes", "a", "a typed", "b",
                                                            "b typed", "mutated file a"), r)) for r in trows],
              ("build", "mutants", "crashes", "a", "a typed", "b", "b typed", "mutated file a"))
    text = ("C. Single-field mutants, fsprobe recover (sums over every mutant's whole card; the unmutated cards: "
            + ", ".join(f"{c} {b} a={base[(c, b)]['a']} b={base[(c, b)]['b']}" for c, b in sorted(base)) + ")\n"
            + table(trows, ["build", "mutants", "crashes", "a", "a typed", "b", "b typed", "mutated file a"]))
    by_field = {}
    for r in rows:
        k = (r["card"], r["field"])
        f = by_field.setdefault(k, [0, 0, 0, 0, 0, 0])
        f[0] += 1
        f[1] += r["old a"]
        f[2] += r["new a"]
        f[3] += r["old b typed"]
        f[4] += r["new b typed"]
        f[5] += r["worse"] == "yes"
    text += "\n\n" + table([list(k) + v for k, v in sorted(by_field.items())],
                           ["card", "field", "mutants", "old a", "new a", "old b typed", "new b typed", "worse"])
    worse = [r for r in rows if r["worse"]]
    write_tsv(os.path.join(out, "c-worse.tsv"), worse, cols)
    text += (f"\n\nC. Mutants where NEW is worse than OLD: {len(worse)} (c-worse.tsv)\n" +
             (table([[r["id"], r["field"], r["change"], r["path"][-40:], f"{r['old a']}->{r['new a']}",
                      f"{r['old b typed']}->{r['new b typed']}", f"{r['old own']}->{r['new own']}"]
                     for r in worse[:40]],
                    ["mutant", "field", "change", "file", "a", "b typed", "its file"]) if worse else "none"))
    return text


# ---- the run ----

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("data")
    ap.add_argument("--new", required=True, help="the bin folder of the build to compare")
    ap.add_argument("--old", default="/work/baseline-bin", help="the bin folder of the build before the change")
    ap.add_argument("--out", help="where the tables go (default DATA/results)")
    ap.add_argument("--sets", default="ABC")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", nargs="*", help="images, cards or mutant ids containing one of these texts")
    a = ap.parse_args()
    data = os.path.abspath(a.data)
    out = os.path.abspath(a.out or os.path.join(data, "results"))
    os.makedirs(out, exist_ok=True)
    bins = {"old": os.path.abspath(a.old), "new": os.path.abspath(a.new)}

    def wanted(name):
        return not a.only or any(o in name for o in a.only)

    slots = Slots(data, bins, a.jobs)
    started = time.time()
    say(f"OLD {bins['old']}, NEW {bins['new']}, {a.jobs} at once")
    tasks = []  # (set, weight, function)
    if "A" in a.sets:
        for t in sorted(f[:-4] for f in os.listdir(os.path.join(data, "A")) if f.endswith(".tsv")):
            if wanted(t):
                size = os.path.getsize(os.path.join(data, "A", t + ".img"))
                for b in BUILDS:
                    tasks.append(("A", size, lambda t=t, b=b: a_task(data, slots, t, b)))
    manifests = {}
    if "B" in a.sets or "C" in a.sets:
        for c in sorted(f[:-4] for f in os.listdir(os.path.join(data, "B")) if f.endswith(".tsv")):
            manifests[c] = Manifest(os.path.join(data, "B", c + ".tsv"))
    if "B" in a.sets:
        for c in manifests:
            if wanted(c):
                size = sum(r["size"] for r in manifests[c].rows) * 4
                for b in BUILDS:
                    for x in CARD_RUNS:
                        tasks.append(("B", size, lambda c=c, b=b, x=x: b_task(data, slots, c, b, x)))
    mutants = []
    if "C" in a.sets:
        with open(os.path.join(data, "C", "mutants.tsv")) as f:
            mutants = [m for m in csv.DictReader(f, delimiter="\t") if wanted(m["id"]) or wanted(m["card"])]
        pristine = {c: os.path.join(data, "B", c + ".img") for c in ("card-fat32", "card-exfat")}
        for m in mutants:
            tasks.append(("C", 0, lambda m=m: mutant_task(data, slots, m, manifests, pristine)))
    # The longest first, so that the last ones to end are short.
    tasks.sort(key=lambda t: -t[1])
    results = {"A": [], "B": [], "C": []}
    spans = {}
    done = 0

    errors = []

    def one(task):
        s, _, fn = task
        t0 = time.time()
        try:
            r = fn()
        except Exception as e:  # one task failing must not lose the others' figures
            with lock:
                errors.append(f"set {s}: {e!r}")
            return s, None
        with lock:
            results[s].append(r)
            lo, hi, busy = spans.get(s, (t0, t0, 0.0))
            spans[s] = (min(lo, t0), max(hi, time.time()), busy + time.time() - t0)
        return s, r

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        futures = [pool.submit(one, t) for t in tasks]
        for fut in concurrent.futures.as_completed(futures):
            done += 1
            s, r = fut.result()
            if r is None:
                say(f"[{done}/{len(tasks)}] {s}: FAILED: {errors[-1]}")
            elif s == "A":
                say(f"[{done}/{len(tasks)}] A {r['image']} {r['build']}: exit {r['exit']}, {r['damaged']} damaged, "
                    f"longest carved {r['ratio']}x, {r['files_wrong']} wrong ({r['seconds']} s)")
            elif s == "B":
                say(f"[{done}/{len(tasks)}] B {r['card']} {r['build']} {r['run']}: exit {r['exit']}, "
                    f"{r['named']} named ({r['seconds']} s)")
            elif done % 25 == 0 or done == len(tasks):
                say(f"[{done}/{len(tasks)}] C mutants")
    texts = []
    if results["A"]:
        texts.append(report_a(results["A"], out))
    if results["B"]:
        texts.append(report_b(results["B"], manifests, out))
    if results["C"]:
        base = {}
        for c in ("card-fat32", "card-exfat"):
            for b in BUILDS:
                r = next((x for x in results["B"] if x["card"] == c and x["build"] == b and x["run"] == "default"),
                         None)
                if r:
                    base[(c, b)] = mutant_counts(manifests[c], r["verdict"], manifests[c].rows[0]["path"])
        texts.append(report_c(results["C"], manifests, base, out))
    times = [[s, len(results[s]), f"{(hi - lo) / 60:.1f}", f"{busy / 60:.1f}"] for s, (lo, hi, busy) in
             sorted(spans.items())]
    texts.append("Time (minutes): wall from the set's first start to its last end (sets overlap), and the sum of "
                 f"its runs; the whole run {(time.time() - started) / 60:.1f}\n" +
                 table(times, ["set", "runs", "wall", "busy"]))
    if errors:
        texts.append(f"{len(errors)} runs failed:\n" + "\n".join(errors))
    text = f"OLD {bins['old']}\nNEW {bins['new']}\n\n" + "\n\n".join(texts) + "\n"
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(out, "raw.json"), "w") as f:
        # The verdicts other than exact, to look into a table's figure.
        json.dump({"A": results["A"], "B": [dict(r, verdict={p: v for p, v in r["verdict"].items() if v != "exact"})
                                            for r in results["B"]]}, f)
    print("\n" + text)
    print(f"tables in {out}")
    shutil.rmtree(slots.root, ignore_errors=True)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
