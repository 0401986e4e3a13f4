"""`fsprobe list` read back: the records it prints, each node's kinds by path."""

import subprocess


def records(fsprobe, image, *extra):
    """[(pick state, {path: [kind, ...]})] of `fsprobe list IMAGE --start 0
    EXTRA`; a plain listing (no "# record" line) is one record of state
    None. A path listed twice in one record has two kinds."""
    p = subprocess.run([fsprobe, "list", image, "--start", "0", *extra], capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"fsprobe list {' '.join(extra)} failed on {image}: {p.stderr}")
    out = []
    for line in p.stdout.splitlines():
        if line.startswith("# record "):
            out.append((int(line.split()[2]), {}))
        elif line.startswith("id\t"):
            if not out or out[-1][1]:
                out.append((None, {}))
        else:
            cols = line.split("\t")
            out[-1][1].setdefault(cols[7], []).append(cols[2])
    return out
