#!/usr/bin/env python3
"""A small server on 127.0.0.1 for the network tests: it prints its port on
the first line of stdout, serves until its standard input closes or its time
limit passes, and then ends by itself.

  local_server.py tcp OUTDIR [--limit S] [--reply BYTES]
      Takes connections one after another; the bytes of each go to
      OUTDIR/NNN.bin (written once the peer closes), and REPLY (hex) is
      answered first when given.
  local_server.py http ROUTES.json [--limit S]
      GET PATH answers with ROUTES[PATH]: {"status": N, "body_hex": "...",
      "headers": {...}, "repeat": N (body repeated)}; other paths 404.
      Every request is logged to stderr.
"""
import argparse, http.server, json, os, socket, sys, threading, time


def stop_when_stdin_closes(limit, stop):
    def watch():
        try:
            sys.stdin.read()
        except Exception:
            pass
        stop.set()
    threading.Thread(target=watch, daemon=True).start()
    threading.Timer(limit, stop.set).start()


def serve_tcp(a, stop):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    srv.settimeout(0.2)
    print(srv.getsockname()[1], flush=True)
    reply = bytes.fromhex(a.reply) if a.reply else b""
    n = 0
    while not stop.is_set():
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        conn.settimeout(5)
        data = b""
        try:
            if reply:
                conn.sendall(reply)
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        conn.close()
        tmp = os.path.join(a.out, "%03d.tmp" % n)
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, os.path.join(a.out, "%03d.bin" % n))
        n += 1
    srv.close()


def serve_http(a, stop):
    with open(a.routes) as f:
        routes = json.load(f)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            route = routes.get(self.path)
            print("GET " + self.path, file=sys.stderr, flush=True)
            if route is None:
                self.send_response(404)
                self.end_headers()
                return
            body = bytes.fromhex(route.get("body_hex", "")) * route.get("repeat", 1)
            self.send_response(route.get("status", 200))
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.timeout = 0.2
    print(httpd.server_address[1], flush=True)
    while not stop.is_set():
        httpd.handle_request()
    httpd.server_close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["tcp", "http"])
    ap.add_argument("target")
    ap.add_argument("--limit", type=float, default=60)
    ap.add_argument("--reply", default="")
    a = ap.parse_args()
    stop = threading.Event()
    stop_when_stdin_closes(a.limit, stop)
    if a.mode == "tcp":
        a.out = a.target
        serve_tcp(a, stop)
    else:
        a.routes = a.target
        serve_http(a, stop)
    os._exit(0)


if __name__ == "__main__":
    main()
