#!/usr/bin/python3
"""Time from the quick snip's key press to its overlay on the screen, beside the other ways into
the same snip: `snip_app --snip` handed to the running program, and the overlay child started on
its own (what a snip spends after its session check when no child waits: before the login's
child has started, or where it has ended). The snip button's path is the shortcut's without the
key press. Run by hand, not in CI.

Usage: shortcut_overlay_latency.py SNIP_APP SNIP_SANDBOX --port PORT --ca CA_FILE [--runs 20]

SNIP_APP is a build that talks to https://127.0.0.1:PORT and trusts CA_FILE (the build tree's
snip_app_sandbox_e2e, whose port is SNIP_SANDBOX_E2E_PORT and whose CA file is
tests/e2e/sandbox_e2e_ca.pem there). The bench starts snip_sandbox on that port with a fresh
state folder, copies its CA to CA_FILE, starts the program on a private Xvfb with no compositing
manager, logs in with the demo account by typing, then presses Ctrl+Alt+S with XTEST (xdotool)
and takes the MapNotify of the overlay that `xev -root` reports; Esc ends each overlay. Each
quick snip includes its session check against the local sandbox, as a user's does.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from map_watcher import MAP_LIMIT_S, MapWatcher, end_all, start_xvfb

DEMO_LINE = "snip_sandbox: made the demo account: user "
SETTLE_S = 0.6  # the overlay's end reaches the window and its snip button comes back


class Session:
    def __init__(self, folder, size):
        self.server, self.display = start_xvfb(size)
        for sub in ("home", "config", "runtime", "tmp", "state"):
            os.makedirs(os.path.join(folder, sub), mode=0o700, exist_ok=True)
        self.folder = folder
        # No session bus: notifications fall back to the status line, nothing is started per run.
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        DBUS_SESSION_BUS_ADDRESS="disabled:", HOME=os.path.join(folder, "home"),
                        XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
                        TMPDIR=os.path.join(folder, "tmp"), LC_ALL="C.UTF-8")
        self.extra = []

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, **kwargs)
        self.extra.append(process)
        return process

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def close(self):
        end_all([self.server] + self.extra)


def start_sandbox(session, sandbox, port, ca):
    state = os.path.join(session.folder, "state")
    process = session.start([sandbox, "--state", state, "--host", "127.0.0.1", "--port",
                             str(port), "--ocr-workers", "1"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    for line in process.stdout:
        if line.startswith(DEMO_LINE):
            user, password = line[len(DEMO_LINE):].strip().split(", password ")
            break
    else:
        raise RuntimeError("snip_sandbox printed no demo login")
    shutil.copyfile(os.path.join(state, "tls", "ca.pem"), ca)
    return user, password


def log_in(session, snip_app, user, password):
    session.start([snip_app], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                             "DOKRA V2$"], env=session.env, check=True, capture_output=True,
                            text=True).stdout.split()[0]
    session.xdotool("windowfocus", "--sync", window)
    time.sleep(0.5)  # the entries are filled just after the first frame
    session.xdotool("type", "--delay", "20", user)
    session.xdotool("key", "Tab")
    session.xdotool("type", "--delay", "20", password)
    session.xdotool("key", "Tab", "space")
    time.sleep(3)


def timed(session, watcher, start_snip, runs):
    times = []
    for i in range(runs + 1):
        began = time.monotonic()
        start_snip()
        mapped = watcher.first_after(began)
        if mapped is None:
            raise RuntimeError("the overlay did not appear")
        session.xdotool("key", "Escape")
        time.sleep(SETTLE_S)
        if i > 0:  # the first warms the file cache and the connection
            times.append((mapped - began) * 1000)
    return times


def report(label, times):
    print(f"{label}: median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}), {len(times)} runs")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("snip_app")
    parser.add_argument("snip_sandbox")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--size", default="1920x1080")
    args = parser.parse_args()
    snip_app = os.path.abspath(args.snip_app)
    with tempfile.TemporaryDirectory() as folder:
        session = Session(folder, args.size)
        try:
            user, password = start_sandbox(session, os.path.abspath(args.snip_sandbox),
                                           args.port, args.ca)
            log_in(session, snip_app, user, password)
            watcher = MapWatcher(session)
            report("Ctrl+Alt+S to overlay mapped (XTEST key press, session check, child)",
                   timed(session, watcher,
                         lambda: session.xdotool("key", "ctrl+alt+s"), args.runs))
            report("snip_app --snip to overlay mapped (second process, socket, same path)",
                   timed(session, watcher,
                         lambda: session.start([snip_app, "--snip"]),
                         args.runs))
            report("snip_app --qt-snip alone to overlay mapped (the child's share of any path)",
                   timed(session, watcher,
                         lambda: session.start([snip_app, "--qt-snip"],
                                                 stdout=subprocess.DEVNULL), args.runs))
        finally:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
