#!/usr/bin/env python3
"""The cost of a failing disk to a deep scan: `fsprobe carve --stats` of one
image served by faulty_image_fs (the tests' FUSE file that answers EIO for
listed sectors), once with no bad sector and once with 100 scattered ones,
each the best of a few rounds. Each bad sector costs its piece's read, the
reads of the smaller pieces around it and its own.

Usage: bad_sectors_bench.py FSPROBE FAULTYFS [--mib N] [--rounds N]
(root and /dev/fuse needed; the image is made in the temp folder)."""
import argparse, os, random, subprocess, sys, tempfile, time


def timed_scan(fsprobe, server, image, bad, work):
    mnt = tempfile.mkdtemp(dir=work)
    fs = subprocess.Popen([server, image, mnt, ",".join(map(str, bad))], stderr=subprocess.DEVNULL)
    served = os.path.join(mnt, "disk.img")
    for _ in range(200):
        if os.path.exists(served):
            break
        time.sleep(0.02)
    try:
        started = time.monotonic()
        r = subprocess.run([fsprobe, "carve", served, "--stats"], capture_output=True, text=True)
        took = time.monotonic() - started
        handled = next((int(l.split("\t")[2]) for l in r.stdout.splitlines()
                        if l.startswith("stat\tsectorsHandled\t")), None)
        return took, handled
    finally:
        subprocess.run(["fusermount3", "-u", mnt], capture_output=True)
        fs.wait(timeout=10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fsprobe")
    ap.add_argument("faultyfs")
    ap.add_argument("--mib", type=int, default=512)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "disk.img")
        rnd = random.Random(100)
        with open(image, "wb") as f:
            for _ in range(a.mib):
                f.write(rnd.randbytes(1 << 20))
        sectors = a.mib * 2048
        bad = sorted(rnd.sample(range(sectors), 100))
        for name, which in (("clean", [sectors + 1]), ("100 bad sectors", bad)):
            runs = [timed_scan(a.fsprobe, a.faultyfs, image, which, work) for _ in range(a.rounds)]
            best = min(t for t, _ in runs)
            print(f"{name}: {best:.2f} s for {a.mib} MiB ({a.mib / best:.0f} MiB/s), "
                  f"sectors handled {runs[0][1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
