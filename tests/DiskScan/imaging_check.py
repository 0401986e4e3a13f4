#!/usr/bin/env python3
"""fsprobe image, the imaging edition's copy through the scan threads:
the MBR disk fixture whole (same size and sha256, every chunk read); one
partition by --start/--count (its bytes at their offset, zeros in front, the
file ending at its end); as root a loop device of the fixture; the fixture
served by faulty_image_fs with bad sectors in two chunks (exactly those
chunks failed, zeros or true bytes only there, the rate from the counts); a
Stop ("镜像停止"); a file-size limit (the failure text, exit 1). fsprobe runs
under a Chinese locale, as the imaging edition's users have it: its
messages are the Chinese ones."""
import argparse, hashlib, os, resource, shutil, signal, subprocess, sys, tempfile, time

CHUNK = 16384 * 512
SECTOR = 512


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def image(fsprobe, src, out, *extra, preexec=None):
    p = subprocess.run([fsprobe, "image", src, "--out", out, *extra], capture_output=True, text=True,
                       timeout=300, preexec_fn=preexec, env=dict(os.environ, LC_ALL="zh_CN.UTF-8"))
    chunks = None
    messages = []
    for line in p.stdout.splitlines():
        parts = line.split("\t")
        if parts[0] == "chunks" and len(parts) == 4:
            chunks = tuple(int(x) for x in parts[1:])
        elif parts[0] == "message":
            messages.append("\t".join(parts[1:]))
    return p.returncode, chunks, messages, p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--faultyfs", default="")
    a = ap.parse_args()
    src = os.path.join(a.fixtures, "mbr.img")
    if not os.path.exists(src):
        print("no fixture images (build them first)", file=sys.stderr)
        return 77
    size = os.path.getsize(src)
    total = (size // SECTOR + 16383) // 16384
    errors = []
    with tempfile.TemporaryDirectory() as work:
        # The whole disk.
        out = os.path.join(work, "whole.KKD")
        code, chunks, messages, err = image(a.fsprobe, src, out)
        if code != 0 or chunks != (total, 0, total) or not messages or messages[0] != "镜像完成！":
            errors.append(f"whole: exit {code}, chunks {chunks}, {messages}, {err}")
        elif os.path.getsize(out) != size or sha(out) != sha(src):
            errors.append(f"whole: {os.path.getsize(out)} bytes, not the fixture's {size} or its sha256")
        elif not any("镜像成功率: 100%" in m for m in messages):
            errors.append(f"whole: rate not 100: {messages}")

        # The second partition of the table (NTFS), not chunk-aligned.
        with open(src, "rb") as f:
            mbr = f.read(512)
        start, count = [int.from_bytes(mbr[446 + 16 + o:446 + 16 + o + 4], "little") for o in (8, 12)]
        out = os.path.join(work, "part.KKD")
        code, chunks, messages, err = image(a.fsprobe, src, out, "--start", str(start), "--count", str(count))
        end = (start + count) * SECTOR
        with open(out, "rb") as f:
            got = f.read()
        with open(src, "rb") as f:
            f.seek(start * SECTOR)
            real = f.read(count * SECTOR)
        if code != 0 or not messages or messages[0] != "镜像完成！":
            errors.append(f"partition: exit {code}, {messages}, {err}")
        if len(got) != end or got[start * SECTOR:] != real or got[:start * SECTOR].strip(b"\0"):
            errors.append(f"partition {start}+{count}: {len(got)} bytes, not its bytes at their offset after zeros")
        want = (start + count - 1) // 16384 - start // 16384 + 1
        if chunks != (want, 0, want):
            errors.append(f"partition: chunks {chunks}, want {want}")

        # A loop device of the fixture (root).
        if os.geteuid() == 0 and shutil.which("losetup"):
            r = subprocess.run(["losetup", "-f", "--show", "-r", src], capture_output=True, text=True)
            if r.returncode == 0:
                dev = r.stdout.strip()
                try:
                    out = os.path.join(work, "loop.KKD")
                    code, chunks, messages, err = image(a.fsprobe, dev, out)
                    if code != 0 or sha(out) != sha(src):
                        errors.append(f"loop {dev}: exit {code}, {messages}, {err}")
                finally:
                    subprocess.run(["losetup", "-d", dev])
            else:
                print("no loop device: that case is skipped", file=sys.stderr)

        # Bad sectors in chunks 2 and 5, served with EIO.
        if a.faultyfs and os.path.exists(a.faultyfs) and os.access("/dev/fuse", os.R_OK | os.W_OK) and shutil.which("fusermount3"):
            mnt = os.path.join(work, "mnt")
            os.mkdir(mnt)
            bad = [2 * 16384 + 40, 5 * 16384 + 16383]
            fs = subprocess.Popen([a.faultyfs, src, mnt, ",".join(map(str, bad))], stderr=subprocess.PIPE)
            served = os.path.join(mnt, "disk.img")
            for _ in range(100):
                if os.path.exists(served) or fs.poll() is not None:
                    break
                time.sleep(0.05)
            try:
                if os.path.exists(served):
                    out = os.path.join(work, "bad.KKD")
                    code, chunks, messages, err = image(a.fsprobe, served, out)
                    rate = (total - 2) * 100 // total
                    if code != 0 or chunks != (total - 2, 2, total):
                        errors.append(f"bad sectors: exit {code}, chunks {chunks}, {messages}, {err}")
                    if not any(f"镜像成功率: {rate}%" in m for m in messages):
                        errors.append(f"bad sectors: rate {rate} missing: {messages}")
                    with open(out, "rb") as f:
                        got = f.read()
                    with open(src, "rb") as f:
                        real = f.read()
                    if len(got) != len(real):
                        errors.append(f"bad sectors: {len(got)} bytes")
                    for s in range(0, len(real) // SECTOR):
                        mine, true = got[s * SECTOR:(s + 1) * SECTOR], real[s * SECTOR:(s + 1) * SECTOR]
                        if mine == true:
                            continue
                        if s // 16384 in (2, 5) and not mine.strip(b"\0"):
                            continue
                        errors.append(f"bad sectors: sector {s} wrong")
                        break
                else:
                    print("FUSE cannot mount here: that case is skipped", file=sys.stderr)
            finally:
                subprocess.run(["fusermount3", "-u", mnt], capture_output=True)
                fs.wait(timeout=10)

        # Stop after the first chunk.
        out = os.path.join(work, "stop.KKD")
        code, chunks, messages, err = image(a.fsprobe, src, out, "--stop-after", "1")
        if code != 1 or not messages or messages[0] != "镜像停止！":
            errors.append(f"stop: exit {code}, {messages}, {err}")

        # A file-size limit below the image (SIGXFSZ ignored): writes fail.
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20 << 20, 20 << 20))
        out = os.path.join(work, "limit.KKD")
        code, chunks, messages, err = image(a.fsprobe, src, out, preexec=limited)
        if code != 1 or not messages or messages[0] != "镜像失败！" or any("镜像完成" in m for m in messages):
            errors.append(f"file-size limit: exit {code}, {messages}, {err}")
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
