#!/usr/bin/python3
"""Character and word error rates of the sandbox's OCR on screen text.

Draws pictures of Vietnamese lines as a screen shows them (96 dpi, grey anti-aliasing, black on
white and light on a dark terminal) in a monospace and a proportional font at 10, 11 and 12 pt,
the monospace one as a terminal draws it (a cell per character; a character the font lacks,
such as most of Vietnamese's letters with two marks, from the proportional font in its cell),
recognises each with sandbox_recognise_file, and compares the text with what was drawn. The
lines are messages of Debian's own Vietnamese translations (the .mo files under
/usr/share/locale/vi), so nobody here wrote them.

    /usr/bin/python3 sandbox/bench/screen_text_accuracy.py build/sandbox/bench/sandbox_recognise_file [OUT_DIR]

Needs python3-pil (Debian) and the DejaVu fonts. Prints a table in Markdown.
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unicodedata

from PIL import Image, ImageDraw, ImageFont

FONTS = {
    "DejaVu Sans Mono": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "DejaVu Sans": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
}
CATALOGUES = ["coreutils", "apt", "dpkg", "grep", "findutils", "diffutils", "tar", "sed",
              "bash", "adduser", "gettext-runtime", "util-linux"]
LINES_PER_PICTURE = 12


def messages(name):
    """The translated messages of one .mo catalogue."""
    path = f"/usr/share/locale/vi/LC_MESSAGES/{name}.mo"
    if not os.path.exists(path):
        return []
    data = open(path, "rb").read()
    magic, = struct.unpack("<I", data[:4])
    order = "<" if magic == 0x950412DE else ">"
    _, count, _, translations = struct.unpack(order + "4I", data[4:20])
    out = []
    for i in range(count):
        length, offset = struct.unpack(order + "2I", data[translations + 8 * i:translations + 8 * i + 8])
        text = data[offset:offset + length].decode("utf-8", "replace")
        out.extend(text.split("\0"))
    return out


def usable(text):
    """One line of plain Vietnamese prose: 25 to 60 characters, tone marks, no placeholders."""
    if not 25 <= len(text) <= 60 or "\n" in text or "%" in text or "\t" in text:
        return False
    if re.search(r"[{}<>`\\|_*#\[\]]", text) or text.startswith(("-", " ")):
        return False
    return any(ord(c) > 0x7f for c in text) and text.count(" ") >= 3


def pick_lines(seed):
    pool = sorted({unicodedata.normalize("NFC", m.strip()) for c in CATALOGUES for m in messages(c)
                   if usable(m.strip())})
    random.Random(seed).shuffle(pool)
    return pool


def characters_of(font_path):
    """The code points a font has glyphs for, as fontconfig lists them."""
    ranges = subprocess.run(["fc-query", "--format=%{charset}", font_path], capture_output=True,
                            text=True, check=True).stdout.split()
    points = set()
    for r in ranges:
        first, _, last = r.partition("-")
        points.update(range(int(first, 16), int(last or first, 16) + 1))
    return points


def draw(lines, family, points, dark):
    size = round(points * 96 / 72)
    font = ImageFont.truetype(FONTS[family], size)
    step = round(size * 1.45)
    background, ink = ((30, 30, 30), (220, 220, 220)) if dark else ((255, 255, 255), (0, 0, 0))
    terminal = "Mono" in family
    if terminal:
        cell = font.getlength("M")
        fallback = ImageFont.truetype(FONTS["DejaVu Sans"], size)
        known = characters_of(FONTS[family])
        width = int(cell * max(len(line) for line in lines)) + 40
    else:
        width = max(int(font.getlength(line)) for line in lines) + 40
    height = step * len(lines) + 30
    picture = Image.new("RGB", (width, height), background)
    pen = ImageDraw.Draw(picture)
    for i, line in enumerate(lines):
        y = 15 + i * step
        if not terminal:
            pen.text((20, y), line, font=font, fill=ink)
            continue
        for column, character in enumerate(line):
            x = 20 + column * cell
            if ord(character) in known:
                pen.text((x, y), character, font=font, fill=ink)
            else:
                glyph = fallback.getlength(character)
                pen.text((x + (cell - glyph) / 2, y), character, font=fallback, fill=ink)
    return picture


def plain(markdown):
    """The recognised Markdown as the lines a user would read."""
    lines = []
    for line in markdown.splitlines():
        line = re.sub(r"^(#+|[-+*]|\d+\.)\s+", "", line.strip())
        line = re.sub(r"\\(.)", r"\1", line)
        if line:
            lines.append(unicodedata.normalize("NFC", line))
    return lines


def distance(a, b):
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def main():
    recogniser = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="screen_text_")
    os.makedirs(out, exist_ok=True)
    pool = pick_lines(2026)
    print("| font | size | screen | characters wrong | words wrong | lines lost |")
    print("|---|---|---|---|---|---|")
    totals = {}
    case = 0
    for family in FONTS:
        for points in (10, 11, 12):
            for dark in (False, True):
                lines = pool[case * LINES_PER_PICTURE:(case + 1) * LINES_PER_PICTURE]
                case += 1
                picture = os.path.join(out, f"{family.replace(' ', '_')}_{points}pt_{'dark' if dark else 'light'}.png")
                draw(lines, family, points, dark).save(picture)
                result = subprocess.run([recogniser, picture], capture_output=True, text=True)
                got = plain(result.stdout)
                expected_text = "\n".join(lines)
                got_text = "\n".join(got)
                chars = distance(expected_text, got_text)
                words = distance(expected_text.split(), got_text.split())
                lost = sum(1 for line in lines if distance(line, min(got, key=lambda g: distance(line, g), default="")) > len(line) // 2)
                t = totals.setdefault(family, [0, 0, 0, 0])
                t[0] += chars; t[1] += len(expected_text); t[2] += words; t[3] += len(expected_text.split())
                print(f"| {family} | {points} pt | {'dark' if dark else 'light'} | "
                      f"{100 * chars / len(expected_text):.1f} % | "
                      f"{100 * words / len(expected_text.split()):.1f} % | {lost} of {len(lines)} |")
                sys.stdout.flush()
    for family, (c, n, w, m) in totals.items():
        print(f"| {family} | all | both | **{100 * c / n:.2f} %** | **{100 * w / m:.2f} %** | |")
    print(f"\npictures and texts: {out}")


if __name__ == "__main__":
    main()
