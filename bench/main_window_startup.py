#!/usr/bin/python3
"""Time from starting `snip_app` to its main window being mapped, side by side with a bare Qt
Widgets program (a QApplication and one 400x300 window) built here with the same Qt. Run by
hand, not in CI.

Usage: main_window_startup.py SNIP_APP [SNIP_APP ...] [--runs 15] [--size 1920x1080]
                              [--session-bus] [--remembered]

The bare program runs twice per round, as it is and with Qt's GL integration turned off
(QT_XCB_GL_INTEGRATION=none, as snip_app sets it for itself), then each snip_app given (two
builds, before and after a change, compare in one run); all in turns on one
private Xvfb without a compositing manager, each after one uncounted warm-up run, with the same
environment otherwise: by default no session bus (DBUS_SESSION_BUS_ADDRESS=disabled:); with
--session-bus a private dbus-daemon that all use. --remembered writes a remembered login into the
private home folder, so that snip_app asks the credential store for its password at start-up
(on the private bus nobody owns the Secret Service, so the store answers at once that there is
none; without a bus it fails at once).

The map time is taken from the MapNotify that `xev -root -event substructure` reports; each
program is ended with SIGTERM once mapped. Needs g++, pkg-config, Qt 5 development files, Xvfb,
xev and, for --session-bus, dbus-daemon.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from map_watcher import MapWatcher, end_all, start_xvfb
HERE = os.path.dirname(os.path.abspath(__file__))

BARE_PROGRAM = r"""
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    return application.exec();
}
"""


def build_bare(folder):
    source = os.path.join(folder, "bare_window.cpp")
    program = os.path.join(folder, "bare_window")
    with open(source, "w") as out:
        out.write(BARE_PROGRAM)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt5Widgets"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["g++", "-O2", "-fPIC", source, "-o", program] + flags, check=True)
    return program


class Desktop:
    """A private Xvfb, optionally a private session bus, and a private home folder."""

    def __init__(self, size, folder, session_bus):
        self.extra = []
        self.server, display = start_xvfb(size)
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        self.home = home
        self.env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_RUNTIME_DIR=folder, TMPDIR=folder,
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.env.pop("WAYLAND_DISPLAY", None)
        if session_bus:
            bus = subprocess.Popen(
                ["dbus-daemon", "--config-file", os.path.join(HERE, "..", "tests", "e2e",
                                                             "session_bus.conf"),
                 "--print-address=1", "--nofork"],
                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.extra.append(bus)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def close(self):
        end_all([self.server] + self.extra)


def one_run(command, desktop, watcher):
    program, extra_env = command
    began = time.monotonic()
    child = subprocess.Popen([program], env=dict(desktop.env, **extra_env),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = watcher.first_after(began)
    child.terminate()
    child.wait()
    if mapped is None:
        raise RuntimeError(program + ": no window appeared")
    time.sleep(0.1)  # the server forgets the window before the next run
    return (mapped - began) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("snip_app", nargs="+")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--session-bus", action="store_true")
    parser.add_argument("--remembered", action="store_true")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="main_window_startup.")
    desktop = None
    try:
        bare = build_bare(folder)
        commands = {
            "bare Qt window": (bare, {}),
            "bare, GL off": (bare, {"QT_XCB_GL_INTEGRATION": "none"}),
        }
        for path in args.snip_app:
            commands[path] = (os.path.abspath(path), {})
        desktop = Desktop(args.size, folder, args.session_bus)
        if args.remembered:
            with open(os.path.join(desktop.home, ".mirelo_login.json"), "w") as out:
                out.write('{"email": "0900000001"}')
        watcher = MapWatcher(desktop)
        for command in commands.values():
            one_run(command, desktop, watcher)  # warm the file cache, not counted
        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                times[name].append(one_run(command, desktop, watcher))
    finally:
        if desktop:
            desktop.close()
        shutil.rmtree(folder, ignore_errors=True)

    bus = "private session bus" if args.session_bus else "no session bus (disabled:)"
    login = ", remembered login" if args.remembered else ""
    print(f"{args.runs} runs each, in turns, screen {args.size}, no compositor, {bus}{login}")
    for name, values in times.items():
        print(f"{name}: to mapped median {statistics.median(values):.1f} ms "
              f"(min {min(values):.1f}, max {max(values):.1f})")
    for path in args.snip_app:
        app = times[path]
        for name in ("bare Qt window", "bare, GL off"):
            ratios = [a / b for a, b in zip(app, times[name])]
            print(f"{path} / {name}: ratio of medians "
                  f"{statistics.median(app) / statistics.median(times[name]):.2f}, "
                  f"median of pairwise ratios {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    sys.exit(main())
