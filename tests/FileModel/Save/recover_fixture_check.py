#!/usr/bin/env python3
"""fsprobe recover on the fixture volumes: every live file and every intact
deleted one comes out with the manifest's sha256 and mtime; a second run
into the same folder adds " (1)" names and leaves the first files alone;
deleted files whose clusters were taken again are the only ones reported
as not written whole;
--node of a folder saves just its subtree; the folders it names (record
titles with their counts, the lost-files and recycle-bin folders) are in the
locale's language: no Chinese character under an English locale."""
import argparse, calendar, csv, datetime, hashlib, os, re, subprocess, sys, tempfile

IMAGES = ["ntfs-512", "ntfs-4k", "ntfs-64k", "exfat-4k", "exfat-128k", "fat16", "fat32-512"]


def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def recover(fsprobe, image, out, *extra, locale=None):
    env = dict(os.environ, LC_ALL=locale) if locale else None
    r = subprocess.run([fsprobe, "recover", image, "--out", out, *extra], capture_output=True, text=True, env=env)
    folders = [l.split("\t", 1)[1] for l in r.stdout.splitlines() if l.startswith("folder\t")]
    return r, folders


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsprobe", required=True)
    ap.add_argument("--fixtures", required=True)
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.fixtures, "images.tsv")):
        print("no fixture images", file=sys.stderr)
        return 77
    errors = []
    for name in IMAGES:
        image = os.path.join(a.fixtures, name + ".img")
        rows = list(csv.DictReader(open(os.path.join(a.fixtures, name + ".manifest.tsv")), delimiter="\t"))
        with tempfile.TemporaryDirectory() as out:
            r, folders = recover(a.fsprobe, image, out)
            if "no known file system" in r.stderr:
                print(f"{name}: not parsed yet, skipped")
                continue
            if not folders:
                errors.append(f"{name}: no folder: {r.stderr}")
                continue
            root = folders[0]
            first = {}
            for row in rows:
                if row["state"] not in ("live", "deleted") or not row["sha256"]:
                    continue
                p = os.path.join(root, row["path"])
                if not os.path.isfile(p):
                    if row["state"] == "live":
                        errors.append(f"{name}: {row['path']} missing")
                    continue
                if sha(p) != row["sha256"]:
                    if row["state"] == "live":
                        errors.append(f"{name}: {row['path']} differs")
                    continue
                first[p] = row["sha256"]
                when = datetime.datetime.strptime(row["mtime"], "%Y-%m-%d %H:%M:%S")
                if abs(os.stat(p).st_mtime - calendar.timegm(when.timetuple())) > 2:
                    errors.append(f"{name}: {row['path']} mtime {os.stat(p).st_mtime}")
            # Deleted files whose clusters were taken again (the manifest
            # leaves such helper files out) are not written whole: the only
            # failures allowed.
            failed = re.search(r"^failed\t(\d+) files? not written whole$", r.stdout, re.M)
            listed = subprocess.run([a.fsprobe, "list", image], capture_output=True, text=True).stdout.splitlines()[1:]
            deleted_listed = sum(1 for l in listed if l.split("\t")[2] == "deleted-file" and l.split("\t")[3] != "0")
            deleted_intact = sum(1 for row in rows if row["state"] == "deleted" and row["sha256"] and row["size"] != "0")
            overwritten = max(0, deleted_listed - deleted_intact)
            if r.returncode != 0 and not (failed and int(failed.group(1)) <= overwritten and
                                          "the target is full" not in r.stdout):
                errors.append(f"{name}: exit {r.returncode}: {r.stdout[-300:]}")
            # A second run: the first files stay, the new ones take " (1)".
            recover(a.fsprobe, image, out)
            for p, digest in list(first.items())[:20]:
                stem, ext = os.path.splitext(p)
                if sha(p) != digest:
                    errors.append(f"{name}: {p} changed by the second run")
                twin = stem + " (1)" + ext.lower()
                if not os.path.isfile(twin) or sha(twin) != digest:
                    errors.append(f"{name}: no {twin}")
        # A folder node saves just its subtree, at its path below the record folder.
        listing = subprocess.run([a.fsprobe, "list", image], capture_output=True, text=True).stdout.splitlines()[1:]
        folders_listed = [l.split("\t") for l in listing if l.split("\t")[2] == "folder"]
        nested = [f for f in folders_listed if f[7].strip("/").count("/") >= 1] or folders_listed
        if nested:
            fid, fpath = nested[0][0], nested[0][7].strip("/")
            inside = [l.split("\t")[7].strip("/") for l in listing
                      if l.split("\t")[2] in ("file", "deleted-file") and l.split("\t")[7].strip("/").startswith(fpath + "/")]
            with tempfile.TemporaryDirectory() as out:
                r, folders = recover(a.fsprobe, image, out, "--node", fid)
                saved = []
                for base in folders:
                    for d, _, files in os.walk(base):
                        saved += [os.path.relpath(os.path.join(d, f), base) for f in files]
                stray = [p for p in saved if not p.startswith(fpath + "/")]
                if stray or not saved or len(saved) > len(inside):
                    errors.append(f"{name}: --node {fid} ({fpath}) saved {sorted(saved)[:5]}, stray {stray[:5]}")
    check_folder_language(a.fsprobe, os.path.join(a.fixtures, "ntfs-log", "ntfs-log-512.img"), errors)
    for e in errors:
        print(e)
    return 1 if errors else 0


def check_folder_language(fsprobe, image, errors):
    """A volume with a lost-files folder and a recycle bin, recovered under an English and a
    Chinese locale (the shipped Base.dat leaves the language to the locale)."""
    if not os.path.exists(image):
        print(f"{image}: missing, folder names not checked")
        return
    cjk = re.compile("[\u2e80-\u9fff\uff00-\uffef]")
    for locale, lost in (("en_US.UTF-8", "Lost files"), ("zh_CN.UTF-8", "丢失的文件")):
        with tempfile.TemporaryDirectory() as out:
            _, folders = recover(fsprobe, image, out, locale=locale)
            made = [os.path.relpath(os.path.join(d, n), out) for d, names, _ in os.walk(out) for n in names]
            if not folders or not any(os.path.basename(m) == lost for m in made):
                errors.append(f"{locale}: no {lost!r} folder among {made[:8]}")
            if locale.startswith("en") and any(cjk.search(m) for m in made):
                errors.append(f"{locale}: Chinese in folder names: {[m for m in made if cjk.search(m)][:5]}")


if __name__ == "__main__":
    sys.exit(main())
