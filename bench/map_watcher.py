"""What the start-up benchmarks share: the time at which the X server maps a window."""
import subprocess
import threading
import time

MAP_LIMIT_S = 10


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
