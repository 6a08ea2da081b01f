#!/usr/bin/python3
"""Time from starting `snip_app --qt-snip` to its overlay being mapped, and the child's peak
memory, on a private Xvfb; with and without a compositing manager. Run by hand, not in CI.

Usage: snip_overlay_startup.py SNIP_APP [--runs 20] [--size 1920x1080]

The map time is taken from a MapNotify that `xev -root -event substructure` reports for the
overlay; the peak memory is /usr/bin/time's maximum resident set size of the child, which is
ended with a small synthetic drag after each run. Needs Xvfb, xev, xdotool, xcompmgr, time.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from map_watcher import MAP_LIMIT_S, MapWatcher, end_all, start_xvfb


class XServer:
    def __init__(self, size):
        self.server, self.display = start_xvfb(size)
        # No session bus: libdbus would start one per run, which then competes with the next run.
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.extra = []

    def start(self, command):
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.extra.append(process)
        return process

    def close(self):
        end_all([self.server] + self.extra)


def one_run(snip_app, server, watcher, folder):
    report = os.path.join(folder, "time.txt")
    env = dict(server.env, TMPDIR=folder)
    began = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-v", "-o", report, snip_app, "--qt-snip"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    mapped = watcher.first_after(began)
    if mapped is None:
        child.kill()
        raise RuntimeError("the overlay did not appear")
    subprocess.run(["xdotool", "mousemove", "10", "10", "mousedown", "1", "mousemove", "60", "50",
                    "mouseup", "1"], env=server.env, check=True)
    out, _ = child.communicate(timeout=MAP_LIMIT_S)
    path = out.decode().strip()
    if path:
        os.remove(path)
    with open(report) as lines:
        peak_kib = next(int(line.split(":")[1]) for line in lines
                        if "Maximum resident set size" in line)
    return (mapped - began) * 1000, peak_kib / 1024


def measure(snip_app, size, runs, compositor):
    server = XServer(size)
    try:
        if compositor:
            server.start(["xcompmgr"])
            time.sleep(0.5)
        watcher = MapWatcher(server)
        with tempfile.TemporaryDirectory() as folder:
            one_run(snip_app, server, watcher, folder)  # warm the file cache, not counted
            results = [one_run(snip_app, server, watcher, folder) for _ in range(runs)]
    finally:
        server.close()
    times = [t for t, _ in results]
    peaks = [m for _, m in results]
    label = "with xcompmgr (live grab)" if compositor else "without compositor (screen picture)"
    print(f"{label}: to overlay mapped median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}); "
          f"peak RSS median {statistics.median(peaks):.1f} MiB (max {max(peaks):.1f}); "
          f"{runs} runs, screen {size}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("snip_app")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--size", default="1920x1080")
    args = parser.parse_args()
    for compositor in (False, True):
        measure(os.path.abspath(args.snip_app), args.size, args.runs, compositor)


if __name__ == "__main__":
    sys.exit(main())
