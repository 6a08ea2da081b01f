#!/usr/bin/env python3
"""Login latency of the sandbox while hostile clients flood it.

Starts a sandbox on a fresh state folder (or uses one already running with --port and --ca),
then for each flood logs in with the demo account every --every seconds while the flood goes on,
each login on a new connection that gives up after 10 s as the client does, and prints a table.

Floods:
  idle       200 TCP connections that never send a TLS hello
  slow-head  16 TLS connections that each send one header line every 3 s (reconnecting when
             the server closes them)

Each flood comes from the login's own address (127.0.0.1) and from another one (127.0.0.2).
Only loopback addresses are ever used.

  python3 sandbox/bench/flood.py --sandbox build/release/sandbox/snip_sandbox
"""
import argparse
import http.client
import json
import os
import socket
import ssl
import statistics
import subprocess
import tempfile
import threading
import time

CLIENT_TIMEOUT = 10.0


def tls_context(ca):
    context = ssl.create_default_context(cafile=ca)
    context.check_hostname = False
    return context


def login(port, ca, username, password):
    """Seconds to the login's answer, or None when the client would have given up."""
    started = time.monotonic()
    try:
        connection = http.client.HTTPSConnection(
            "127.0.0.1", port, context=tls_context(ca), timeout=CLIENT_TIMEOUT)
        connection.request("POST", "/users/api/login/",
                           body=json.dumps({"username": username, "password": password}),
                           headers={"Content-Type": "application/json"})
        status = connection.getresponse().status
        connection.close()
    except (OSError, http.client.HTTPException):
        return None
    return time.monotonic() - started if status == 200 else None


class IdleFlood:
    def __init__(self, port, source, count=200):
        self.sockets = []
        for _ in range(count):
            s = socket.socket()
            s.bind((source, 0))
            try:
                s.connect(("127.0.0.1", port))
            except OSError:
                s.close()
                continue
            self.sockets.append(s)

    def stop(self):
        for s in self.sockets:
            s.close()


class SlowHeadFlood:
    def __init__(self, port, ca, source, count=16, interval=3.0):
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.drip, args=(port, ca, source, interval))
                        for _ in range(count)]
        for t in self.threads:
            t.start()

    def drip(self, port, ca, source, interval):
        context = tls_context(ca)
        while not self.stopping.is_set():
            try:
                raw = socket.create_connection(("127.0.0.1", port), timeout=CLIENT_TIMEOUT,
                                               source_address=(source, 0))
                with context.wrap_socket(raw) as s:
                    s.sendall(b"POST /users/api/login/ HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                    line = 0
                    while not self.stopping.wait(interval):
                        s.sendall(b"X-Slow-%d: 1\r\n" % line)
                        line += 1
            except OSError:
                self.stopping.wait(0.1)

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join()


def measure(name, source, flood, port, ca, user, password, seconds, every):
    time.sleep(1.0)  # the flood is in place
    latencies = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        latencies.append(login(port, ca, user, password))
        time.sleep(every)
    if flood:
        flood.stop()
    answered = [x for x in latencies if x is not None]
    row = (name, source, len(latencies), len(answered),
           statistics.median(answered) if answered else float("nan"),
           max(answered) if answered else float("nan"))
    print("| %-9s | %-9s | %6d | %8d | %10.3f | %7.3f |" % row, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sandbox", help="snip_sandbox to start on a fresh state folder")
    parser.add_argument("--port", type=int, default=24640)
    parser.add_argument("--ca", help="CA of a sandbox already running on --port")
    parser.add_argument("--seconds", type=float, default=30.0, help="logins during each flood")
    parser.add_argument("--every", type=float, default=1.0, help="pause between logins")
    args = parser.parse_args()

    process = None
    state = tempfile.mkdtemp(prefix="snip_flood_")
    ca = args.ca
    if args.sandbox:
        process = subprocess.Popen(
            [args.sandbox, "--state", state, "--port", str(args.port), "--ocr-workers", "1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in process.stdout:
            if "listening on" in line:
                break
        ca = os.path.join(state, "tls", "ca.pem")
    if not ca:
        parser.error("give --sandbox, or --ca of the sandbox on --port")
    user, password = "0900000001", "demo1234"
    if args.sandbox:
        user, password = subprocess.run([args.sandbox, "--demo-login"], capture_output=True,
                                        text=True, check=True).stdout.split()
    try:
        print("| flood     | from      | logins | answered | median (s) | max (s) |")
        print("|-----------|-----------|--------|----------|------------|---------|")
        measure("none", "-", None, args.port, ca, user, password, 5, args.every)
        for source in ("127.0.0.1", "127.0.0.2"):
            measure("idle", source, IdleFlood(args.port, source), args.port, ca, user,
                    password, args.seconds, args.every)
            measure("slow-head", source, SlowHeadFlood(args.port, ca, source), args.port, ca,
                    user, password, args.seconds, args.every)
    finally:
        if process:
            process.terminate()
            process.wait(timeout=10)


if __name__ == "__main__":
    main()
