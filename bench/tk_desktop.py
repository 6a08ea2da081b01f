#!/usr/bin/env python3
"""A busy 1920x1080 desktop drawn with Tk, for make_corpus.py to grab from a private Xvfb.

Usage: python3 tk_desktop.py WALLPAPER_PNG READY_FILE  (any Python 3 with tkinter)
A photo wallpaper with window shadows (WALLPAPER_PNG, made by make_corpus.py), a top panel and
a task bar, desktop icons, and four overlapping windows with title bars, menus, tool bars and
anti-aliased text of several sizes in Vietnamese and English: an editor, a file manager, a
terminal and a document viewer. Touches READY_FILE once everything is drawn, then waits to be
ended.
"""
import random
import sys
from pathlib import Path

try:
    import tkinter as tk
    from tkinter import ttk
except ImportError:  # make_corpus.py reads WINDOWS here and runs this file with a Python that has Tk
    tk = ttk = None

ICONS = Path("/usr/share/icons/Adwaita")

PARAGRAPHS = [
    "Hóa đơn giá trị gia tăng số 0001234 ngày 15 tháng 3 năm 2024. Người mua hàng: Công ty "
    "TNHH Thương mại Dịch vụ Ánh Dương, địa chỉ 123 đường Nguyễn Trãi, phường Bến Thành, "
    "quận 1, thành phố Hồ Chí Minh.",
    "The quarterly report summarises sales, returns and open invoices for every branch. "
    "Figures are in Vietnamese đồng unless stated otherwise; totals include value-added tax.",
    "Tổng cộng tiền thanh toán: 12.345.678 VND. Số tiền viết bằng chữ: mười hai triệu ba trăm "
    "bốn mươi lăm nghìn sáu trăm bảy mươi tám đồng chẵn. Thuế suất GTGT: 10%.",
    "Please check the attached spreadsheet before Friday's meeting: the warehouse in Đà Nẵng "
    "reported 1,250 units received against 1,320 ordered, and the difference is still open.",
    "Ghi chú: khách hàng yêu cầu giao hàng trước ngày 20/03, thanh toán bằng chuyển khoản qua "
    "ngân hàng Vietcombank, chi nhánh Sài Gòn. Liên hệ: chị Trần Thị Mỹ Hạnh, 0903 456 789.",
]

FILES = [
    ("folder", "Tài liệu", "—", "Hôm qua 14:02"),
    ("folder", "Hình ảnh", "—", "12/03/2024"),
    ("folder", "Downloads", "—", "Hôm nay 09:15"),
    ("text-x-generic", "bao_cao_quy_1.docx", "245,3 kB", "15/03/2024"),
    ("text-x-generic", "hoa_don_0001234.pdf", "1,2 MB", "15/03/2024"),
    ("image-x-generic", "anh_chup_man_hinh.png", "834,0 kB", "Hôm nay 10:41"),
    ("text-x-generic", "meeting-notes.txt", "4,1 kB", "11/03/2024"),
    ("package-x-generic", "snip_app-1.4.2.tar.gz", "8,7 MB", "02/03/2024"),
    ("text-x-generic", "danh_sach_khach_hang.xlsx", "96,5 kB", "28/02/2024"),
    ("image-x-generic", "wallpaper-4k.jpg", "3,4 MB", "20/02/2024"),
    ("text-x-generic", "README.md", "2,2 kB", "19/02/2024"),
    ("folder", "Dự án 2024", "—", "18/02/2024"),
]

# Title bar, editor, file manager, terminal, viewer: (x, y, width, height) on the screen.
WINDOWS = {
    "editor": (70, 90, 980, 690),
    "files": (930, 150, 900, 560),
    "terminal": (520, 600, 760, 400),
    "viewer": (1320, 520, 560, 470),
}


def icon(root, kind, size):
    for folder in ("places", "mimetypes", "apps", "actions", "devices", "status", "legacy"):
        path = ICONS / f"{size}x{size}" / folder / f"{kind}.png"
        if path.exists():
            return tk.PhotoImage(master=root, file=str(path))
    return tk.PhotoImage(master=root, width=size, height=size)


