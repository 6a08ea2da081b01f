/*
 * Keeps user accounts in a map guarded by one mutex and mirrors them in a JSON file that is
 * rewritten whole on each saved change. Passwords are held only as a salt, an iteration count and
 * a PBKDF2 hash. Page use goes in two steps: reserve() holds pages in memory, then charge() turns
 * them into used pages and saves, or release() gives them back. The slow key derivation runs
 * outside the mutex, so logins don't hold up quota calls.
 */
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "state_folder.h"

namespace sandbox {
namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;
constexpr std::size_t MAX_ACCOUNTS_FILE_BYTES = 16u << 20;
constexpr const char* ALGORITHM = "pbkdf2-sha256";

std::string to_hex(const std::string& raw) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Reading bytes as unsigned keeps the shift from giving a negative index where char is signed:
    // 0xa7 gives digits[10] and digits[7], "a7".
    for (unsigned char b : raw) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

// Accepts just what to_hex() writes, so capital digits are refused. Empty text decodes to an empty
// string and not to nullopt, which is why load() also tests for an empty salt.
std::optional<std::string> from_hex(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2)
        return std::nullopt;
    std::string raw;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "4f", high is 4 and low is 15, giving the byte 79.
        raw += static_cast<char>(high * 16 + low);
    }
    return raw;
}

// Returns HASH_BYTES raw bytes, or an empty string when OpenSSL fails; a real hash is never empty,
// so callers can test for that.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    std::string out(HASH_BYTES, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

}  // namespace

Result<std::unique_ptr<Accounts>> Accounts::open(const std::string& path, bool* created) {
    std::unique_ptr<Accounts> accounts(new Accounts(path));
    if (created)
        *created = false;
    // With no file yet, the demo account is added, and add() saves it, so the next start finds a
    // file and takes the other branch.
    if (::access(path.c_str(), F_OK) != 0) {
        const Status added = accounts->add(DEMO_USERNAME, DEMO_PASSWORD, DEMO_MAX_PAGES);
        if (!added.ok())
            return Failure{added.error()};
        if (created)
            *created = true;
        return accounts;
    }
    const Result<std::string> text = read_file(path, MAX_ACCOUNTS_FILE_BYTES);
    if (!text.ok())
        return Failure{text.error()};
    // No lock is needed while loading, since nobody else has the object yet. A failed load
    // discards it along with the entries read so far.
    const Status loaded = accounts->load(text.value());
    if (!loaded.ok())
        return Failure{path + ": " + loaded.error()};
    return accounts;
}

Status Accounts::load(const std::string& text) {
    const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object() || !file.contains("accounts") ||
        !file["accounts"].is_array())
        return Failure{"not an accounts file (a JSON object with an array \"accounts\")"};
    for (const nlohmann::json& entry : file["accounts"]) {
        // A missing or mistyped member becomes "" here and -1 in number_of, values that the one
        // large check below refuses, so absent and malformed fields share one path.
        const auto text_of = [&](const nlohmann::json& object, const char* name) {
            const auto found = object.find(name);
            return found != object.end() && found->is_string() ? found->get<std::string>()
                                                               : std::string();
        };
        const auto number_of = [&](const nlohmann::json& object, const char* name) {
            const auto found = object.find(name);
            return found != object.end() && found->is_number_integer() ? found->get<long long>()
                                                                       : -1LL;
        };
        if (!entry.is_object() || !entry.contains("password") || !entry["password"].is_object())
            return Failure{"an account without a password record"};
        const nlohmann::json& password = entry["password"];
        const std::string username = text_of(entry, "username");
        const auto salt = from_hex(text_of(password, "salt"));
        const auto hash = from_hex(text_of(password, "hash"));
        const long long iterations = number_of(password, "iterations");
        Account account;
        account.quota.max_total_pages = number_of(entry, "max_total_pages");
        account.quota.used_total = number_of(entry, "used_total");
        if (username.empty() || username.size() > MAX_USERNAME_BYTES ||
            text_of(password, "algorithm") != ALGORITHM || !salt || salt->empty() || !hash ||
            hash->size() != HASH_BYTES || iterations < 1 || iterations > 100'000'000 ||
            account.quota.max_total_pages < 0 || account.quota.used_total < 0)
            return Failure{"account \"" + username.substr(0, MAX_USERNAME_BYTES) +
                           "\" is incomplete or malformed"};
        account.salt = *salt;
        account.hash = *hash;
        // The check above caps iterations at 100,000,000, which fits an int, so the cast loses
        // nothing.
        account.iterations = static_cast<int>(iterations);
        // emplace leaves an existing entry alone and reports false, which exposes a repeated name.
        if (!accounts_.emplace(username, std::move(account)).second)
            return Failure{"account \"" + username + "\" is listed twice"};
    }
    return Done{};
}

