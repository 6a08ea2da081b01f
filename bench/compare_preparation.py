#!/usr/bin/python3
"""Runs both preparations on every picture of the corpus, interleaved, and prints the table.

Usage: compare_preparation.py CPP_DRIVER WORK_FOLDER RUNS
Each run gets a fresh copy of the picture (the preparation rewrites it) and first prepares an
untimed warm-up picture, so that both tools are measured with their code already loaded.
"""
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

from PIL import Image

HERE = Path(__file__).resolve().parent


def run(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    seconds, size, digest, before, peak = out[:5]
    return float(seconds), int(size), digest, int(before), int(peak)


def measure(tool, command, picture, warm_up, work, results):
    target = work / ("run" + picture.suffix)
    warm = work / "warm.png"
    shutil.copyfile(picture, target)
    shutil.copyfile(warm_up, warm)
    results.setdefault(tool, []).append(run(command + [str(target), str(warm)]))


def summary(samples):
    times = [s[0] for s in samples]
    sizes = {s[1] for s in samples}
    digests = {s[2] for s in samples}
    work = statistics.median((s[4] - s[3]) / 1024 for s in samples)
    peak = statistics.median(s[4] / 1024 for s in samples)
    return statistics.median(times), sizes, digests, work, peak


def main():
    driver, work, runs = sys.argv[1], Path(sys.argv[2]), int(sys.argv[3])
    corpus = sorted((work / "corpus").iterdir())
    warm_up = work / "warm_up.png"
    Image.linear_gradient("L").resize((1600, 300)).convert("RGB").save(warm_up)
    pil = ["/usr/bin/python3", str(HERE / "prepare_pil.py")]

    print(f"Median of {runs} runs; working memory = peak RSS minus RSS before the work; "
          "process peak = whole process.\n")
    print("| picture | time C++ / Pillow (s) | ratio | bytes C++ / Pillow | ratio "
          "| working memory C++ / Pillow (MiB) | ratio | process peak C++ / Pillow (MiB) "
          "| C++ output stable |")
    print("|---|---|---|---|---|---|---|---|---|")
    for picture in corpus:
        results = {}
        for _ in range(runs):
            measure("cpp", [driver], picture, warm_up, work, results)
            measure("pil", pil, picture, warm_up, work, results)
        c_time, c_sizes, c_digests, c_work, c_peak = summary(results["cpp"])
        p_time, p_sizes, p_digests, p_work, p_peak = summary(results["pil"])
        c_size, p_size = max(c_sizes), max(p_sizes)
        print(f"| {picture.name} | {c_time:.3f} / {p_time:.3f} | {c_time / p_time:.2f} "
              f"| {c_size:,} / {p_size:,} | {c_size / p_size:.3f} "
              f"| {c_work:.1f} / {p_work:.1f} | {c_work / p_work:.2f} "
              f"| {c_peak:.1f} / {p_peak:.1f} "
              f"| {'yes' if len(c_digests) == 1 and len(c_sizes) == 1 else 'NO'} |")


if __name__ == "__main__":
    main()
