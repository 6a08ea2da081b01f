// Peak memory of the client while a quota reply inflates to 1.5 GB: the body bound must stop
// the exchange long before that. Prints the line the user would see and the process's resident
// memory before and at its peak (KiB). Run by hand: bench/run_gzip_bomb.sh.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "proc_status.h"

#include "service/account.h"
#include "service/session.h"
#include "support/test_service.h"

namespace {

// gzip of {"status": "ok", "used_total": "aaaa…"} inflating to `inflated` bytes, made in chunks.
std::string gzip_bomb(size_t inflated) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string chunk(1 << 20, 'a');
    const std::string head = R"({"status": "ok", "used_total": ")";
    char buffer[1 << 16];
    auto feed = [&](const std::string& data, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (size_t done = 0; done < inflated; done += chunk.size())
        feed(chunk, Z_NO_FLUSH);
    feed("\"}", Z_FINISH);
    deflateEnd(&z);
    return out;
}

}  // namespace

int main() {
    snip::test::TestService service;
    snip::test::ScriptedReply bomb;
    bomb.body = gzip_bomb(size_t{1500} << 20);
    bomb.content_type = "application/octet-stream";
    bomb.headers.emplace_back("Content-Encoding", "gzip");
    service.reply("GET", "/dokrav2/api/quota/", bomb);
    snip::service::SessionOptions options;
    options.extra_ca_file = service.ca_file();
    snip::service::create_session(service.base_url(), options);

    const long before = status_kib("VmRSS");
    const std::string line = snip::service::get_quota_info();
    std::printf("gzip body: %zu KiB, inflating to 1500 MiB\n", bomb.body.size() >> 10);
    std::printf("quota line: %s\n", line.c_str());
    std::printf("resident before: %ld KiB, peak: %ld KiB\n", before, status_kib("VmHWM"));
    snip::service::destroy_session();
    return 0;
}
