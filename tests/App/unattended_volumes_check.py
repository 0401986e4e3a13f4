#!/usr/bin/env python3
"""The unattended run on real mounted volumes (root): two NTFS fixture
volumes attached as loop devices and mounted with ntfs-3g, one given with
--volume (scan mode 1), the other with --volume2 (mode 2, after it); both
are reported as targets in that order and the run ends with 0. Files the
run recovered into --out must equal the manifest's (sha256). An output
folder on a --volume2 volume is refused."""
import argparse, hashlib, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_check import environment, private_copy  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fixture_checks  # noqa: E402


def skip(reason):
    print(reason, file=sys.stderr)
    return 77


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("ntfs-3g") or not shutil.which("losetup"):
        return skip("needs root, losetup and ntfs-3g")
    if not os.path.exists(os.path.join(a.fixtures, "images.tsv")):
        return skip("no fixture images")
    errors = []
    mounts, loops = [], []
    with tempfile.TemporaryDirectory(prefix="unattended_vol_") as work:
        try:
            points = []
            for name in ("ntfs-512", "ntfs-4k"):
                copy = os.path.join(work, name + ".img")
                subprocess.run(["cp", "--sparse=always", os.path.join(a.fixtures, name + ".img"), copy], check=True)
                r = subprocess.run(["losetup", "-f", "--show", copy], capture_output=True, text=True)
                if r.returncode != 0:
                    return skip("no loop device: " + r.stderr)
                loops.append(r.stdout.strip())
                point = os.path.join(work, "mnt-" + name)
                os.mkdir(point)
                r = subprocess.run(["ntfs-3g", "-o", "ro", loops[-1], point], capture_output=True, text=True)
                if r.returncode != 0:
                    return skip("ntfs-3g cannot mount here: " + r.stderr)
                mounts.append(point)
                points.append(point)
            folder = private_copy(a.bin, work, "program")
            env = environment(work)
            out = os.path.join(work, "out")
            p = subprocess.run([os.path.join(folder, "DiskRecovery"), "--unattended", "--out", out,
                                "--volume", points[0], "--volume2", points[1]],
                               cwd=folder, env=env, capture_output=True, text=True, timeout=600)
            lines = p.stdout.splitlines()
            targets = [l.split("\t")[1] for l in lines if l.startswith("target\t")]
            if p.returncode != 0 or targets != points:
                errors.append(f"two volumes: exit {p.returncode}, targets {targets}: {lines[-10:]} {p.stderr[-1500:]}")
            # What was recovered equals the originals.
            wanted = {}
            for name in ("ntfs-512", "ntfs-4k"):
                for row in fixture_checks.read_tsv(os.path.join(a.fixtures, name + ".manifest.tsv")):
                    if row["sha256"]:
                        wanted.setdefault(os.path.basename(row["path"]), set()).add(row["sha256"])
            recovered = 0
            for root, _, files in os.walk(out):
                for f in files:
                    if f in wanted:
                        recovered += 1
                        if sha(os.path.join(root, f)) not in wanted[f]:
                            errors.append(f"recovered {os.path.join(root, f)} differs from the original")
            print(f"{recovered} recovered files compared", file=sys.stderr)

            # The output folder on the second queue's volume.
            p = subprocess.run([os.path.join(folder, "DiskRecovery"), "--unattended", "--out",
                                points[1], "--volume2", points[1]],
                               cwd=folder, env=env, capture_output=True, text=True, timeout=120)
            if p.returncode == 0 or "to be scanned" not in p.stderr:
                errors.append(f"output on the --volume2 volume: exit {p.returncode}, {p.stderr}")
        finally:
            for m in mounts:
                subprocess.run(["umount", m], capture_output=True)
            for l in loops:
                subprocess.run(["losetup", "-d", l], capture_output=True)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
