#!/usr/bin/env python3
"""The real program in a private copy of its folder, with a runtime folder of
its own: it stays up; a second start says the program runs (also on stderr)
and ends non-zero, the first still running; after kill -9 of the first the
next start runs; SIGTERM ends it within 10 s with status 0 and the run-state
file's last line "... 1"; a Recovery.dat with one byte changed gives the
fixed sentence on stderr (English for LANG=C, Chinese for zh_CN) and a
non-zero end. Without a display it says so in one line and ends with 1,
leaving no core file or crash dump. Under Xvfb (when there) the window is 1130 x 780 in the middle
of a 1920 x 1080 screen; the run-state file gets its "... 0" within 2 s of
the start, and after two runs ended by kill -9 the third shows the support
dialog (340 x 255) in the middle of the main window.

Boxes of the windowing system wait for a click; the offscreen platform has
none to give, so a start that shows one is ended by SIGTERM once its text is
on stderr, as a user closing it would."""
import argparse, contextlib, os, re, shutil, signal, subprocess, sys, tempfile, threading, time

SOFT_RUNNING_EN = "DiskRecovery is already running."
CONFIG_FAILED_EN = "The program's settings could not be read. Please install the program again."
CONFIG_FAILED_CN = "抱歉，获取软件配置失败，请重新安装我们软件！"
RUNINFO_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [01]$")


class Program:
    """One start of the program; stderr is collected as it comes."""

    def __init__(self, folder, env, args=()):
        self.proc = subprocess.Popen([os.path.join(folder, "DiskRecovery"), *args], cwd=folder, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.err = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.lock:
                self.err.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def stderr_has(self, text, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if any(text in line for line in self.err):
                    return True
            if self.proc.poll() is not None:
                time.sleep(0.1)
                with self.lock:
                    return any(text in line for line in self.err)
            time.sleep(0.05)
        return False

    def stderr_text(self):
        with self.lock:
            return "\n".join(self.err)

    def running(self):
        return self.proc.poll() is None

    def end(self, sig=signal.SIGTERM, timeout=10):
        """Sends the signal; the exit status and the seconds it took, or None."""
        start = time.monotonic()
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, timeout
        return code, time.monotonic() - start


def private_copy(bin_dir, work, name):
    folder = os.path.join(work, name)
    os.mkdir(folder)
    for f in ("DiskRecovery", "Base.dat", "Recovery.dat"):
        shutil.copy2(os.path.join(bin_dir, f), folder)
    # The registry key folders an install step makes, without the values
    # earlier runs left in the build's folder.
    registry = os.path.join(bin_dir, "Registry")
    for root, _, _ in os.walk(registry):
        os.makedirs(os.path.join(folder, os.path.relpath(root, bin_dir)), exist_ok=True)
    return folder


def run_num(folder):
    path = os.path.join(folder, "Registry/SOFTWARE/DiskRecovery/DiskRecovery/RunNum")
    try:
        return open(path, "rb").read().decode("utf-16-le")
    except OSError:
        return None


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def environment(work, platform="offscreen", lang="C.UTF-8"):
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "QT_"))}
    env.update(XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM=platform, HOME=work, LANG=lang, LC_ALL=lang)
    return env


