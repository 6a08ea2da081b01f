// The accounts of the sandbox: a JSON file in the state folder made on first start with one demo
// account. Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes. Each account has a page
// quota that conversions use up; the pages used are written back to the file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "result.h"

namespace sandbox {

inline constexpr const char* DEMO_USERNAME = "0900000001";
inline constexpr const char* DEMO_PASSWORD = "demo1234";
inline constexpr long long DEMO_MAX_PAGES = 100;
inline constexpr int PBKDF2_ITERATIONS = 600000;
inline constexpr std::size_t MAX_USERNAME_BYTES = 128;
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

struct Quota {
    long long used_total = 0;
    long long max_total_pages = 0;
    long long remaining_total() const { return max_total_pages - used_total; }
};

class Accounts {
public:
    // Reads the accounts file, or makes it with the demo account when there is none (then
    // `*created` is set). A file that is there but isn't a list of accounts is a failure and is
    // left untouched.
    static Result<std::unique_ptr<Accounts>> open(const std::string& path, bool* created = nullptr);

    // Adds an account and writes the file. `iterations` below the default are for tests.
    Status add(const std::string& username,
               const std::string& password,
               long long max_pages,
               int iterations = PBKDF2_ITERATIONS);

    // Takes as long for an unknown user as for a known one.
    bool verify(const std::string& username, const std::string& password) const;

    std::optional<Quota> quota(const std::string& username) const;

    // A conversion of `pages` pages sets them aside when the account has that many left beyond
    // what running conversions have set aside; `charge` then counts them as used (and writes the
    // file), `release` gives them back when the conversion failed.
    bool reserve(const std::string& username, long long pages);
    Status charge(const std::string& username, long long pages);
    void release(const std::string& username, long long pages);

private:
    struct Account {
        std::string salt;  // raw bytes
        std::string hash;  // raw bytes
        int iterations = PBKDF2_ITERATIONS;
        Quota quota;
        long long reserved = 0;
    };

    explicit Accounts(std::string path) : path_(std::move(path)) {}
    Status load(const std::string& text);
    Status save_locked() const;

    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
};

}  // namespace sandbox
