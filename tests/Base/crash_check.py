#!/usr/bin/env python3
"""A program crashing on a worker thread: the named semaphore is posted, the
dump is written with its name, uploaded in one kind-2 packet and deleted,
"Exit exception" is reported, and the process ends by its signal within
10 s. Without a server the dump stays; once the program is ending there is
no dump. A worker that overflows its stack gets its dump too (the handler
runs on the thread's own signal stack). The server listens on 127.0.0.1 only and stops by itself."""
import os, re, signal, socket, struct, subprocess, sys, tempfile, threading, time

SEM = "/dev/shm/sem.QZM_Crash_{FC1A0E29-3523-4152-B110-3340363E5DE7}"
NAME = re.compile(r"^1K3_0_0000ABCD-_-SER_IAL_x_\d{4}\.dmp$")


def server():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    srv.settimeout(0.2)
    got = []
    stop = threading.Event()

    def serve():
        end = time.time() + 30
        while not stop.is_set() and time.time() < end:
            try:
                c, _ = srv.accept()
            except socket.timeout:
                continue
            c.settimeout(5)
            data = b""
            while True:
                try:
                    chunk = c.recv(65536)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
            c.close()
            got.append(data)
        srv.close()
    t = threading.Thread(target=serve)
    t.start()
    return srv.getsockname()[1], got, stop, t


def run(program, folder, port, *extra):
    if os.path.exists(SEM):
        os.unlink(SEM)
    start = time.time()
    # A sanitizer build keeps its own fault handler unless told to leave it.
    env = dict(os.environ, ASAN_OPTIONS="handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")
    p = subprocess.run([program, folder, str(port), *extra], capture_output=True, timeout=30, env=env)
    took = time.time() - start
    posted = None
    if os.path.exists(SEM):
        with open(SEM, "rb") as f:
            posted = struct.unpack("<I", f.read(4))[0]
    return p.returncode, took, posted


def main():
    program = sys.argv[1]
    errors = []
    with tempfile.TemporaryDirectory() as work:
        # A server that takes the upload and the report.
        port, got, stop, t = server()
        folder = os.path.join(work, "a")
        os.mkdir(folder)
        code, took, posted = run(program, folder, port)
        time.sleep(0.5)
        stop.set()
        t.join()
        if code != -signal.SIGSEGV:
            errors.append(f"with server: exit {code}")
        if took >= 10:
            errors.append(f"with server: took {took:.1f} s")
        if posted != 1:
            errors.append(f"with server: semaphore {posted}")
        if os.listdir(folder):
            errors.append(f"with server: left {os.listdir(folder)}")
        uploads = [d for d in got if len(d) >= 10 and d[8] == 2]
        events = [d for d in got if len(d) == 1104 and d[8] == 1]
        if len(uploads) != 1:
            errors.append(f"with server: {len(uploads)} uploads of {len(got)} packets")
        else:
            u = uploads[0]
            magic, total, kind, version = struct.unpack_from("<4sIBB", u)
            name = u[10:74].rstrip(b"\0").decode()
            body = u[74:]
            if magic != b"QZM " or total != len(u) or kind != 2 or version != 1:
                errors.append(f"upload header {magic} {total} {len(u)} {kind} {version}")
            if not NAME.match(name):
                errors.append(f"dump name {name}")
            if not body.startswith(b"QZM crash dump 1\nsignal 11") or b"modules\n" not in body:
                errors.append(f"dump body {body[:60]}")
        if len(events) != 1 or struct.unpack_from("<I", events[0], 10)[0] != 28 or \
                not events[0][79:].startswith(b"Exit exception --"):
            errors.append(f"exit report: {[e[:100] for e in events]}")

        # No server: the dump stays.
        folder = os.path.join(work, "b")
        os.mkdir(folder)
        code, took, posted = run(program, folder, 0)
        left = os.listdir(folder)
        if code != -signal.SIGSEGV or took >= 10 or posted != 1:
            errors.append(f"no server: exit {code}, {took:.1f} s, semaphore {posted}")
        if len(left) != 1 or not NAME.match(left[0]):
            errors.append(f"no server: left {left}")

        # A stack overflow on a worker: the handler still runs.
        folder = os.path.join(work, "d")
        os.mkdir(folder)
        code, took, posted = run(program, folder, 0, "--overflow")
        left = os.listdir(folder)
        if code != -signal.SIGSEGV or took >= 10 or posted != 1 or len(left) != 1 or not NAME.match(left[0]):
            errors.append(f"stack overflow: exit {code}, {took:.1f} s, semaphore {posted}, left {left}")

        # The program is ending: no dump.
        folder = os.path.join(work, "c")
        os.mkdir(folder)
        code, took, posted = run(program, folder, 0, "--ending")
        if code != -signal.SIGSEGV or took >= 10 or os.listdir(folder):
            errors.append(f"ending: exit {code}, {took:.1f} s, left {os.listdir(folder)}")
    if os.path.exists(SEM):
        os.unlink(SEM)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
