#!/usr/bin/python3
"""The Windows build under Wine, used as a user would, against a real snip_sandbox on Linux.

    wine_smoke.py --app FOLDER/snip_app.exe --sandbox SNIP_SANDBOX --state STATE --port PORT
                  [--wine-dlls FOLDER] [--keep]

A private X server shows a page of known text; snip_app.exe (built for https://localhost:PORT and
the CA in STATE/tls/ca.pem) starts under a fresh Wine prefix; the demo login is typed into its
window, which then shows its logged-in buttons and the quota line; the snip button starts the
overlay, a drag over the page snips it, the Word document is saved through the save dialog, the
copy button puts the text on the clipboard, and both hold the page's words; a second start hands
over and ends, and `snip_app.exe --snip` hands a quick snip to the running program, whose text
reaches the clipboard; closing the window ends the program. Then, with "Khởi động cùng hệ thống"
set as the installer sets it, `snip_app.exe --background` writes the Run value and shows no
window, and the settings dialog's box removes the value and writes it again.
Wine offers no accessibility bridge to Linux, so the window is read from the screen: its buttons
by their shapes, texts by Tesseract. Every process the run starts is ended, and the Wine prefix
removed, at the end.
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import zipfile

from PIL import Image, ImageDraw, ImageFont

SCREEN = (2400, 1600)
PAGE_AT = (1500, 900)  # beside the main window, which opens in the middle  # where the page of known text is shown (left, top)
PAGE_LINES = ["Chúng tôi đã kiểm tra hệ thống điện.",
              "The quick brown fox jumps over the lazy dog."]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
EMOJI_FONT = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"  # Debian's fonts-symbola
TITLE = "Mirelo OCR"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
SETTINGS_KEY = r"HKCU\Software\snip_app\snip_app\start"  # where QSettings keeps "start/..."


def log(*parts):
    print("wine_smoke:", *parts, flush=True)


class Failure(Exception):
    pass


# ---- The screen, read through Xlib (no Python binding for it is needed) ------------------------
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self, display):
        self.xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_ulong, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure("cannot open the X display " + display)

    def shot(self):
        root = self.xlib.XDefaultRootWindow(self.display)
        image = self.xlib.XGetImage(self.display, root, 0, 0, SCREEN[0], SCREEN[1],
                                    0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            raise Failure("XGetImage failed")
        ximage = image.contents
        data = ctypes.string_at(ximage.data, ximage.bytes_per_line * ximage.height)
        picture = Image.frombuffer("RGB", (ximage.width, ximage.height), data, "raw", "BGRX",
                                   ximage.bytes_per_line, 1).copy()
        self.xlib.XFree(ximage.data)
        self.xlib.XFree(image)
        return picture

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def read_words(picture, work, scale=2):
    """Tesseract's words on the picture, each with its box in the picture's pixels."""
    big = picture.resize((picture.width * scale, picture.height * scale), Image.LANCZOS)
    path = os.path.join(work, "shot.png")
    big.save(path)
    out = subprocess.run(["tesseract", path, "-", "-l", "vie+eng", "--psm", "11", "tsv"],
                         capture_output=True, text=True, timeout=120).stdout
    words = []
    for line in out.splitlines()[1:]:
        cells = line.split("\t")
        if len(cells) == 12 and cells[11].strip():
            left, top, width, height = (int(v) // scale for v in cells[6:10])
            words.append((cells[11].strip(), left, top, width, height))
    return words


def text_of(words):
    return " ".join(w[0] for w in words)


# ---- Running things ------------------------------------------------------------------------
class Run:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="wine-smoke-")
        self.processes = []
        self.env = dict(os.environ)
        self.display = None
        self.screen = None

    def start(self, command, env=None, **kwargs):
        process = subprocess.Popen(command, env=env or self.env, start_new_session=True,
                                   **kwargs)
        self.processes.append(process)
        return process

    def tool(self, *command, check=True, timeout=60):
        return subprocess.run(list(command), env=self.env, check=check, timeout=timeout,
                              capture_output=True, text=True).stdout

    def wait(self, what, test, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            got = test()
            if got:
                return got
            time.sleep(0.5)
        raise Failure("timed out (%d s) waiting for %s" % (limit, what))

    def end(self):
        if self.screen:
            self.screen.close()
        if "WINEPREFIX" in self.env:
            subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True)
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        if "WINEPREFIX" in self.env:
            subprocess.run([WINESERVER, "-w"], env=self.env, capture_output=True, timeout=60)
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    # -- the desktop
    def start_x(self):
        for number in range(140, 200):
            if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                    not os.path.exists("/tmp/.X%d-lock" % number):
                break
        self.display = ":%d" % number
        self.start(["Xvfb", self.display, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten",
                    "tcp", "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env["DISPLAY"] = self.display
        self.wait("the X server", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), 30)
        time.sleep(0.5)
        self.screen = Screen(self.display)

    def show_page(self):
        font = ImageFont.truetype(FONT, 34)
        page = Image.new("RGB", (860, 60 + 56 * len(PAGE_LINES)), "white")
        draw = ImageDraw.Draw(page)
        for i, line in enumerate(PAGE_LINES):
            draw.text((30, 30 + 56 * i), line, fill="black", font=font)
        path = os.path.join(self.work, "page.png")
        page.save(path)
        self.page_size = page.size
        script = ("import tkinter as tk\n"
                  "root = tk.Tk()\nroot.overrideredirect(True)\n"
                  "picture = tk.PhotoImage(file=%r)\n"
                  "tk.Label(root, image=picture, borderwidth=0).pack()\n"
                  "root.geometry('+%d+%d')\nroot.mainloop()\n" % (path, PAGE_AT[0], PAGE_AT[1]))
        self.start(["/usr/bin/python3", "-c", script])
        self.wait("the page of text", lambda: "quick" in text_of(read_words(
            self.screen.shot(), self.work)), 30)

    # -- the service
    def start_sandbox(self):
        os.makedirs(self.args.state, mode=0o700, exist_ok=True)
        log_file = open(os.path.join(self.work, "sandbox.log"), "w")
        self.sandbox = self.start([self.args.sandbox, "--state", self.args.state, "--host",
                                   "127.0.0.1", "--port", str(self.args.port)],
                                  stdout=log_file, stderr=subprocess.STDOUT)
        self.wait("snip_sandbox", self.sandbox_answers, 60)
        user, password = self.tool(self.args.sandbox, "--state", self.args.state,
                                   "--demo-login").split()
        return user, password

    def sandbox_answers(self):
        ca = os.path.join(self.args.state, "tls", "ca.pem")
        if not os.path.exists(ca):
            return False
        try:
            context = ssl.create_default_context(cafile=ca)
            with socket.create_connection(("127.0.0.1", self.args.port), timeout=5) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1"):
                    return True
        except (OSError, ssl.SSLError):
            return False

    # -- Wine
    def start_wine(self):
        self.env["WINEPREFIX"] = os.path.join(self.work, "wineprefix")
        self.env["WINEDEBUG"] = "-all"
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;bcryptprimitives=n,b"
        if self.args.wine_dlls:
            self.env["WINEPATH"] = "Z:" + self.args.wine_dlls.replace("/", "\\")
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, check=True, timeout=300,
                       capture_output=True)
        # Windows draws emoji with Segoe UI Emoji; Wine has no such font. Debian's Symbola (an
        # outline font with the emoji the window shows) stands in for it, so that texts which
        # hold one (the quota line, the buttons) are drawn as on Windows.
        if os.path.exists(EMOJI_FONT):
            fonts = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
            shutil.copy(EMOJI_FONT, os.path.join(fonts, "symbola.ttf"))
            subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements",
                            "/v", "Segoe UI Emoji", "/d", "Symbola", "/f"], env=self.env,
                           check=True, timeout=120, capture_output=True)

    def windows_named(self, name):
        out = self.tool("xdotool", "search", "--onlyvisible", "--name", name, check=False)
        return [int(w) for w in out.split()]

    def words(self, window=None):
        """The words on the screen, or in one window only: a dialog's small text (Wine draws it
        at 8 points) is read at four times its size."""
        if window is None:
            return read_words(self.screen.shot(), self.work)
        left, top, width, height = self.geometry(window)
        picture = self.screen.shot().crop((left, top, left + width, top + height))
        return [(text, x + left, y + top, w, h)
                for text, x, y, w, h in read_words(picture, self.work, scale=4)]

    def new_dialog(self, known):
        for candidate in self.windows_named(""):
            if candidate in known:
                continue
            try:
                if 300 <= self.geometry(candidate)[2] < SCREEN[0]:
                    return candidate
            except (subprocess.CalledProcessError, KeyError, ValueError):
                continue
        return None

    def geometry(self, window):
        out = self.tool("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def buttons(self, window):
        """The window's push buttons, top to bottom, found on a vertical line through its
        middle: runs of at least 40 pixels that differ from the window's background. Each is
        (top, bottom, x, enabled); a disabled button is drawn light grey (seen near its left
        end, away from its caption)."""
        left, top, width, height = self.geometry(window)
        picture = self.screen.shot()
        x = left + width // 2
        visible_top, visible_bottom = max(top, 0), min(top + height, SCREEN[1])
        background = picture.getpixel((left + 8, (visible_top + visible_bottom) // 2))
        runs, start = [], None
        for y in range(visible_top, visible_bottom):
            pixel = picture.getpixel((x, y))
            differs = sum(abs(a - b) for a, b in zip(pixel, background)) > 24
            if differs and start is None:
                start = y
            elif not differs and start is not None:
                if y - start >= 40:
                    face = picture.getpixel((left + 60, (start + y) // 2))
                    runs.append((start, y, x, sum(face) < 3 * 160))
                start = None
        return runs

    def snip_page(self):
        """Drags over the page of text once the overlay, a child process that covers the
        screen, is up."""
        # Under load Wine may take longer than any fixed wait to map the overlay; a drag that
        # comes before it is lost, and the snip then waits for one that never comes.
        time.sleep(3)
        try:
            self.wait("the overlay dimming the screen", self.overlay, 90)
        except Failure:
            log("the overlay was not seen; dragging anyway")
        time.sleep(0.5)
        left, top = PAGE_AT[0] - 10, PAGE_AT[1] - 10
        right, bottom = PAGE_AT[0] + self.page_size[0] + 10, PAGE_AT[1] + self.page_size[1] + 10
        self.tool("xdotool", "mousemove", str(left), str(top), "mousedown", "1")
        for step in range(1, 11):
            self.tool("xdotool", "mousemove", str(left + (right - left) * step // 10),
                      str(top + (bottom - top) * step // 10))
            time.sleep(0.05)
        self.tool("xdotool", "mouseup", "1")

    def overlay(self):
        """Whether the snip's overlay is drawn: the page's white margin is dimmed under it. (A
        window of the screen's size alone says too little: the child started ahead of the snip
        may have mapped its window before it draws anything or takes the pointer.)"""
        margin = self.screen.shot().getpixel((PAGE_AT[0] + 4, PAGE_AT[1] + 4))
        return max(margin) < 200

    def clipboard(self):
        return self.tool("xclip", "-selection", "clipboard", "-o", check=False, timeout=10)

    def later_start(self, *arguments):
        """Starts the program again while it runs, as a user would from a shortcut; the start
        must hand its wish over and end with 0 instead of running a second program."""
        later = self.start([WINE, self.args.app] + list(arguments),
                           stdout=open(os.path.join(self.work, "later.log"), "a"),
                           stderr=subprocess.STDOUT, cwd=os.path.dirname(self.args.app))
        try:
            code = later.wait(120)
        except subprocess.TimeoutExpired:
            raise Failure("snip_app.exe %s, started again, kept running as a second program"
                          % " ".join(arguments))
        if code != 0:
            raise Failure("snip_app.exe %s, started again, ended with %d" %
                          (" ".join(arguments), code))

    def run_value(self):
        """The program's value under the user's Run key; empty when there is none."""
        out = self.tool(WINE, "reg", "query", RUN_KEY, "/v", "snip_app", check=False,
                        timeout=120)
        match = re.search(r"REG_SZ\s+(.*?)\s*$", out, re.MULTILINE)
        return match.group(1) if match else ""

    def focus(self, window):
        """Without a window manager the keyboard follows the pointer's clicks: a click on the
        window's margin gives it the keyboard."""
        left, top, width, height = self.geometry(window)
        self.click(left + 10, min(top + height, SCREEN[1]) - 10)

    def close(self, window, app):
        """Closed as a user closes it, with Alt+F4: the program logs out and ends."""
        self.focus(window)
        self.tool("xdotool", "key", "alt+F4")
        try:
            app.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after its window was closed")

    def click(self, x, y):
        self.tool("xdotool", "mousemove", str(x), str(y), "click", "1")

    def click_word(self, pattern, limit=60, window=None):
        def find():
            for word in self.words(window):
                if re.search(pattern, word[0]):
                    return word
            return None
        word = self.wait("a word like %r on the screen" % pattern, find, limit)
        x, y = word[1] + word[3] // 2, word[2] + word[4] // 2
        self.tool("xdotool", "mousemove", str(x), str(y), "click", "1")
        return word


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--wine-dlls")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    run = Run(args)
    steps = []
    try:
        user, password = run.start_sandbox()
        run.start_x()
        run.show_page()
        run.start_wine()
        home = run.tool(WINE, "cmd", "/c", "echo %USERPROFILE%").strip()
        app = run.start([WINE, args.app], stdout=open(os.path.join(run.work, "app.log"), "w"),
                        stderr=subprocess.STDOUT, cwd=os.path.dirname(args.app))
        window = run.wait("the main window", lambda: run.windows_named(TITLE), 120)[0]
        steps.append("the main window appeared")

        # The user name's field has the focus when the window opens.
        run.tool("xdotool", "windowactivate", "--sync", str(window), check=False)
        time.sleep(1)
        run.tool("xdotool", "type", "--delay", "50", user)
        run.tool("xdotool", "key", "Tab")
        run.tool("xdotool", "type", "--delay", "50", password)
        run.tool("xdotool", "key", "Tab", "space")
        # Logged in: the login panel has gone and the snip, upload and log-out buttons are on (the
        # copy button is off, the history's is on only when it holds something).
        buttons = run.wait("the logged-in window", lambda: (
            lambda found: found if len(found) == 5 and found[0][3] and found[1][3] and
            not found[2][3] and found[3][3] else None)(run.buttons(window)), 90)
        if "Username" in text_of(run.words()):
            raise Failure("the login panel is still shown")
        run.wait("the quota line", lambda: "Quota: 0/100" in text_of(run.words()), 60)
        steps.append("logged in with the demo login through the window; the quota line shows")

        snip = buttons[0]
        run.click(snip[2], (snip[0] + snip[1]) // 2)
        run.snip_page()
        steps.append("snipped the page")

        # The save dialog: Wine's own, untitled; the one new window of a dialog's size.
        known = set(run.windows_named("")) - {window}
        dialog = run.wait("the save dialog", lambda: run.new_dialog(known | {window}), 180)
        saved_windows = home.replace("\\", "/") + "/ket_qua.docx"
        # Without a window manager the keyboard follows the pointer's clicks: into the file name's
        # field, which follows its label "File name:".
        label = run.wait("the dialog's file name label", lambda: next(
            (w for w in run.words() if re.match(r"^name:?$", w[0])), None), 60)
        run.click(label[1] + label[3] + 60, label[2] + label[4] // 2)
        run.tool("xdotool", "key", "End", "shift+Home")  # the proposed name, to be replaced
        run.tool("xdotool", "type", "--delay", "30", home + "\\ket_qua.docx")
        run.tool("xdotool", "key", "Return")
        saved = os.path.join(run.env["WINEPREFIX"], "drive_c",
                             saved_windows.split(":", 1)[1].lstrip("/"))
        run.wait("the saved document " + saved, lambda: os.path.exists(saved), 60)
        document = zipfile.ZipFile(saved).read("word/document.xml").decode()
        for word in ("quick", "brown", "lazy"):
            if word not in document:
                raise Failure("the document lacks %r" % word)
        steps.append("the Word document was saved and holds the page's words")

        # The text is kept for the copy button and in the history.
        copy = run.wait("the copy and history buttons on", lambda: (
            lambda found: found[2] if len(found) == 5 and found[2][3] and found[4][3] else None)(
                run.buttons(window)), 90)
        run.click(copy[2], (copy[0] + copy[1]) // 2)
        box = run.wait("the copy box", lambda: run.windows_named("Đã copy"), 60)[0]
        # The box has the focus once it is clicked (beside its icon), then Return is its OK.
        left, top, width, height = run.geometry(box)
        run.click(left + 12, top + height // 2)
        run.tool("xdotool", "key", "Return")
        run.wait("the copy box to close", lambda: not run.windows_named("Đã copy"), 30)
        copied = run.wait("text on the clipboard", run.clipboard, 30)
        for word in ("quick", "brown", "lazy"):
            if word not in copied:
                raise Failure("the clipboard lacks %r: %r" % (word, copied))
        steps.append("the copy button put the recognised text on the clipboard")

        # Two starts, one program: a plain start hands over "show" and ends; the window is still
        # the only one, and its program still runs.
        run.later_start()
        if len(run.windows_named(TITLE)) != 1 or app.poll() is not None:
            raise Failure("after a second start, %d windows are up and the first program %s" % (
                len(run.windows_named(TITLE)), "runs" if app.poll() is None else "has ended"))
        steps.append("a second start handed over to the running program and ended")

        # --snip hands the quick snip over: the running program snips and copies the text. The
        # clipboard holds a mark first (xclip serves it until the program takes the clipboard),
        # so that the copy button's text is not taken for the quick snip's.
        mark = run.start(["xclip", "-selection", "clipboard", "-i", "-quiet"],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        mark.stdin.write(b"marked before the quick snip")
        mark.stdin.close()
        run.wait("the mark on the clipboard", lambda: "marked" in run.clipboard(), 30)
        run.later_start("--snip")
        run.snip_page()
        quick = run.wait("the quick snip's text on the clipboard", lambda: (
            lambda text: text if "marked" not in text and "quick" in text else None)(
                run.clipboard()), 180)
        for word in ("brown", "lazy"):
            if word not in quick:
                raise Failure("the quick snip's text lacks %r: %r" % (word, quick))
        if len(run.windows_named(TITLE)) != 1:
            raise Failure("the quick snip left %d main windows" % len(run.windows_named(TITLE)))
        steps.append("snip_app --snip handed the quick snip to the running program, which copied "
                     "the page's words")

        run.close(window, app)
        steps.append("closing the window ended the program")

        # Started with the system: the setting as the installer's finish page writes it. That
        # start writes the Run value for the executable that runs, and --background keeps the
        # window hidden (Windows always has a tray); a plain start brings it.
        run.tool(WINE, "reg", "add", SETTINGS_KEY, "/v", "with_system", "/d", "true", "/f",
                 timeout=120)
        app = run.start([WINE, args.app, "--background"],
                        stdout=open(os.path.join(run.work, "app.log"), "a"),
                        stderr=subprocess.STDOUT, cwd=os.path.dirname(args.app))
        value = run.wait("the Run value", run.run_value, 120)
        if not re.match(r'^"[A-Za-z]:\\.*\\snip_app\.exe" --background$', value):
            raise Failure("the Run value is %r" % value)
        time.sleep(5)  # the window would have shown by now
        if run.windows_named(TITLE):
            raise Failure("--background showed the window")
        steps.append("a --background start with the setting on wrote the Run value %s and "
                     "showed no window" % value)
        run.later_start()
        window = run.wait("the main window", lambda: run.windows_named(TITLE), 120)[0]

        # The setting in the dialog (Ctrl+, in the window) removes the value and writes it again.
        run.focus(window)
        run.tool("xdotool", "key", "ctrl+comma")
        dialog = run.wait("the settings dialog", lambda: run.windows_named("Cài đặt"), 60)[0]
        run.click_word(r"^Kh.i$", window=dialog)
        run.wait("the Run value removed", lambda: not run.run_value(), 60)
        run.click_word(r"^Kh.i$", window=dialog)
        run.wait("the Run value written again", run.run_value, 60)
        steps.append("the settings dialog's box removed the Run value and wrote it again")
        run.tool("xdotool", "key", "Escape")
        run.close(window, app)
    except Exception as failure:  # a failed check, or the run itself broke
        for step in steps:
            log("ok:", step)
        log("FAILED:", failure)
        for name in ("app.log", "later.log", "sandbox.log"):
            path = os.path.join(run.work, name)
            if os.path.exists(path):
                log("--- %s (last lines)" % name)
                print("".join(open(path, errors="replace").readlines()[-20:]), file=sys.stderr)
        if run.screen:
            shot = os.path.join(tempfile.gettempdir(), "wine_smoke_failure.png")
            run.screen.shot().save(shot)
            log("screen at the failure:", shot)
        run.end()
        return 1
    for step in steps:
        log("ok:", step)
    run.end()
    return 0


WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
# Debian's wine64 package alone puts no wineserver on the PATH: the one beside the loader.
WINESERVER = shutil.which("wineserver") or os.path.join(os.path.dirname(WINE), "wineserver")

if __name__ == "__main__":
    sys.exit(main())
