#!/usr/bin/python3
"""The same preparation with Pillow, the usual Python way: LANCZOS resize to the same size,
PNG save with optimize=True over the same path, MD5 of the result. Timed from inside, after
the imports. Prints seconds, the file's size afterwards, its fingerprint, and the resident
memory (KiB) just before the work and at its peak."""
import hashlib
import os
import sys
import time

from PIL import Image


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def prepare(path):
    with Image.open(path) as image:
        width, height = image.size
        scale = max(width, height) / 1500
        if scale > 1:
            image = image.resize((int(width / scale), int(height / scale)), Image.LANCZOS)
            image.save(path, "PNG", optimize=True)
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def main():
    path = sys.argv[1]
    if len(sys.argv) > 2:
        prepare(sys.argv[2])  # untimed: brings the code in, as in the C++ driver
    before = status_kib("VmRSS")
    start = time.perf_counter()
    fingerprint = prepare(path)
    took = time.perf_counter() - start
    print(f"{took:.4f} {os.path.getsize(path)} {fingerprint} {before} {status_kib('VmHWM')}")


if __name__ == "__main__":
    main()
