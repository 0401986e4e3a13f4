#!/usr/bin/env python3
"""scripts/setup --no-build on a machine that lacks packages, with apt-get,
dpkg-query and sleep stood in for on PATH (nothing is installed, no time
passes): while another package manager holds apt's lock it says once that
it waits and goes on when the lock is free; a lock held for 10 minutes ends
it with one more line; any other failure of apt-get is told at once."""
import os, subprocess, sys, tempfile

APT_GET = r"""#!/bin/bash
echo "$1" >> "$FAKE/calls"
n=$(wc -l < "$FAKE/calls")
if [ "$n" -le "${LOCKED_TRIES:-0}" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
if [ -n "${OTHER_ERROR:-}" ] && [ "$1" = install ]; then
  echo "E: Unable to locate package $OTHER_ERROR" >&2
  exit 100
fi
echo "fake apt-get $1"
"""
SLEEP = '#!/bin/bash\necho "$1" >> "$FAKE/sleeps"\n'
DPKG_QUERY = "#!/bin/bash\nexit 1\n"  # nothing is installed

WAITING = ("scripts/setup: apt's lock is held by process 4242 (unattended-upgr): waiting for it to finish "
           "(up to 10 minutes)...")
GAVE_UP = ("scripts/setup: apt's lock is still held by process 4242 (unattended-upgr) after 10 minutes; "
           "run scripts/setup again once it has finished")


def lines(path):
    return open(path).read().split() if os.path.exists(path) else []


def main():
    source = sys.argv[1]
    errors = []
    cases = [
        # what, locked tries, other error, exit, calls, stderr, seconds slept
        ("lock free", 0, "", 0, ["update", "install"], [], 0),
        ("lock freed after 3 tries", 3, "", 0, ["update"] * 4 + ["install"], [WAITING], 15),
        ("lock held for good", 10**6, "", 1, ["update"] * 121, [WAITING, GAVE_UP], 600),
        ("the install fails", 0, "nosuchpkg", 100, ["update", "install"],
         ["E: Unable to locate package nosuchpkg"], 0),
    ]
    for what, locked, other, want_code, want_calls, want_err, want_slept in cases:
        with tempfile.TemporaryDirectory(prefix="setup_check_") as fake:
            bin_dir = os.path.join(fake, "bin")
            os.mkdir(bin_dir)
            for name, text in (("apt-get", APT_GET), ("sleep", SLEEP), ("dpkg-query", DPKG_QUERY)):
                with open(os.path.join(bin_dir, name), "w") as f:
                    f.write(text)
                os.chmod(os.path.join(bin_dir, name), 0o755)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE=fake,
                       LOCKED_TRIES=str(locked), OTHER_ERROR=other)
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
    for e in errors:
        print("FAIL:", e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