def window(canvas, title, geometry, images):
    """A frame on the desktop with a title bar and its three buttons; returns its body."""
    x, y, width, height = geometry
    frame = tk.Frame(canvas, bg="#fafafa", highlightthickness=1, highlightbackground="#9a9a9a")
    bar = tk.Canvas(frame, height=34, bg="#e8e8e7", highlightthickness=0)
    bar.pack(fill="x")
    bar.create_text(width // 2, 17, text=title, font=("DejaVu Sans", 10, "bold"),
                    fill="#2e3436")
    for i, colour in enumerate(("#ed655a", "#e0c14c", "#72be47")):
        cx = width - 22 - i * 26
        bar.create_oval(cx - 8, 9, cx + 8, 25, fill=colour, outline="#8a8a8a")
    images.append(icon(canvas, "start-here", 16))
    bar.create_image(14, 17, image=images[-1])
    canvas.create_window(x, y, anchor="nw", window=frame, width=width, height=height)
    return frame


def menu_row(frame, entries, font_size=10):
    row = tk.Frame(frame, bg="#f6f5f4")
    row.pack(fill="x")
    for entry in entries:
        tk.Label(row, text=entry, bg="#f6f5f4", fg="#2e3436", padx=9, pady=4,
                 font=("DejaVu Sans", font_size)).pack(side="left")
    return row


def tool_row(frame, canvas, images, kinds):
    row = tk.Frame(frame, bg="#efefee", pady=3)
    row.pack(fill="x")
    for kind in kinds:
        images.append(icon(canvas, kind, 24))
        tk.Label(row, image=images[-1], bg="#efefee", padx=6).pack(side="left")
    return row


def editor(canvas, images, rng):
    frame = window(canvas, "bao_cao_quy_1.txt — Trình soạn thảo văn bản", WINDOWS["editor"],
                   images)
    menu_row(frame, ["Tệp", "Sửa", "Xem", "Tìm kiếm", "Công cụ", "Tài liệu", "Trợ giúp"])
    tool_row(frame, canvas, images, ["document-new", "document-open", "document-save",
                                     "edit-cut", "edit-copy", "edit-paste", "edit-undo",
                                     "edit-redo", "edit-find", "document-print"])
    body = tk.Frame(frame, bg="white")
    body.pack(fill="both", expand=True)
    lines = tk.Text(body, width=4, bg="#f0f0f0", fg="#8a8a8a", bd=0, font=("DejaVu Sans Mono", 10))
    lines.pack(side="left", fill="y")
    text = tk.Text(body, wrap="word", bd=0, padx=12, pady=8, font=("DejaVu Sans", 11),
                   fg="#1e1e1e", bg="white", spacing1=2, spacing3=4)
    ttk.Scrollbar(body, orient="vertical").pack(side="right", fill="y")
    text.pack(side="left", fill="both", expand=True)
    text.tag_configure("h1", font=("DejaVu Sans", 18, "bold"), foreground="#1a5fb4")
    text.tag_configure("h2", font=("DejaVu Serif", 13, "bold"))
    text.tag_configure("small", font=("DejaVu Sans", 9), foreground="#555555")
    text.tag_configure("mark", background="#fff3a0")
    text.insert("end", "BÁO CÁO QUÝ I/2024 — Quarterly report\n", "h1")
    for n in range(4):
        text.insert("end", f"{n + 1}. " + rng.choice(["Doanh thu", "Sales", "Công nợ",
                                                      "Open invoices"]) + "\n", "h2")
        for _ in range(2):
            paragraph = rng.choice(PARAGRAPHS)
            cut = rng.randint(20, 60)
            text.insert("end", paragraph[:cut])
            text.insert("end", paragraph[cut:cut + 24], "mark")
            text.insert("end", paragraph[cut + 24:] + "\n")
        text.insert("end", "Cập nhật lần cuối: 15/03/2024 09:41 — người sửa: hanh.tran\n", "small")
    lines.insert("end", "\n".join(str(n).rjust(3) for n in range(1, 60)))
    status = tk.Frame(frame, bg="#e8e8e7")
    status.pack(fill="x", side="bottom")
    tk.Label(status, text="Dòng 12, Cột 48    UTF-8    Văn bản thuần    CHÈN", bg="#e8e8e7",
             font=("DejaVu Sans", 9), fg="#444").pack(side="left", padx=8)


