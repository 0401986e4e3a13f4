#!/usr/bin/env python3
"""The program's unattended run on the MBR and GPT disk fixtures, each grown
sparse to 128 MiB as a user's larger image would be: every target is
reported, with one record line per result record in the columns of fsprobe
carve --records (the same records fsprobe finds, the partitions of the
manifest among them, each with its files), and the run ends with 0. A
64 MiB image is skipped and the run ends non-zero. The scan progress strip's
lines are printed as it changes: each target's scan lines count to the
image's MB, their positions never fall back. SIGTERM during a scan
ends the run within 10 s. An output folder on a volume to be scanned is
refused, also on an ntfs-3g mount of a loop device over the image to be
scanned (nothing is made there)."""
import argparse, os, re, shutil, signal, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_check import environment, private_copy  # noqa: E402

MiB = 1024 * 1024


def grown(src, dst, size):
    subprocess.run(["cp", "--sparse=always", src, dst], check=True)
    os.truncate(dst, size)
    return dst


def records_of(fsprobe, image):
    out = subprocess.run([fsprobe, "carve", image, "--records"], check=True, capture_output=True,
                         text=True, timeout=600).stdout.splitlines()
    rows = []
    for line in out[1:]:
        if not line:
            break
        rows.append(line.split("\t")[:5])  # fs, start, sectors, pick, files (titles come from language texts)
    return rows


