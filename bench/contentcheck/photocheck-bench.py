#!/usr/bin/python3
"""Times the content checks of found photos: the program's unattended run
(scan and recovery of everything found) on the camera card of
make-card.py, once by this build and once by another build of the program
(the one before the checks) given with --without. Prints, per build, the
median wall time and the largest peak memory of ROUNDS runs (GNU time), the
ratio of the two, and what each run wrote: photos byte-exact, photos whose
bytes match no photo ever written, and how many of each were named in a
damaged line.

Usage: photocheck-bench.py WORK PROGRAM_DIR --without OTHER_PROGRAM_DIR [--rounds N]"""

import argparse
import csv
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(program_dir, image, work):
    out = tempfile.mkdtemp(prefix="out-", dir=work)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "QT_", "DISPLAY", "WAYLAND"))}
    env.update(HOME=work, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    p = subprocess.run(["/usr/bin/time", "-f", "%e %M", os.path.join(program_dir, "DiskRecovery"), "--unattended",
                        "--out", os.path.join(out, "r"), "--image", image],
                       capture_output=True, text=True, env=env, timeout=3600)
    seconds, kib = p.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), out, p.stdout.splitlines(), p.returncode


def tally(table, out, lines):
    photos = {r["sha256"] for r in csv.DictReader(open(table), delimiter="\t")}
    damaged = {os.path.realpath(l.split("\t", 1)[1]) for l in lines if l.startswith("damaged\t")}
    t = {"exact": 0, "exact named": 0, "other": 0, "other named": 0}
    for root, _, files in os.walk(out):
        for n in files:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                kind = "exact" if hashlib.sha256(f.read()).hexdigest() in photos else "other"
            t[kind] += 1
            t[kind + " named"] += os.path.realpath(path) in damaged
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("program")
    ap.add_argument("--without", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    subprocess.run([sys.executable, os.path.join(HERE, "make-card.py"), work], check=True)
    image, table = os.path.join(work, "card.img"), os.path.join(work, "photos.tsv")
    builds = {"with checks": args.program, "without": args.without}
    times = {b: [] for b in builds}
    peaks = {b: 0 for b in builds}
    for _ in range(args.rounds):
        for name, program in builds.items():
            seconds, kib, out, lines, rc = run_once(program, image, work)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], kib)
            t = tally(table, out, lines)
            shutil.rmtree(out)
            print(f"{name}: {seconds:.2f} s, {kib // 1024} MiB, exit {rc}; photos exact {t['exact']} "
                  f"(named {t['exact named']}), of other bytes {t['other']} (named {t['other named']})")
    w, wo = statistics.median(times["with checks"]), statistics.median(times["without"])
    print(f"median wall: with checks {w:.2f} s, without {wo:.2f} s, ratio {w / wo:.2f}")
    print(f"peak memory: with checks {peaks['with checks'] // 1024} MiB, without {peaks['without'] // 1024} MiB, "
          f"extra {(peaks['with checks'] - peaks['without']) // 1024} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
