#!/usr/bin/env python3
"""scripts/setup --no-build on a machine that lacks packages, with apt-get,
dpkg-query and sleep stood in for on PATH (nothing is installed unless a
case says so, no time passes): it asks dpkg once for every package and
installs just the missing ones; while another package manager holds apt's
lock it says once that it waits and goes on when the lock is free; a lock
held for 10 minutes ends it with one more line; any other failure of
apt-get is told at once. The held lock is tried once a minute (the step is
the environment's), so the ten minutes take 11 calls, not 121."""
import os, subprocess, sys, tempfile

APT_GET = r"""#!/bin/bash
echo "$1" >> "$FAKE/calls"
n=$(wc -l < "$FAKE/calls")
if [ "$n" -le "${LOCKED_TRIES:-0}" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
[ "$1" = install ] && echo "$@" >> "$FAKE/installed"
if [ -n "${OTHER_ERROR:-}" ] && [ "$1" = install ]; then
  echo "E: Unable to locate package $OTHER_ERROR" >&2
  exit 100
fi
echo "fake apt-get $1"
"""
SLEEP = '#!/bin/bash\necho "$1" >> "$FAKE/sleeps"\n'
# dpkg-query -W -f='${Package} ${Status}\n' PKG...: the packages named in
# $INSTALLED are installed, the others unknown (as dpkg says: exit 1).
DPKG_QUERY = r"""#!/bin/bash
echo call >> "$FAKE/dpkg_calls"
shift 2
code=0
for p in "$@"; do
  if [[ " $INSTALLED " == *" $p "* ]]; then echo "$p install ok installed"
  else echo "dpkg-query: no packages found matching $p" >&2; code=1; fi
done
exit $code
"""

WAITING = ("scripts/setup: apt's lock is held by process 4242 (unattended-upgr): waiting for it to finish "
           "(up to 10 minutes)...")
GAVE_UP = ("scripts/setup: apt's lock is still held by process 4242 (unattended-upgr) after 10 minutes; "
           "run scripts/setup again once it has finished")


def lines(path):
    return open(path).read().split() if os.path.exists(path) else []


def setup_packages(source):
    """The packages scripts/setup installs, in its order: its list and the
    fixtures' packages.txt."""
    text = open(os.path.join(source, "scripts", "setup")).read()
    listed = text.split("packages=(", 1)[1].split("\n)", 1)[0]
    names = [w for line in listed.splitlines() for w in line.split("#", 1)[0].split()]
    extra = os.path.join(source, "tests", "fixtures", "packages.txt")
    if os.path.exists(extra):
        names += [l.strip() for l in open(extra) if l.strip() and not l.startswith("#")]
    return names


def main():
    source = sys.argv[1]
    errors = []
    packages = setup_packages(source)
    all_but_two = " ".join(p for p in packages if p not in ("cmake", "sleuthkit"))
    cases = [
        # what, installed, wait step, locked tries, other error, exit, calls, stderr, seconds slept
        ("lock free", "", "", 0, "", 0, ["update", "install"], [], 0),
        ("all but two installed", all_but_two, "", 0, "", 0, ["update", "install"], [], 0),
        ("all installed", " ".join(packages), "", 0, "", 0, [], [], 0),
        ("lock freed after 3 tries", "", "", 3, "", 0, ["update"] * 4 + ["install"], [WAITING], 15),
        ("lock held for good", "", "60", 10**6, "", 1, ["update"] * 11, [WAITING, GAVE_UP], 600),
        ("the install fails", "", "", 0, "nosuchpkg", 100, ["update", "install"],
         ["E: Unable to locate package nosuchpkg"], 0),
    ]
    for what, installed, step, locked, other, want_code, want_calls, want_err, want_slept in cases:
        with tempfile.TemporaryDirectory(prefix="setup_check_") as fake:
            bin_dir = os.path.join(fake, "bin")
            os.mkdir(bin_dir)
            for name, text in (("apt-get", APT_GET), ("sleep", SLEEP), ("dpkg-query", DPKG_QUERY)):
                with open(os.path.join(bin_dir, name), "w") as f:
                    f.write(text)
                os.chmod(os.path.join(bin_dir, name), 0o755)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE=fake,
                       LOCKED_TRIES=str(locked), OTHER_ERROR=other, INSTALLED=installed)
            env.pop("SETUP_LOCK_WAIT", None)
            env.pop("SETUP_LOCK_WAIT_STEP", None)
            if step:
                env["SETUP_LOCK_WAIT_STEP"] = step
            p = subprocess.run(["bash", os.path.join(source, "scripts", "setup"), "--no-build"], env=env,
                               capture_output=True, text=True, timeout=50)
            calls = lines(os.path.join(fake, "calls"))
            slept = sum(int(s) for s in lines(os.path.join(fake, "sleeps")))
            got = (p.returncode, calls, p.stderr.splitlines(), slept)
            if got != (want_code, want_calls, want_err, want_slept):
                errors.append(f"{what}: exit {p.returncode}, calls {calls[:6]}... ({len(calls)}), "
                              f"stderr {p.stderr.splitlines()}, slept {slept} s")
            if want_code == 0 and p.stdout.splitlines() != [f"fake apt-get {c}" for c in want_calls[-2:]]:
                errors.append(f"{what}: apt-get's own output not passed on: {p.stdout!r}")
            dpkg_calls = len(lines(os.path.join(fake, "dpkg_calls")))
            if dpkg_calls != 1:
                errors.append(f"{what}: dpkg-query ran {dpkg_calls} times, not once")
            asked = open(os.path.join(fake, "installed")).read().split()[4:] \
                if os.path.exists(os.path.join(fake, "installed")) else []
            want_asked = [] if "install" not in want_calls else \
                [q for q in packages if f" {q} " not in f" {installed} "]
            if asked != want_asked:
                errors.append(f"{what}: installed {asked[:6]}... ({len(asked)}), "
                              f"not the {len(want_asked)} missing")
    for e in errors:
        print("FAIL:", e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