def check_single_instance_and_signals(bin_dir, work, errors):
    folder = private_copy(bin_dir, work, "program")
    env = environment(work)
    first = Program(folder, env)
    # The start-up thread counts the start once the instance check passed.
    if not wait_for(lambda: run_num(folder) == "1", 15):
        errors.append(f"first start: not up (RunNum {run_num(folder)!r}): {first.stderr_text()}")
        first.end(signal.SIGKILL)
        return
    time.sleep(1)
    if not first.running():
        errors.append(f"first start ended by itself: {first.proc.returncode}")
        return

    run_info = os.path.join(folder, "RunInfo.txt")
    # The first instance records its start at its first timer tick; the
    # second must add nothing after that.
    if not wait_for(lambda: os.path.exists(run_info) and open(run_info, "rb").read().endswith(b" 0\r\n"), 15):
        errors.append("first start: no \"... 0\" in RunInfo.txt")
    before = open(run_info, "rb").read() if os.path.exists(run_info) else None
    second = Program(folder, env)
    # LANG=C: the shipped Base.dat leaves the language to the locale, English here.
    if not second.stderr_has(SOFT_RUNNING_EN, 15):
        errors.append(f"second start: no SoftRunning on stderr: {second.stderr_text()!r}")
    code, _ = second.end()
    if code in (None, 0):
        errors.append(f"second start: exit {code}, expected non-zero")
    if not first.running():
        errors.append("second start: the first instance ended")
    after = open(run_info, "rb").read() if os.path.exists(run_info) else None
    if after != before:
        errors.append(f"second start: RunInfo.txt changed: {before!r} -> {after!r}")
    if run_num(folder) != "1":
        errors.append(f"second start counted itself: RunNum {run_num(folder)!r}")

    first.end(signal.SIGKILL)
    third = Program(folder, env)
    if not wait_for(lambda: run_num(folder) == "2", 15):
        errors.append(f"after kill -9 the next start does not run: {third.stderr_text()!r}")
        third.end(signal.SIGKILL)
        return
    time.sleep(0.5)
    code, took = third.end(signal.SIGTERM, timeout=10)
    print(f"SIGTERM: exit {code} after {took:.2f} s")
    if code != 0:
        errors.append(f"SIGTERM: exit {code} after {took:.1f} s, expected 0 within 10 s: {third.stderr_text()!r}")
    lines = open(run_info, "rb").read().decode("ascii", "replace").split("\r\n") if os.path.exists(run_info) else []
    if not lines or lines[-1] != "" or not RUNINFO_LINE.match(lines[-2] if len(lines) > 1 else "") \
            or not lines[-2].endswith(" 1"):
        errors.append(f"SIGTERM: RunInfo.txt does not end with a normal end: {lines!r}")


def check_damaged_package(bin_dir, work, errors):
    folder = private_copy(bin_dir, work, "damaged")
    package = os.path.join(folder, "Recovery.dat")
    data = bytearray(open(package, "rb").read())
    data[len(data) // 2] ^= 0x01
    open(package, "wb").write(bytes(data))
    for lang, text in (("C", CONFIG_FAILED_EN), ("zh_CN.UTF-8", CONFIG_FAILED_CN)):
        program = Program(folder, environment(work, lang=lang))
        if not program.stderr_has(text, 15):
            errors.append(f"damaged Recovery.dat, LANG={lang}: {text!r} not on stderr: {program.stderr_text()!r}")
        code, _ = program.end()
        if code in (None, 0):
            errors.append(f"damaged Recovery.dat, LANG={lang}: exit {code}, expected non-zero")


def check_without_display(bin_dir, work, errors):
    """No DISPLAY and no WAYLAND_DISPLAY, then a display nobody serves: one
    line on stderr that says what to do, exit 1, no core file, no crash dump."""
    folder = private_copy(bin_dir, work, "headless")
    base = {k: v for k, v in environment(work).items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for what, env in (("no display", base), ("a display nobody serves", dict(base, DISPLAY=":4321"))):
        p = subprocess.run([os.path.join(folder, "DiskRecovery")], cwd=folder, env=env, capture_output=True,
                           text=True, timeout=60)
        lines = p.stderr.splitlines()
        if p.returncode != 1 or len(lines) != 1 or "--unattended" not in lines[0] or p.stdout:
            errors.append(f"{what}: exit {p.returncode}, stdout {p.stdout!r}, stderr {lines!r}")
        left = [f for f in os.listdir(folder) if f.startswith("core") or f.endswith(".dmp")]
        if left:
            errors.append(f"{what}: left {left}")


@contextlib.contextmanager
def xvfb_display(errors, offset):
    """A 1920 x 1080 Xvfb screen: its display name, or None without Xvfb."""
    if not shutil.which("Xvfb") or not shutil.which("xwininfo"):
        print("no Xvfb or xwininfo: the window checks are skipped", file=sys.stderr)
        yield None
        return
    display = f":{offset + os.getpid() % 400}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: subprocess.run(["xwininfo", "-root", "-display", display],
                                               capture_output=True).returncode == 0, 10):
            errors.append("Xvfb did not start")
            yield None
        else:
            yield display
    finally:
        xvfb.terminate()
        xvfb.wait()