// The caller must hold mutex_, which isn't taken here. Reserved pages are left out of the file, so
// a restart forgets reservations but keeps used pages.
Status Accounts::save_locked() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [username, account] : accounts_) {
        nlohmann::ordered_json entry;
        entry["username"] = username;
        entry["password"] = {{"algorithm", ALGORITHM},
                             {"iterations", account.iterations},
                             {"salt", to_hex(account.salt)},
                             {"hash", to_hex(account.hash)}};
        entry["max_total_pages"] = account.quota.max_total_pages;
        entry["used_total"] = account.quota.used_total;
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json file;
    file["accounts"] = std::move(list);
    return write_private_file(path_, file.dump(2) + "\n");
}

Status Accounts::add(const std::string& username,
                     const std::string& password,
                     long long max_pages,
                     int iterations) {
    if (username.empty() || username.size() > MAX_USERNAME_BYTES)
        return Failure{"a user name has 1 to " + std::to_string(MAX_USERNAME_BYTES) + " bytes"};
    if (password.empty() || password.size() > MAX_PASSWORD_BYTES)
        return Failure{"a password has 1 to " + std::to_string(MAX_PASSWORD_BYTES) + " bytes"};
    if (max_pages < 0 || iterations < 1)
        return Failure{"the page quota and the hash's iterations can't be negative"};
    Account account;
    account.salt.resize(SALT_BYTES);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(account.salt.data()), SALT_BYTES) != 1)
        return Failure{"OpenSSL's random generator failed"};
    account.iterations = iterations;
    // Derived before the lock is taken, so a slow hash doesn't block other callers; a duplicate
    // name is found only afterwards.
    account.hash = pbkdf2(password, account.salt, iterations);
    if (account.hash.empty())
        return Failure{"PBKDF2 failed"};
    account.quota.max_total_pages = max_pages;

    std::lock_guard<std::mutex> lock(mutex_);
    // The test and the insertion share one lock, so two calls adding the same name can't both
    // succeed.
    if (accounts_.count(username))
        return Failure{"account \"" + username + "\" exists already"};
    accounts_.emplace(username, std::move(account));
    const Status saved = save_locked();
    // Undoes the insertion when the file can't be written, so memory doesn't hold an account that
    // would vanish at restart.
    if (!saved.ok())
        accounts_.erase(username);
    return saved;
}

bool Accounts::verify(const std::string& username, const std::string& password) const {
    std::string salt(SALT_BYTES, '\0');
    std::string expected;
    int iterations = PBKDF2_ITERATIONS;
    {
        // Copies the record under the lock and lets go before the derivation, so the account may
        // change meanwhile without affecting this check.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = accounts_.find(username);
        if (found != accounts_.end()) {
            salt = found->second.salt;
            expected = found->second.hash;
            iterations = found->second.iterations;
        }
    }
    // The hash is worked out for unknown users too, so the time taken tells nothing.
    const std::string actual = pbkdf2(password, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, but reads one length from both
    // sides, so the sizes are compared first.
    return !expected.empty() && actual.size() == expected.size() &&
           CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

std::optional<Quota> Accounts::quota(const std::string& username) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = accounts_.find(username);
    if (found == accounts_.end())
        return std::nullopt;
    return found->second.quota;
}

// Checks and holds pages in one locked step, so parallel requests can't both take the last ones.
// With remaining_total() at 6 and 4 reserved, a request for 3 is refused, while one for 2 passes
// and brings reserved to 6.
bool Accounts::reserve(const std::string& username, long long pages) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = accounts_.find(username);
    if (found == accounts_.end() || pages < 0)
        return false;
    Account& account = found->second;
    if (account.quota.remaining_total() - account.reserved < pages)
        return false;
    account.reserved += pages;
    return true;
}

Status Accounts::charge(const std::string& username, long long pages) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = accounts_.find(username);
    if (found == accounts_.end())
        return Failure{"no account \"" + username + "\""};
    Account& account = found->second;
    // Capped so that reserved can't drop below zero: charging 5 pages with 3 reserved clears the 3
    // and still counts 5 as used.
    account.reserved -= std::min(pages, account.reserved);
    account.quota.used_total += pages;
    return save_locked();
}

// Gives back held pages without counting them as used. Nothing is saved because reservations
// aren't in the file, and an unknown user is ignored.
void Accounts::release(const std::string& username, long long pages) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = accounts_.find(username);
    if (found != accounts_.end())
        found->second.reserved -= std::min(pages, found->second.reserved);
}

}  // namespace sandbox
