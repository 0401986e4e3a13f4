#!/usr/bin/python3
"""Times the rebuild of lost volumes after a deep scan, as whole fsprobe
carve runs on the images of make-images.sh: each image scanned with the
lost-volume rebuilds on (SmartScan=1) and off (SmartScan=0); the difference
is the rebuild's. Prints wall times (median of ROUNDS), peak memory (the
largest of the runs), and what the rebuild found (records, files).

  fat32-50k  50,000 FAT32 folders, boot sectors wiped: one found FAT32
             record (15) with its FAT, 100,000 files
  exfat-50k  50,000 exFAT folders, boot regions and FAT wiped: found exFAT
             records (16); the links between folders and one JPEG each vote
  fat64m     a 64 MB fragmented FAT: the FAT-table validator over it (the
             range that holds both FATs is scanned)

Usage: lostvolumes-bench.py FSPROBE WORK [--rounds N]"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(fsprobe, image, extra, smart):
    cmd = ["/usr/bin/time", "-f", "%e %M", fsprobe, "carve", image, "--records",
           "--option", f"SmartScan={smart}"] + extra
    p = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    if p.returncode not in (0, 1):
        raise SystemExit(f"{' '.join(cmd)}: exit {p.returncode}: {p.stderr[-1000:]}")
    seconds, kib = p.stderr.strip().splitlines()[-1].split()
    records = [l.split("\t") for l in p.stdout.splitlines() if l.split("\t")[0] in ("15", "16")]
    return float(seconds), int(kib), records


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fsprobe")
    ap.add_argument("work")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    rc = subprocess.run([os.path.join(HERE, "make-images.sh"), args.work]).returncode
    if rc != 0:
        return rc
    # fat64m: 32 reserved sectors and two FATs of 131,072 sectors.
    cases = [("fat32-50k", []), ("exfat-50k", []), ("fat64m", ["--range", "0:270000"])]
    for name, extra in cases:
        image = os.path.join(args.work, name + ".img")
        times = {0: [], 1: []}
        peak = {0: 0, 1: 0}
        found = []
        for _ in range(args.rounds):
            for smart in (0, 1):
                s, kib, records = run(args.fsprobe, image, extra, smart)
                times[smart].append(s)
                peak[smart] = max(peak[smart], kib)
                if smart:
                    found = records
        on, off = statistics.median(times[1]), statistics.median(times[0])
        print(f"{name}: scan {off:.2f} s, with the rebuild {on:.2f} s (rebuild {on - off:+.2f} s); "
              f"peak {peak[0] / 1024:.0f} MB, with the rebuild {peak[1] / 1024:.0f} MB")
        for r in found:
            print(f"  record {r[0]} at {r[1]}: {r[4]} files, sectors {r[2]}, spc {r[6] if len(r) > 6 else '?'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
