#!/usr/bin/env python3
"""The unattended run on real mounted volumes (root): two NTFS fixture
volumes attached as loop devices and mounted with ntfs-3g, one given with
--volume (scan mode 1), the other with --volume2 (mode 2, after it); both
are reported as targets in that order. The first volume's files, live and
deleted, and the second's deleted files only, are recovered below
OUT/<mount point's name> at their paths with the manifest's sha256. The
second's FRAG/B.BIN and FRAG/D.BIN were deleted and FRAG/A.BIN and C.BIN
grown into their clusters: they are written but named damaged, as no file
of the manifest is, and the run ends with 3. An output
folder on a --volume2 volume is refused. On a machine where no disk can be
listed (an empty /sys/block in a mount namespace of its own) a --volume run
says so, skips the mount point and ends non-zero instead of waiting."""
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


def compare_recovered(fixtures, name, folder, mode, errors):
    """The files below FOLDER/RecoveredFiles/<record>/ against NAME's
    manifest: in mode 1 every live and deleted file, in mode 2 every deleted
    file and no live one, each with the manifest's sha256."""
    found = {}
    base = os.path.join(folder, "RecoveredFiles")
    records = [os.path.join(base, d) for d in os.listdir(base)] if os.path.isdir(base) else []
    for record in records:
        for root, _, files in os.walk(record):
            for f in files:
                path = os.path.join(root, f)
                found.setdefault(os.path.relpath(path, record), []).append(path)
    missing, differ, unwanted = [], [], []
    for row in fixture_checks.read_tsv(os.path.join(fixtures, name + ".manifest.tsv")):
        if row["path"].endswith("/"):
            continue
        wanted = row["state"] == "deleted" or mode == 1
        copies = found.get(row["path"], [])
        if not wanted:
            if copies:
                unwanted.append(row["path"])
        elif not copies:
            missing.append(row["path"])
        elif not any(sha(c) == row["sha256"] for c in copies):
            differ.append(row["path"])
    for what, paths in (("missing", missing), ("differing from the original", differ),
                        ("recovered though live (mode 2)", unwanted)):
        if paths:
            errors.append(f"{name} (mode {mode}): {len(paths)} files {what}, e.g. {paths[:5]}")
    print(f"{name}: {sum(len(v) for v in found.values())} files recovered", file=sys.stderr)


def check_no_disk(bin_dir, work, errors):
    folder = private_copy(bin_dir, work, "program-nodisk")
    env = environment(work)
    volume, out = os.path.join(work, "nodisk-vol"), os.path.join(work, "nodisk-out")
    os.mkdir(volume)
    os.mkdir(out)
    # The output folder on a tmpfs of the namespace: not on the volume.
    script = 'mount -t tmpfs none /sys/block && mount -t tmpfs none "$1" && shift && exec "$0" "$@"'
    cmd = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, os.path.join(folder, "DiskRecovery"),
           out, "--unattended", "--out", out, "--volume", volume]
    try:
        p = subprocess.run(cmd, cwd=folder, env=env, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired as e:
        errors.append(f"no disk listed: still running after 120 s: {e.stdout!r}")
        return
    lines = p.stdout.splitlines()
    if p.returncode in (0, None) or f"skipped\t{volume}\tno disk listed" not in lines or \
            not any(l.startswith("message\t") for l in lines):
        errors.append(f"no disk listed: exit {p.returncode}, {lines} {p.stderr[-1000:]}")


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
            if shutil.which("unshare"):
                check_no_disk(a.bin, work, errors)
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
            if p.returncode != 3 or targets != points:
                errors.append(f"two volumes: exit {p.returncode}, targets {targets}: {lines[-10:]} {p.stderr[-1500:]}")
            # Files whose clusters another file holds now: below their record's folder.
            damaged = {l.split("\t", 1)[1].split("/RecoveredFiles/", 1)[-1].split("/", 1)[-1]
                       for l in lines if l.startswith("damaged\t")}
            listed = {row["path"] for name in ("ntfs-512", "ntfs-4k")
                      for row in fixture_checks.read_tsv(os.path.join(a.fixtures, name + ".manifest.tsv"))}
            if not {"FRAG/B.BIN", "FRAG/D.BIN"} <= damaged or damaged & listed:
                errors.append(f"two volumes: damaged {sorted(damaged)}")
            # Mode 1 recovers every file of the volume, mode 2 only the deleted
            # ones: each at its path below one record folder, equal to the original.
            for name, point, mode in (("ntfs-512", points[0], 1), ("ntfs-4k", points[1], 2)):
                compare_recovered(a.fixtures, name, os.path.join(out, os.path.basename(point)), mode, errors)
            # The output folder on the second queue's volume.
            p = subprocess.run([os.path.join(folder, "DiskRecovery"), "--unattended", "--out",
                                points[1], "--volume2", points[1]],
                               cwd=folder, env=env, capture_output=True, text=True, timeout=120)
            if p.returncode == 0 or "to be scanned" not in p.stderr:
                errors.append(f"output on the --volume2 volume: exit {p.returncode}, {p.stderr}")
        finally:
            for m in mounts:
                if subprocess.run(["umount", m], capture_output=True).returncode != 0:
                    subprocess.run(["umount", "-l", m], capture_output=True)
            for l in loops:
                subprocess.run(["losetup", "-d", l], capture_output=True)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