def manifest_parts(fixtures, name):
    with open(os.path.join(fixtures, "images.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row["name"] == name:
                return [int(p.split(":")[0]) for p in row["partitions"].split()]
    return None


def manifest_files(fixtures, name):
    """Live files per partition start."""
    counts = {}
    with open(os.path.join(fixtures, name + ".manifest.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row["path"].endswith("/") or row["state"] != "live":
                continue
            start = int(row["part_start_lba"])
            counts[start] = counts.get(start, 0) + 1
    return counts


def run(folder, env, args, timeout=900):
    p = subprocess.run([os.path.join(folder, "DiskRecovery"), "--unattended", *args], cwd=folder, env=env,
                       capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout.splitlines(), p.stderr


def by_target(lines):
    targets, current = {}, None
    for line in lines:
        parts = line.split("\t")
        if parts[0] == "target":
            current = parts[1]
            targets[current] = []
        elif parts[0] == "record" and current is not None:
            targets[current].append(parts[1:6])
    return targets


def progress_by_target(lines):
    """(position MB, total MB) of the strip's scan lines, per target; a
    target's lines come before its target line."""
    targets, pending = {}, []
    for line in lines:
        parts = line.split("\t")
        if parts[0] == "progress" and len(parts) == 4:
            m = re.search(r": (\d+)\(MB\)/(\d+)\(MB\)", parts[3])
            if m:
                pending.append((int(m.group(1)), int(m.group(2)), int(parts[1])))
        elif parts[0] == "target":
            targets[parts[1]] = pending
            pending = []
    return targets


def mounted_image_refused(folder, env, work, fixture):
    """The image's own volume, mounted by ntfs-3g through a loop device, as
    the output folder of a run that scans the image."""
    if os.geteuid() != 0 or not shutil.which("ntfs-3g") or not os.path.exists("/dev/fuse"):
        print("mounted image: needs root, ntfs-3g and /dev/fuse; not checked")
        return []
    image = os.path.join(work, "mounted.img")
    subprocess.run(["cp", "--sparse=always", fixture, image], check=True)
    point = os.path.join(work, "mnt")
    os.mkdir(point)
    loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    errors = []
    try:
        subprocess.run(["ntfs-3g", loop, point], check=True)
        try:
            out = os.path.join(point, "out")
            code, lines, err = run(folder, env, ["--out", out, "--image", image])
            if code == 0 or "to be scanned" not in err:
                errors.append(f"output on the mounted image: exit {code}, {err}")
            if os.path.exists(out):
                errors.append("output on the mounted image: the folder was made there")
        finally:
            subprocess.run(["umount", point], check=False)
    finally:
        subprocess.run(["losetup", "-d", loop], check=False)
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.fixtures, "images.tsv")):
        print("no fixture images", file=sys.stderr)
        return 77
    errors = []
    with tempfile.TemporaryDirectory(prefix="unattended_") as work:
        folder = private_copy(a.bin, work, "program")
        env = environment(work)
        out = os.path.join(work, "out")

        # Two disks scanned one after the other.
        images = {}
        for name in ("mbr", "gpt"):
            images[name] = grown(os.path.join(a.fixtures, name + ".img"), os.path.join(work, name + "-128.img"),
                                 128 * MiB)
        code, lines, err = run(folder, env, ["--out", out, "--image", images["mbr"], "--image", images["gpt"]])
        if code != 0:
            errors.append(f"two disks: exit {code}: {lines[-5:]} {err[-2000:]}")
        if not os.path.isdir(out):
            errors.append("the output folder was not made")
        targets = by_target(lines)
        progress = progress_by_target(lines)
        for name, image in images.items():
            seen = progress.get(image, [])
            if not seen:
                errors.append(f"{name}: no progress line")
            if any(total != 128 for _, total, _ in seen):
                errors.append(f"{name}: progress totals {sorted({t for _, t, _ in seen})} != 128 MB")
            positions = [p for p, _, _ in seen]
            bars = [b for _, _, b in seen]
            if positions != sorted(positions) or bars != sorted(bars):
                errors.append(f"{name}: progress fell back: {seen}")
            got = targets.get(image)
            if got is None:
                errors.append(f"{name}: no target line: {lines}")
                continue
            want = records_of(a.fsprobe, image)
            if sorted(got) != sorted(want):
                errors.append(f"{name}: records {got} != fsprobe's {want}")
            # Each partition of the manifest is a record with files (those
            # of its root and first folders: the model loads deeper ones when
            # a view opens them).
            starts = {int(r[1]): int(r[4]) for r in got}
            files = manifest_files(a.fixtures, name)
            for start in manifest_parts(a.fixtures, name) or []:
                if start not in starts:
                    errors.append(f"{name}: no record of the partition at {start}")
                elif files.get(start, 0) and starts[start] == 0:
                    errors.append(f"{name}: partition {start}: no files")

        # A 64 MiB image is below the unattended minimum.
        small = grown(os.path.join(a.fixtures, "gpt.img"), os.path.join(work, "small.img"), 64 * MiB)
        code, lines, _ = run(folder, env, ["--out", out, "--image", small])
        if code == 0 or f"skipped\t{small}\tFile too small!" not in lines:
            errors.append(f"64 MiB image: exit {code}, {lines}")

        # An output folder on a volume to be scanned.
        code, lines, err = run(folder, env, ["--out", os.path.join(work, "o2"), "--volume", work])
        if code == 0 or "to be scanned" not in err:
            errors.append(f"output on the scanned volume: exit {code}, {err}")

        # An output folder on a volume mounted from the image to be scanned.
        errors += mounted_image_refused(folder, env, work, os.path.join(a.fixtures, "ntfs-4k.img"))

        # SIGTERM during a scan of a big sparse image.
        big = os.path.join(work, "big.img")
        with open(big, "wb") as f:
            f.truncate(256 * 1024 * MiB)  # holes read fast: long enough to be mid-scan after 4 s
        p = subprocess.Popen([os.path.join(folder, "DiskRecovery"), "--unattended", "--out", out, "--image", big],
                             cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(4)
        start = time.monotonic()
        p.send_signal(signal.SIGTERM)
        try:
            code = p.wait(timeout=10)
            if code == 0:
                errors.append("SIGTERM mid-scan: exit 0")
            if "target\t" in p.stdout.read():
                errors.append("SIGTERM came after the scan had ended: make the image bigger")
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            errors.append("SIGTERM mid-scan: still running after 10 s")
        print(f"SIGTERM: ended after {time.monotonic() - start:.1f} s")

    for e in errors:
        print("FAIL:", e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
