#!/usr/bin/python3
"""Makes the picture corpus of the preparation benchmark, the same bytes on every run.

Usage: make_corpus.py OUTPUT_FOLDER [PHOTO]
PHOTO defaults to a photograph from Debian's lomiri-wallpapers-16.04 package (4224x3168),
cropped to the 4032x3024 of a common phone camera.
"""
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont, ImageGrab

FONTS = Path("/usr/share/fonts/truetype/dejavu")
BACKGROUNDS = Path("/usr/share/backgrounds")
DEFAULT_PHOTO = BACKGROUNDS / "Dragonfly_by_Bolly.jpg"

WORDS = (
    "hóa đơn giá trị gia tăng ngày tháng năm người mua hàng đơn vị tính số lượng đơn giá "
    "thành tiền tổng cộng thuế suất the quick brown fox jumps over lazy dog invoice total "
    "amount quantity price customer address account bank transfer payment receipt 2024 "
    "15.000 320.500 1.250.000 VND kg m2 No. ref: page section chapter figure table"
).split()


def font(name, size):
    return ImageFont.truetype(str(FONTS / name), size)


def sentence(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


def line(rng, draw, face, width):
    """Words up to `width` pixels, as a justified-left line of a page."""
    words = [rng.choice(WORDS)]
    while True:
        word = rng.choice(WORDS)
        if draw.textlength(" ".join(words + [word]), font=face) > width:
            return " ".join(words)
        words.append(word)


def text_page(rng):
    """An A4 page at 300 dpi: heading, paragraphs, a ruled table, page number."""
    page = Image.new("RGB", (2480, 3508), "white")
    draw = ImageDraw.Draw(page)
    draw.text((200, 180), "BÁO CÁO QUÝ - HÓA ĐƠN", font=font("DejaVuSerif-Bold.ttf", 64),
              fill="black")
    body = font("DejaVuSerif.ttf", 42)
    y = 340
    for _ in range(3):
        for _ in range(rng.randint(6, 10)):
            draw.text((200, y), line(rng, draw, body, 2080), font=body, fill=(20, 20, 20))
            y += 58
        y += 40
    top = y + 20
    rows, columns = 14, 5
    for r in range(rows + 1):
        draw.line((200, top + r * 70, 2280, top + r * 70), fill="black", width=3)
    for c in range(columns + 1):
        x = 200 + c * 416
        draw.line((x, top, x, top + rows * 70), fill="black", width=3)
    small = font("DejaVuSans.ttf", 34)
    for r in range(rows):
        for c in range(columns):
            draw.text((220 + c * 416, top + 16 + r * 70), sentence(rng, 2)[:18], font=small,
                      fill="black")
    y = top + rows * 70 + 60
    while y < 3300:
        draw.text((200, y), line(rng, draw, body, 2080), font=body, fill=(20, 20, 20))
        y += 58
    draw.text((1220, 3380), "- 1 -", font=body, fill="black")
    return page


def screenshot(rng, size, photo):
    """A desktop: gradient wallpaper, a window with side bar, toolbar, text and a picture."""
    width, height = size
    shot = Image.new("RGB", size)
    draw = ImageDraw.Draw(shot)
    for y in range(height):
        draw.line((0, y, width, y), fill=(30 + 40 * y // height, 60 + 50 * y // height, 110))
    draw.rectangle((0, height - 48, width, height), fill=(32, 32, 36))
    for i in range(10):
        draw.rounded_rectangle((12 + i * 56, height - 42, 48 + i * 56, height - 6), 6,
                               fill=tuple(rng.randint(60, 230) for _ in range(3)))
    left, top = width // 12, height // 14
    right, bottom = width - width // 12, height - height // 8
    draw.rectangle((left, top, right, bottom), fill=(250, 250, 250), outline=(180, 180, 180))
    draw.rectangle((left, top, right, top + 44), fill=(225, 228, 232))
    title = font("DejaVuSans-Bold.ttf", 20)
    draw.text((left + 16, top + 11), "Báo cáo - Trình soạn thảo", font=title, fill=(40, 40, 40))
    side = left + (right - left) // 5
    draw.rectangle((left, top + 44, side, bottom), fill=(240, 242, 245))
    ui = font("DejaVuSans.ttf", 17)
    for i in range(18):
        draw.text((left + 20, top + 70 + i * 34), sentence(rng, 2)[:22], font=ui, fill=(60, 60, 60))
    body = font("DejaVuSans.ttf", 19)
    y = top + 70
    column = side + 30
    picture = photo.resize(((right - column) // 3, (bottom - top) // 3), Image.LANCZOS)
    shot.paste(picture, (right - picture.width - 30, y))
    while y < bottom - 40:
        beside_picture = y < top + 70 + picture.height + 20
        room = (right - picture.width - 60 if beside_picture else right - 30) - column
        draw.text((column, y), line(rng, draw, body, room), font=body, fill=(25, 25, 25))
        y += 28
    return shot


def x_desktop(path):
    """A 1920x1080 desktop under a private Xvfb: the X programs at hand (a font table, long
    texts in message windows, the font selector) in overlapping windows, grabbed from the
    server. Skipped with a note when Xvfb or the programs are missing."""
    programs = [
        ["xfd", "-fa", "DejaVu Sans-13", "-geometry", "760x620+1150+40"],
        ["xfd", "-fa", "DejaVu Serif-11", "-geometry", "700x520+0+520"],
        ["xmessage", "-geometry", "1000x560+20+20", "-file", "/usr/share/common-licenses/GPL-3"],
        ["xmessage", "-geometry", "820x430+620+600", "-file",
         "/usr/share/common-licenses/Apache-2.0"],
        ["xfontsel", "-geometry", "700x200+1210+870"],
    ]
    if not shutil.which("Xvfb") or not all(shutil.which(p[0]) for p in programs):
        print("no Xvfb or X programs: the X desktop screenshot is left out", file=sys.stderr)
        return
    display = ":%d" % (90 + os.getpid() % 100)
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten",
                               "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clients = []
    try:
        time.sleep(1.5)
        env = dict(os.environ, DISPLAY=display)
        for command in programs:
            clients.append(subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            time.sleep(0.5)  # each window maps above the one before
        time.sleep(3)
        ImageGrab.grab(xdisplay=display).convert("RGB").save(path)
    finally:
        for client in clients:
            client.terminate()
            client.wait()
        server.terminate()
        server.wait()


def busy_desktop(path):
    """A 1920x1080 desktop as people have one: a photo wallpaper behind four overlapping
    windows (editor, file manager, terminal, document viewer) with title bars, menus, icons and
    anti-aliased text of several sizes, drawn by tk_desktop.py under a private Xvfb with
    sub-pixel text rendering, and grabbed from the server. Skipped with a note when Xvfb or
    Tk is missing."""
    import tk_desktop

    with_tk = [python for python in (shutil.which("python3"), "/usr/bin/python3")
               if python and python.endswith("python3") and subprocess.run(
                   [python, "-c", "import tkinter"], capture_output=True).returncode == 0]
    if not shutil.which("Xvfb") or not with_tk:
        print("no Xvfb or Tk: the busy desktop screenshot is left out", file=sys.stderr)
        return
    work = path.parent / "busy_desktop.tmp"
    work.mkdir(exist_ok=True)
    with Image.open(BACKGROUNDS / "Bridge_by_Sander_Klootwijk.jpg") as photo:
        scale = max(1920 / photo.width, 1080 / photo.height)
        photo = photo.convert("RGB").resize(
            (round(photo.width * scale), round(photo.height * scale)), Image.LANCZOS)
        left, top = (photo.width - 1920) // 2, (photo.height - 1080) // 2
        wallpaper = photo.crop((left, top, left + 1920, top + 1080))
    shadow = Image.new("L", wallpaper.size, 0)
    for x, y, width, height in tk_desktop.WINDOWS.values():
        ImageDraw.Draw(shadow).rectangle((x - 4, y + 2, x + width + 4, y + height + 10), fill=110)
    wallpaper.paste((0, 0, 0), mask=shadow.filter(ImageFilter.GaussianBlur(9)))
    wallpaper.save(work / "wallpaper.png")
    # Sub-pixel (RGB) anti-aliasing with the light hinting of common desktops.
    (work / "fonts.conf").write_text(
        '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
        "<include>/etc/fonts/fonts.conf</include>"
        '<match target="font"><edit name="antialias" mode="assign"><bool>true</bool></edit>'
        '<edit name="rgba" mode="assign"><const>rgb</const></edit>'
        '<edit name="hintstyle" mode="assign"><const>hintslight</const></edit>'
        '<edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit></match>'
        "</fontconfig>")
    display = ":%d" % (190 + os.getpid() % 100)
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten",
                               "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ready = work / "ready"
    client = None
    try:
        time.sleep(1.5)
        env = dict(os.environ, DISPLAY=display, FONTCONFIG_FILE=str(work / "fonts.conf"))
        client = subprocess.Popen([with_tk[0], str(Path(__file__).with_name(
            "tk_desktop.py")), str(work / "wallpaper.png"), str(ready)], env=env)
        for _ in range(300):
            if ready.exists() or client.poll() is not None:
                break
            time.sleep(0.1)
        ImageGrab.grab(xdisplay=display).convert("RGB").save(path)
    finally:
        if client:
            client.terminate()
            client.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(work)


def main():
    out = Path(sys.argv[1])
    photo_path = Path(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_PHOTO
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(20240611)

    page = text_page(rng)
    page.save(out / "page_2480x3508.png")
    page.save(out / "page_2480x3508.jpg", quality=90)

    with Image.open(photo_path) as source:
        source = source.convert("RGB")
        width, height = 4032, 3024
        x, y = (source.width - width) // 2, (source.height - height) // 2
        photo = source.crop((x, y, x + width, y + height))
    photo.save(out / "photo_4032x3024.jpg", quality=92)

    screenshot(rng, (1920, 1080), photo).save(out / "screen_1920x1080.png")
    screenshot(rng, (2560, 1440), photo).save(out / "screen_2560x1440.png")
    x_desktop(out / "screen_x_1920x1080.png")
    busy_desktop(out / "screen_busy_1920x1080.png")

    # Photographs as they come: the package's progressive JPEGs untouched, one saved again at
    # quality 70, and a rendered wallpaper brought to 4096x4096 as a progressive JPEG.
    for name in ("Bridge_by_Sander_Klootwijk.jpg", "seeding_by_Clements_Engelhardt.jpg"):
        shutil.copyfile(BACKGROUNDS / name, out / ("wallpaper_" + name))
    with Image.open(BACKGROUNDS / "sunset_by_Aitzol_Berasategi.jpg") as sunset:
        sunset.save(out / "photo_q70_4272x2848.jpg", quality=70, progressive=True)
    with Image.open(BACKGROUNDS / "analogpattern_by_Peter_Nerlich.jpg") as rendered:
        rendered.convert("RGB").resize((4096, 4096), Image.LANCZOS).save(
            out / "rendered_4096x4096.jpg", quality=90, progressive=True)


if __name__ == "__main__":
    main()