def file_manager(canvas, images):
    frame = window(canvas, "Thư mục cá nhân — Tệp", WINDOWS["files"], images)
    menu_row(frame, ["Tệp", "Sửa", "Xem", "Đi tới", "Dấu trang", "Trợ giúp"])
    path = tk.Frame(frame, bg="#f6f5f4", pady=4)
    path.pack(fill="x")
    for crumb in ("◀", "▶", "  ⌂ Thư mục cá nhân", "›", "Tài liệu", "›", "Báo cáo 2024"):
        tk.Label(path, text=crumb, bg="#f6f5f4", font=("DejaVu Sans", 10)).pack(side="left")
    body = tk.PanedWindow(frame, orient="horizontal", sashwidth=1, bg="#c0c0c0")
    body.pack(fill="both", expand=True)
    side = tk.Frame(body, bg="#f2f2f2")
    for kind, name in (("user-home", "Thư mục cá nhân"), ("user-desktop", "Màn hình nền"),
                       ("folder-documents", "Tài liệu"), ("folder-download", "Tải về"),
                       ("folder-music", "Nhạc"), ("folder-pictures", "Hình ảnh"),
                       ("folder-videos", "Video"), ("user-trash", "Thùng rác"),
                       ("drive-harddisk", "Ổ đĩa 512 GB"), ("network-workgroup", "Mạng")):
        images.append(icon(canvas, kind, 16))
        tk.Label(side, text="  " + name, image=images[-1], compound="left", anchor="w",
                 bg="#f2f2f2", font=("DejaVu Sans", 10), pady=3).pack(fill="x", padx=6)
    body.add(side, width=200)
    style = ttk.Style(canvas)
    style.configure("Treeview", font=("DejaVu Sans", 10), rowheight=26)
    style.configure("Treeview.Heading", font=("DejaVu Sans", 10, "bold"))
    tree = ttk.Treeview(body, columns=("size", "date"), show="tree headings")
    tree.heading("#0", text="Tên")
    tree.heading("size", text="Kích thước")
    tree.heading("date", text="Ngày sửa đổi")
    tree.column("#0", width=320)
    tree.column("size", width=110, anchor="e")
    tree.column("date", width=150)
    for kind, name, size, date in FILES:
        images.append(icon(canvas, kind, 16))
        tree.insert("", "end", text=" " + name, image=images[-1], values=(size, date))
    tree.selection_set(tree.get_children()[4])
    body.add(tree)
    tk.Label(frame, text="12 mục, đã chọn 1 mục (1,2 MB) — còn trống 183,4 GB", anchor="w",
             bg="#e8e8e7", font=("DejaVu Sans", 9)).pack(fill="x", side="bottom")


def terminal(canvas, images):
    frame = window(canvas, "hanh@may-van-phong: ~/du-an/snip_app", WINDOWS["terminal"], images)
    text = tk.Text(frame, bg="#300a24", fg="#eeeeec", bd=0, padx=6, pady=4,
                   font=("DejaVu Sans Mono", 10), insertbackground="#eeeeec")
    text.pack(fill="both", expand=True)
    text.tag_configure("prompt", foreground="#8ae234", font=("DejaVu Sans Mono", 10, "bold"))
    text.tag_configure("path", foreground="#729fcf", font=("DejaVu Sans Mono", 10, "bold"))
    text.tag_configure("warn", foreground="#fce94f")
    session = [
        ("$ ", "git log --oneline | head -5"),
        ("", "3f2a9c1 Sửa lỗi tải lên ảnh lớn hơn 1500 px"),
        ("", "a81e0d4 Add Vietnamese strings for the export dialog"),
        ("", "77c0b12 Bộ nhớ đệm: đọc tệp JSON nhanh hơn"),
        ("$ ", "ls -la build/"),
        ("", "drwxr-xr-x  7 hanh hanh   4096 Thg 3 15 09:12 ."),
        ("", "-rw-r--r--  1 hanh hanh 161033 Thg 3 15 09:02 CMakeCache.txt"),
        ("", "-rwxr-xr-x  1 hanh hanh 8741232 Thg 3 15 09:12 snip_app"),
        ("$ ", "ctest --output-on-failure -j2"),
        ("!", "warning: 2 tests skipped (no display)"),
        ("", "100% tests passed, 0 tests failed out of 84"),
        ("", "Total Test time (real) =  41.27 sec"),
        ("$ ", ""),
    ]
    for prompt, line in session:
        if prompt == "$ ":
            text.insert("end", "hanh@may-van-phong", "prompt")
            text.insert("end", ":")
            text.insert("end", "~/du-an/snip_app", "path")
            text.insert("end", "$ " + line + "\n")
        elif prompt == "!":
            text.insert("end", line + "\n", "warn")
        else:
            text.insert("end", line + "\n")


