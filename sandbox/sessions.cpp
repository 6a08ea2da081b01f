/*
 * Tracks logins in three maps under one mutex: the records by cookie digest, the active key of
 * each account, and its displaced keys in login order. A login moves the account's active key to
 * the displaced ones, and a session counts as active only while active_ holds its key. Each key in
 * active_ or displaced_ has a record in sessions_, so the maps must change together under the
 * lock.
 */
#include "sessions.h"

#include <openssl/sha.h>

#include "random_id.h"

namespace sandbox {
namespace {

// Both makes a cookie and checks the form of an incoming one, so the two stay in step.
constexpr std::size_t COOKIE_BYTES = 32;
// A displaced session is kept for its cookie's life; this many per account at most bounds the
// memory that a loop of logins could take (a few MiB), far above what devices ever make.
constexpr std::size_t MAX_DISPLACED_PER_ACCOUNT = 10000;

}  // namespace

// The key is the 32 raw digest bytes, not hex. It may contain zero bytes, hence the explicit
// length.
std::string Sessions::key_of(const std::string& cookie) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(cookie.data()), cookie.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The cookie is made and hashed before the lock is taken, which keeps the locked part short.
std::string Sessions::open(const std::string& username) {
    const std::string cookie = random_hex(COOKIE_BYTES);
    const std::string key = key_of(cookie);
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto active = active_.find(username); active != active_.end()) {
        std::deque<std::string>& displaced = displaced_[username];
        // Expired sessions are cleared here, when an account with an active session logs in again,
        // not by a timer.
        forget_expired(displaced);
        displaced.push_back(active->second);
        sessions_[active->second].last_upload.reset();
        // Drops the oldest beyond the bound: with 10000 kept, one more login makes 10001 and the
        // first goes. Its cookie then reads as None instead of Displaced.
        while (displaced.size() > MAX_DISPLACED_PER_ACCOUNT) {
            sessions_.erase(displaced.front());
            displaced.pop_front();
        }
    }
    active_[username] = key;
    sessions_[key] = Session{username, std::nullopt, now_()};
    return cookie;
}

// A session opened at t is expired from exactly t + 1,209,600 seconds on. The default clock is
// steady, so changes to the system time don't matter.
bool Sessions::expired(const Session& session) const {
    return now_() - session.opened >= SESSION_LIFETIME;
}

// The displaced are in the order of their logins, so the expired ones come first.
void Sessions::forget_expired(std::deque<std::string>& displaced) {
    // at() would throw for a key without a record, so record and key are always removed as a pair.
    // The caller holds the mutex.
    while (!displaced.empty() && expired(sessions_.at(displaced.front()))) {
        sessions_.erase(displaced.front());
        displaced.pop_front();
    }
}

SessionView Sessions::find(const std::string& cookie) const {
    // A malformed cookie is turned away before any hashing or locking.
    if (!is_random_hex(cookie, COOKIE_BYTES))
        return {};
    const std::string key = key_of(cookie);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end())
        return {};
    const auto active = active_.find(found->second.username);
    if (active == active_.end() || active->second != key) {
        // Displaced: told so while its cookie lives (the next login forgets it for good).
        if (expired(found->second))
            return {};
        return {SessionState::Displaced, found->second.username, std::nullopt};
    }
    return {SessionState::Active, found->second.username, found->second.last_upload};
}

void Sessions::close(const std::string& cookie) {
    if (!is_random_hex(cookie, COOKIE_BYTES))
        return;
    const std::string key = key_of(cookie);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end())
        return;
    // Copied, because erasing the record destroys the name that the steps below need.
    const std::string username = found->second.username;
    sessions_.erase(found);
    // The key is compared so that logging out on a displaced device leaves the newer session
    // active.
    if (const auto active = active_.find(username);
        active != active_.end() && active->second == key)
        active_.erase(active);
    std::deque<std::string>& displaced = displaced_[username];
    // A key is listed at most once, so the search ends at the first match; going on would use an
    // iterator that erase() made invalid.
    for (auto it = displaced.begin(); it != displaced.end(); ++it)
        if (*it == key) {
            displaced.erase(it);
            break;
        }
}

bool Sessions::set_last_upload(const std::string& cookie, const std::string& upload_id) {
    if (!is_random_hex(cookie, COOKIE_BYTES))
        return false;
    const std::string key = key_of(cookie);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end())
        return false;
    // Checked under the same lock as the write, so a login can't displace the session between the
    // two.
    const auto active = active_.find(found->second.username);
    if (active == active_.end() || active->second != key)
        return false;
    found->second.last_upload = upload_id;
    return true;
}

}  // namespace sandbox
