"""What the start-up benchmarks share: a private X server, and the time at which it maps a
window."""
import os
import subprocess
import threading
import time

MAP_LIMIT_S = 10


def start_xvfb(size):
    """A private Xvfb with one screen of `size` ("WxH"): its process and its display name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        return server, ":" + numbers.readline().strip()


def end_all(processes):
    """Ends the processes, the last started first."""
    for process in reversed(processes):
        process.terminate()
        process.wait()


class MapWatcher:
    """Records the monotonic time of every MapNotify on the root window."""

    def __init__(self, server):
        """`server` has the environment of the display (env) and a list of helper processes
        that it ends when it closes (extra)."""
        self.maps = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=server.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        server.extra.append(self.process)
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.3)  # xev selects its events before the first run starts

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("MapNotify"):
                with self.changed:
                    self.maps.append(time.monotonic())
                    self.changed.notify_all()

    def first_after(self, since):
        with self.changed:
            self.changed.wait_for(lambda: any(t >= since for t in self.maps), MAP_LIMIT_S)
            return next((t for t in self.maps if t >= since), None)