def viewer(canvas, images):
    frame = window(canvas, "hoa_don_0001234.pdf — Trình xem tài liệu", WINDOWS["viewer"], images)
    tool_row(frame, canvas, images, ["go-previous", "go-next", "zoom-in", "zoom-out",
                                     "view-fullscreen", "document-print"])
    page = tk.Canvas(frame, bg="#7f7f7f", highlightthickness=0)
    page.pack(fill="both", expand=True)
    page.create_rectangle(40, 20, 520, 700, fill="white", outline="#555555")
    page.create_text(280, 50, text="HÓA ĐƠN GIÁ TRỊ GIA TĂNG", font=("DejaVu Serif", 14, "bold"))
    page.create_text(280, 74, text="(VAT INVOICE) — Số: 0001234", font=("DejaVu Serif", 10))
    y = 100
    for paragraph in PARAGRAPHS[:3]:
        page.create_text(60, y, text=paragraph, width=440, anchor="nw", font=("DejaVu Serif", 9))
        y += 62
    for r in range(6):
        page.create_line(60, y + r * 22, 500, y + r * 22, fill="#333333")
        for c, cell in enumerate(("Giấy A4", "ram", str(10 + r * 5), "85.000")):
            page.create_text(64 + c * 110, y + 4 + r * 22, text=cell, anchor="nw",
                             font=("DejaVu Sans", 8))


def panels(canvas, images):
    canvas.create_rectangle(0, 0, 1920, 28, fill="#1d1d1d", outline="")
    for i, entry in enumerate(("Hoạt động", "Ứng dụng", "Vị trí")):
        canvas.create_text(16 + i * 110, 14, text=entry, anchor="w", fill="#f0f0f0",
                           font=("DejaVu Sans", 10, "bold" if i == 0 else "normal"))
    canvas.create_text(960, 14, text="Th 6, 15 thg 3  10:41", fill="#f0f0f0",
                       font=("DejaVu Sans", 10, "bold"))
    canvas.create_text(1900, 14, text="VI  🔊  🔋 87%", anchor="e", fill="#f0f0f0",
                       font=("DejaVu Sans", 10))
    canvas.create_rectangle(0, 1032, 1920, 1080, fill="#2b2b30", outline="")
    for i, kind in enumerate(("system-file-manager", "utilities-terminal", "accessories-text-editor",
                              "web-browser", "accessories-calculator", "preferences-system",
                              "help-browser", "applications-multimedia")):
        images.append(icon(canvas, kind, 24))
        canvas.create_image(40 + i * 56, 1056, image=images[-1])
    for i, (kind, name) in enumerate((("user-home", "Thư mục\ncá nhân"),
                                      ("user-trash", "Thùng rác"),
                                      ("folder-documents", "Tài liệu"),
                                      ("folder-pictures", "Ảnh chụp\nmàn hình"),
                                      ("text-x-generic", "ghi_chu.txt"))):
        images.append(icon(canvas, kind, 48))
        canvas.create_image(1860, 70 + i * 100, image=images[-1])
        for dx, dy, colour in ((1, 1, "#000000"), (0, 0, "#ffffff")):
            canvas.create_text(1860 + dx, 102 + i * 100 + dy, text=name, justify="center",
                               anchor="n", fill=colour, font=("DejaVu Sans", 9))


def main():
    wallpaper, ready = sys.argv[1], Path(sys.argv[2])
    rng = random.Random(20240315)
    root = tk.Tk()
    root.overrideredirect(True)
    root.geometry("1920x1080+0+0")
    canvas = tk.Canvas(root, width=1920, height=1080, highlightthickness=0, bd=0)
    canvas.pack()
    images = [tk.PhotoImage(master=root, file=wallpaper)]
    canvas.create_image(0, 0, anchor="nw", image=images[0])
    panels(canvas, images)
    editor(canvas, images, rng)
    file_manager(canvas, images)
    terminal(canvas, images)
    viewer(canvas, images)
    root.update()
    root.after(1500, ready.touch)
    root.mainloop()


if __name__ == "__main__":
    main()
