#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/: a few small valid examples per decoder, in the
shapes that the program and its tests exchange. Run again after changing it; crash inputs kept
as regression cases (corpus/<target>/crash-*) are left alone.

With --large-cache PATH it writes only a result-cache file of a user's years instead (100,000
members, about 45 MiB), which bench/run_fuzzers.sh runs through the cache target once: too big
for a seed, which would make libFuzzer grow every input towards its size."""

import io
import json
import struct
import sys
from pathlib import Path

from PIL import Image

HERE = Path(__file__).resolve().parent


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def service_replies():
    replies = {
        "session_ok": {"status": "ok"},
        "login_refused": {"status": "error", "message": "Sai số điện thoại hoặc mật khẩu."},
        "device_objection": {"status": "error", "message": None},
        "quota": {"status": "ok", "used_total": 3, "max_total_pages": 100,
                  "remaining_total": 97},
        "quota_low": {"status": "ok", "used_total": 98.5, "max_total_pages": 100,
                      "remaining_total": 1.5},
        "upload": {"status": "success", "session_id": "5f2c0a9e4b7d1c38",
                   "text": "# Tiêu đề\n\nvăn bản"},
        "conversion_pending": {"status": "pending", "task_id": "a1b2c3d4e5f60718"},
        "conversion_number_task": {"status": "pending", "task_id": 12345},
        "conversion_done": {"status": "success", "file": "văn bản"},
        "poll_ready": {"status": "success", "text": "| a | b |\n|---|---|\n| 1 | 2 |"},
    }
    for name, reply in replies.items():
        write("service_reply_fuzzer", name, json.dumps(reply, ensure_ascii=False))
    write("service_reply_fuzzer", "not_json", "<html><body>502 Bad Gateway</body></html>")
    write("service_reply_fuzzer", "not_object", '[1, "two", {"three": 3.0e2}]')


def login_files():
    write("login_file_fuzzer", "plain", '{"email": "0900000001"}')
    write("login_file_fuzzer", "escaped", '{"email": "ng\\u01b0\\u1eddi d\\u00f9ng"}')
    write("login_file_fuzzer", "legacy", '{"email": "0900000002", "password": "cũ"}')
    write("login_file_fuzzer", "store_fails", '{"email": "store-fails"}')


def cache_files():
    write("result_cache_fuzzer", "empty", "{}")
    write("result_cache_fuzzer", "two",
          '{\n  "9e107d9d372bb6826bd81d3542a419d6": "# văn bản",\n'
          '  "e4d909c290d0fb1ca068ffaddf22cbd0": "line\\nline"\n}')
    write("result_cache_fuzzer", "mixed",
          '{"a": "x", "b": 1, "c": null, "a": "again", "d": ["list"]}')


def large_cache(path, entries=100_000):
    lines = ["# Hóa đơn giá trị gia tăng", "Tổng cộng: 1.250.000 ₫", "| STT | Tên hàng | Số lượng |",
             'The quick brown fox "quoted" \\ path', "$$\\frac{1}{3}$$", "- Điều 1. Phạm vi"]
    cache = {"%032x" % (n * 0x9E3779B97F4A7C15 % (1 << 128)):
             "\n".join(lines[(n + i) % len(lines)] for i in range(2 + n % 13))
             for n in range(entries)}
    Path(path).write_text(json.dumps(cache, ensure_ascii=False, indent=2), encoding="utf-8")


def snip_outputs():
    def child(code, output, errors=b""):
        return struct.pack("<iH", code, len(output)) + output + errors

    write("snip_output_fuzzer", "captured", child(0, b"shot.png\n"))
    write("snip_output_fuzzer", "log_then_path", child(0, b"qt.qpa: warning\r\nshot.png\r\n"))
    write("snip_output_fuzzer", "cancelled", child(0, b""))
    write("snip_output_fuzzer", "failed", child(1, b"", "Không chụp được màn hình\n".encode()))
    write("snip_output_fuzzer", "killed", child(-9, b"shot.png"))


def pictures():
    def pattern(mode, size=(60, 40)):
        image = Image.new("RGB", size)
        image.putdata([(x * 4 % 256, y * 6 % 256, 255 * ((x // 8 + y // 8) % 2))
                       for y in range(size[1]) for x in range(size[0])])
        return image.convert(mode)

    def saved(image, fmt, **options):
        out = io.BytesIO()
        image.save(out, fmt, **options)
        return out.getvalue()

    write("picture_fuzzer", "rgb.png", saved(pattern("RGB"), "PNG"))
    write("picture_fuzzer", "rgba.png", saved(pattern("RGBA"), "PNG"))
    write("picture_fuzzer", "grey.png", saved(pattern("L", (30, 70)), "PNG"))
    write("picture_fuzzer", "palette.png", saved(pattern("P"), "PNG"))
    write("picture_fuzzer", "grey16.png", saved(pattern("L", (20, 50)).convert("I").point(lambda v: v * 257).convert("I;16"), "PNG"))
    write("picture_fuzzer", "interlaced.png", saved(pattern("RGB"), "PNG", interlace=1))
    write("picture_fuzzer", "small.png", saved(pattern("RGB", (8, 8)), "PNG"))
    write("picture_fuzzer", "rgb.jpg", saved(pattern("RGB"), "JPEG", quality=60))
    write("picture_fuzzer", "progressive.jpg",
          saved(pattern("RGB"), "JPEG", quality=60, progressive=True))
    write("picture_fuzzer", "grey.jpg", saved(pattern("L"), "JPEG", quality=60))
    write("picture_fuzzer", "cmyk.jpg", saved(pattern("CMYK", (50, 20)), "JPEG", quality=60))


def sandbox_requests():
    def request(method, path, body=b"", headers=(), cookie=True):
        lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1:8443"]
        if cookie:
            lines.append("Cookie: sessionid=@SESSION@")
        lines += list(headers)
        if body or method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def upload(files):
        boundary = "----snipboundary7MA4YWxk"
        body = b""
        for name, data in files:
            body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"pdf_file\"; "
                     f"filename=\"{name}\"\r\nContent-Type: image/png\r\n\r\n").encode()
            body += data + b"\r\n"
        body += f"--{boundary}--\r\n".encode()
        return request("POST", "/dokrav2/upload/", body,
                       [f"Content-Type: multipart/form-data; boundary={boundary}"])

    def form(body):
        return request("POST", "/dokrav2/export/", body.encode(),
                       ["Content-Type: application/x-www-form-urlencoded"])

    def sequence(*requests):
        return b"@NEXT@".join(requests)

    def pdf():
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
                   b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"]
        out = b"%PDF-1.4\n"
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            len(objects) + 1, xref)
        return out

    png = (HERE / "corpus" / "picture_fuzzer" / "small.png").read_bytes()
    jpeg = (HERE / "corpus" / "picture_fuzzer" / "grey.jpg").read_bytes()
    login = json.dumps({"username": "0900000009", "password": "mật khẩu"}, ensure_ascii=False)
    seeds = {
        "login": request("POST", "/users/api/login/", login.encode(),
                         ["Content-Type: application/json"], cookie=False),
        "login_wrong": request("POST", "/users/api/login/",
                               b'{"username": "0900000001", "password": 1234}',
                               ["Content-Type: application/json"], cookie=False),
        "session_and_quota": sequence(request("GET", "/users/api/check_session/"),
                                      request("GET", "/dokrav2/api/quota/"),
                                      request("GET", "/accounts/login/")),
        "convert_and_export": sequence(upload([("trang một.png", png), ("b.jpg", jpeg)]),
                                       request("POST", "/dokrav2/convert/"),
                                       request("GET", "/dokrav2/result/@TASK@/"),
                                       request("GET", "/dokrav2/result/@TASK@/"),
                                       form("session_id=@UPLOAD@")),
        "pdf_upload": sequence(upload([("tài liệu.pdf", pdf())]),
                               request("POST", "/dokrav2/convert/")),
        "export_bad_form": form("session_id=%zz&session_id=2"),
        "logout": request("POST", "/users/api/logout/"),
        "wrong_method": request("PUT", "/dokrav2/upload/", b"x"),
        "too_large": request("POST", "/users/api/login/", b"",
                             ["Expect: 100-continue", "Content-Length: 99999999"], cookie=False),
        "chunked": (b"POST /users/api/login/ HTTP/1.1\r\nHost: x\r\n"
                    b"Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n2\r\n:1\r\n1\r\n}\r\n0\r\n\r\n"),
    }
    for name, data in seeds.items():
        write("sandbox_request_fuzzer", name, data)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--large-cache":
        large_cache(sys.argv[2])
        sys.exit(0)
    service_replies()
    login_files()
    cache_files()
    snip_outputs()
    pictures()
    sandbox_requests()