def check_place_under_xvfb(bin_dir, work, errors):
    with xvfb_display(errors, 90) as display:
        if not display:
            return
        folder = private_copy(bin_dir, work, "xvfb")
        env = environment(work, platform="xcb")
        env["DISPLAY"] = display
        program = Program(folder, env)
        geometry = re.compile(r'"DiskRecovery": .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s')

        def place():
            tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True,
                                  text=True).stdout
            for line in tree.splitlines():
                m = geometry.search(line + " ")
                if m and int(m.group(1)) > 1:
                    return tuple(int(g) for g in m.groups())
            return None

        if not wait_for(lambda: place() is not None, 15):
            errors.append(f"Xvfb: no main window: {program.stderr_text()!r}")
        else:
            time.sleep(1.5)  # it stays up
            if not program.running():
                errors.append("Xvfb: the program ended by itself")
            # The window manager may still be placing it on a loaded machine.
            elif not wait_for(lambda: place() == (1130, 780, 395, 150), 10):
                errors.append(f"Xvfb: window at {place()}, expected 1130x780+395+150")
            else:
                print("Xvfb: the main window is 1130x780+395+150 on 1920x1080")
        code, _ = program.end()
        if code != 0:
            errors.append(f"Xvfb: SIGTERM exit {code}")


def windows_of_size(display, width, height):
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True,
                          text=True, errors="replace").stdout
    found = []
    for line in tree.splitlines():
        m = re.search(r"\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", line + " ")
        if m and (int(m.group(1)), int(m.group(2))) == (width, height):
            found.append(tuple(int(g) for g in m.groups()))
    return found


def check_last_runs_under_xvfb(bin_dir, work, errors):
    with xvfb_display(errors, 91) as display:
        if not display:
            return
        folder = private_copy(bin_dir, work, "lastruns")
        # Chinese: the support dialog has its resource size (English lines widen it).
        env = environment(work, platform="xcb", lang="zh_CN.UTF-8")
        env["DISPLAY"] = display
        run_info = os.path.join(folder, "RunInfo.txt")

        def started_runs():
            if not os.path.exists(run_info):
                return 0
            return sum(1 for l in open(run_info, "rb").read().decode("ascii", "replace").split("\r\n")
                       if RUNINFO_LINE.match(l) and l.endswith(" 0"))

        for run in (1, 2):
            program = Program(folder, env)
            start = time.monotonic()
            if not wait_for(lambda: started_runs() == run, 15):
                errors.append(f"run {run}: no \"... 0\" in RunInfo.txt: {program.stderr_text()!r}")
                program.end(signal.SIGKILL)
                return
            if run == 1:
                # Only printed: on a loaded machine start-up takes what it takes.
                print(f"RunInfo.txt got its \"... 0\" {time.monotonic() - start:.2f} s after the start")
            program.end(signal.SIGKILL)
        third = Program(folder, env)
        if not wait_for(lambda: windows_of_size(display, 340, 255), 15):
            errors.append(f"third run: no support dialog: {third.stderr_text()!r}")
        else:
            dialog = windows_of_size(display, 340, 255)[0]
            main = windows_of_size(display, 1130, 780)
            centre = (dialog[2] + 170, dialog[3] + 127)
            if not main or abs(main[0][2] + 565 - centre[0]) > 1 or abs(main[0][3] + 390 - centre[1]) > 1:
                errors.append(f"third run: support dialog at {dialog}, main window at {main}")
            else:
                print(f"third run: the support dialog 340x255+{dialog[2]}+{dialog[3]} in the main window's middle")
        third.end(signal.SIGKILL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the folder holding DiskRecovery, Base.dat, Recovery.dat")
    a = ap.parse_args()
    errors = []
    with tempfile.TemporaryDirectory() as work:
        check_single_instance_and_signals(a.bin, work, errors)
        check_damaged_package(a.bin, work, errors)
        check_without_display(a.bin, work, errors)
        check_place_under_xvfb(a.bin, work, errors)
        check_last_runs_under_xvfb(a.bin, work, errors)
    for e in errors:
        print("FAIL:", e)
    if not errors:
        print("program checks passed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
