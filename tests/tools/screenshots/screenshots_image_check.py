#!/usr/bin/env python3
"""tools/screenshots --image on the FAT32 preview volume, in both languages:
every thumbnail it says it drew ("drawn" lines of thumbnails-*.png) is the
file's own picture scaled by ImageMagick's `convert -resize` to the drawn
size, within an RMSE bound; the preview window's picture is drawn too, and
the video window's frame, opaque, is ffmpeg's frame at 1.5 s of the video.
The originals come out of the volume through mtools, checked against the
fixture's manifest."""
import argparse, hashlib, os, subprocess, sys, tempfile

RMSE_BOUND = 0.05  # normalized; JPEG thumbnails of smooth pictures stay far below
# A frame a few hundredths of a second off, scaled by another filter, and
# x264's loss: far below a wrong or transparent frame.
VIDEO_RMSE_BOUND = 0.1


def rmse(a, b):
    r = subprocess.run(["compare", "-metric", "RMSE", a, b, "null:"], capture_output=True, text=True)
    try:
        return float(r.stderr.split("(")[1].split(")")[0])
    except (IndexError, ValueError):
        return 1.0


def check_video(work, out, image, drawn):
    """The frame the video window shows, paused at 1.5 s, in each language."""
    errors = []
    clip = os.path.join(work, "clip.mp4")
    subprocess.run(["mcopy", "-n", "-i", image, "::/VIDEO/clip.mp4", clip], check=True, capture_output=True)
    for lang in ("CN", "EN"):
        png = f"preview-video-{lang}.png"
        where = [d for d in drawn if d[1] == png]
        if not where:
            errors.append(f"{lang}: no video frame drawn")
            continue
        _, _, path, x, y, w, h = where[0]
        got = os.path.join(work, f"video-{lang}.png")
        subprocess.run(["convert", os.path.join(out, png), "-crop", f"{w}x{h}+{x}+{y}", "+repage", got],
                       check=True, capture_output=True)
        alpha = subprocess.run(["convert", got, "-alpha", "extract", "-format", "%[fx:minima]", "info:"],
                               capture_output=True, text=True).stdout.strip()
        if alpha != "1":
            errors.append(f"{png}: the frame is not opaque (least alpha {alpha})")
        expected = os.path.join(work, f"expected-video-{lang}.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "1.5", "-i", clip, "-frames:v", "1",
                        "-vf", f"scale={w}:{h}", expected], check=True, capture_output=True)
        value = rmse(expected, got)
        print(f"{png}\t{path}\t{w}x{h}\trmse {value:.4f}")
        if value > VIDEO_RMSE_BOUND:
            errors.append(f"{png}: RMSE {value:.4f} over {VIDEO_RMSE_BOUND}")
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--screenshots", required=True)
    ap.add_argument("--english-base", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    image = os.path.join(a.fixtures, "previews-fat32.img")
    manifest = os.path.join(a.fixtures, "previews-fat32.manifest.tsv")
    if not os.path.exists(image) or not os.path.exists(manifest):
        print("no preview fixture")
        return 77
    digests = {}
    with open(manifest, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if row.get("state") == "live":
                digests["/" + row["path"]] = row["sha256"]
    errors = []
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "shots")
        r = subprocess.run([a.screenshots, "--out", out, "--english-base", a.english_base, "--image", image],
                           capture_output=True, text=True, timeout=500)
        if r.returncode != 0:
            errors.append(f"screenshots exited {r.returncode}: {r.stderr[-2000:]}")
        drawn = [l.split("\t") for l in r.stdout.splitlines() if l.startswith("drawn\t")]
        thumbs = [d for d in drawn if d[1].startswith("thumbnails-")]
        for lang in ("CN", "EN"):
            if sum(1 for d in thumbs if d[1].endswith(f"-{lang}.png")) < 3:
                errors.append(f"{lang}: fewer than 3 thumbnails drawn")
            if not any(d[1] == f"preview-picture-{lang}.png" for d in drawn):
                errors.append(f"{lang}: no picture in the preview window")
        errors += check_video(work, out, image, drawn)
        # Deleted files have no name mtools could copy them by.
        thumbs = [d for d in thumbs if d[2] in digests]
        for n, (_, png, path, x, y, w, h) in enumerate(thumbs):
            original = os.path.join(work, f"{n}-" + os.path.basename(path))
            subprocess.run(["mcopy", "-n", "-i", image, "::" + path, original], check=True,
                           capture_output=True)
            raw = open(original, "rb").read()
            if hashlib.sha256(raw).hexdigest() != digests.get(path):
                errors.append(f"{path}: not the fixture's file")
                continue
            expected = os.path.join(work, f"expected-{n}.png")
            got = os.path.join(work, f"got-{n}.png")
            if path.lower().endswith(".dng"):
                # A camera file: its embedded preview, as the thumbnail builder takes it.
                ppm = subprocess.run(["dcraw", "-e", "-c", original], capture_output=True)
                if ppm.returncode != 0 or not ppm.stdout:
                    print(f"{png}\t{path}\tno embedded preview to compare with")
                    continue
                subprocess.run(["convert", "-", "-resize", f"{w}x{h}!", expected], input=ppm.stdout, check=True)
            else:
                subprocess.run(["convert", original + "[0]", "-resize", f"{w}x{h}!", "-alpha", "off",
                                "-colorspace", "sRGB", expected], check=True, capture_output=True)
            subprocess.run(["convert", os.path.join(out, png), "-crop", f"{w}x{h}+{x}+{y}", "+repage", got],
                           check=True, capture_output=True)
            value = rmse(expected, got)
            print(f"{png}\t{path}\t{w}x{h}\trmse {value:.4f}")
            if value > RMSE_BOUND:
                errors.append(f"{png} {path}: RMSE {value:.4f} over {RMSE_BOUND}")
    for e in errors:
        print("FAIL", e)
    print(f"{len(thumbs) - len([e for e in errors if 'RMSE' in e])} passed, {len(errors)} failed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
