#!/usr/bin/python3
"""Times the content checks' bound on a deleted archive that inflates a
thousandfold: `fsprobe recover` and `fsprobe carve --records` of the FAT32
image holding 32 GiB of zeros zipped into 33 MB (make-zipbomb-images.py),
against the same image holding random bytes of that size. Prints each
command's median wall time of ROUNDS runs (GNU time), its peak memory,
and the ratio zeros/random; the goal is a ratio within 2.

Usage: zipbomb-bench.py WORK PROGRAM_DIR [--rounds N]"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(cmd, work):
    p = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, capture_output=True, text=True, timeout=3600,
                       env=dict(os.environ, HOME=work, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
    seconds, kib = p.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), p.returncode, p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("program")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    subprocess.run([sys.executable, os.path.join(HERE, "make-zipbomb-images.py"), work], check=True,
                   stdout=subprocess.DEVNULL)
    fsprobe = os.path.join(args.program, "fsprobe")
    medians = {}
    for command in ("recover", "carve --records"):
        for name in ("zeros", "random"):
            image = os.path.join(work, name + ".img")
            runs = []
            for _ in range(args.rounds):
                out = tempfile.mkdtemp(prefix="out-", dir=work)
                cmd = [fsprobe] + command.split() + [image]
                if command == "recover":
                    cmd += ["--out", os.path.join(out, "r")]
                runs.append(timed(cmd, work))
                shutil.rmtree(out)
            seconds = statistics.median(r[0] for r in runs)
            medians[(command, name)] = seconds
            print("%s\t%s\t%.2f s\t%d KiB\texit %s" % (command, name, seconds, max(r[1] for r in runs),
                                                       ",".join(str(r[2]) for r in runs)))
        print("%s\tzeros/random\t%.2f" % (command, medians[(command, "zeros")] / max(medians[(command, "random")], 1e-3)))


if __name__ == "__main__":
    main()
