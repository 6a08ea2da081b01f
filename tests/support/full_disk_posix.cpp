// A file size limit, with the signal that would end the process ignored: a write past the limit
// fails with EFBIG, part-way, as on a full disk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/full_disk.h"

namespace snip::test {

struct ScopedFullDisk::Saved {
    rlimit limit{};
    void (*handler)(int) = nullptr;
};

std::string ScopedFullDisk::unavailable() {
    return {};
}

ScopedFullDisk::ScopedFullDisk(std::uintmax_t bytes) : saved_(std::make_unique<Saved>()) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_->limit), 0);
    saved_->handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_->limit;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
}

ScopedFullDisk::~ScopedFullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &saved_->limit);
    std::signal(SIGXFSZ, saved_->handler);
}

}  // namespace snip::test
