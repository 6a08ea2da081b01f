#!/usr/bin/env python3
"""Writes the samples that time_to_text measures: a 1920x1080 screenshot of a mail client and a
two-page A4 PDF, both with Vietnamese and English text drawn in DejaVu fonts.
Usage: make_samples.py FOLDER   (needs python3-pil)"""
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BODY = [
    "Chào anh Minh, nhóm chúng tôi đã hoàn tất bản thiết kế giao diện mới cho ứng dụng.",
    "Vui lòng xem tài liệu đính kèm và gửi phản hồi trước thứ Sáu tuần này.",
    "The deployment is scheduled for next Monday at 9:00 AM, after the final review.",
    "Nếu có bất kỳ câu hỏi nào, hãy liên hệ trực tiếp với chị Hương qua điện thoại.",
    "Please make sure all unit tests pass before merging the feature branch.",
    "Trân trọng cảm ơn và chúc anh một ngày làm việc hiệu quả.",
]


def screenshot(path):
    width, height = 1920, 1080
    img = Image.new("RGB", (width, height), (245, 245, 245))
    draw = ImageDraw.Draw(img)
    small, title = ImageFont.truetype(SANS, 15), ImageFont.truetype(BOLD, 22)
    draw.rectangle([0, 0, width, 40], fill=(40, 60, 90))
    draw.text((16, 10), "Hộp thư đến - Trình duyệt web", font=small, fill="white")
    draw.rectangle([0, 40, 260, height], fill=(230, 232, 236))
    for i, label in enumerate(["Hộp thư đến", "Đã gửi", "Thư nháp", "Thùng rác", "Settings"]):
        draw.text((20, 70 + i * 34), label, font=small, fill="black")
    draw.text((300, 70), "Kế hoạch dự án quý IV", font=title, fill="black")
    for i, line in enumerate(BODY):
        draw.text((300, 130 + i * 28), line, font=small, fill=(20, 20, 20))
    draw.text((300, 330), "Meeting notes", font=title, fill="black")
    for i, line in enumerate(BODY[:3]):
        draw.text((300, 380 + i * 28), line, font=small, fill=(20, 20, 20))
    img.save(path)


def pdf(path):
    pages = []
    for number in (1, 2):
        page = Image.new("RGB", (1240, 1754), "white")  # A4 at 150 dpi
        draw = ImageDraw.Draw(page)
        draw.text((120, 120), f"Trang {number}: Báo cáo tiến độ", font=ImageFont.truetype(BOLD, 36),
                  fill="black")
        text = ImageFont.truetype(SANS, 24)
        for i in range(40):
            draw.text((120, 220 + i * 36), BODY[i % len(BODY)][:70], font=text, fill="black")
        pages.append(page)
    pages[0].save(path, save_all=True, append_images=pages[1:], resolution=150)


if __name__ == "__main__":
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folder.mkdir(parents=True, exist_ok=True)
    screenshot(folder / "screenshot_1920x1080.png")
    pdf(folder / "two_pages.pdf")
    print(f"wrote {folder}/screenshot_1920x1080.png and {folder}/two_pages.pdf")
