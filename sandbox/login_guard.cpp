/*
 * Limits password checks in two independent ways that share one mutex. Failed logins are counted
 * per user name and per peer address; record feeds both tables, and wait_before_login reads them
 * and returns the longer wait. hashing_turn separately bounds how many hashes run and how many
 * callers block for a turn, which the Turn's destructor gives back. A caller asks for the wait
 * first, then takes a turn, and records the outcome.
 */
#include "login_guard.h"

#include <algorithm>

namespace sandbox {

LoginGuard::LoginGuard(int hashers, int waiting, Clock now)
    : hashers_(std::max(hashers, 1)), waiting_(std::max(waiting, 0)), now_(std::move(now)) {}

std::chrono::seconds LoginGuard::wait_of(const std::map<std::string, Failures>& table,
                                         const std::string& key,
                                         std::chrono::steady_clock::time_point now) const {
    const auto found = table.find(key);
    if (found == table.end() || found->second.count < FREE_FAILURES)
        return std::chrono::seconds(0);
    // Seven failures give 2 doublings, so 16 seconds; nine give 4, so 64, cut to 60. The cap of 6
    // keeps the shift small however high the count climbs.
    const int doublings = std::min(found->second.count - FREE_FAILURES, 6);
    const auto wait = std::min(FIRST_WAIT * (1 << doublings), LONGEST_WAIT);
    const auto ends = found->second.last + wait;
    if (ends <= now)
        return std::chrono::seconds(0);
    // Rounded up, so that a remainder of 0.3 seconds is reported as 1 and not as 0, which would
    // mean no wait.
    return std::chrono::ceil<std::chrono::seconds>(ends - now);
}

void LoginGuard::forget_old(std::chrono::steady_clock::time_point now) {
    if (now - last_sweep_ < std::chrono::minutes(1))
        return;
    last_sweep_ = now;
    for (auto* table : {&by_user_, &by_peer_})
        for (auto it = table->begin(); it != table->end();)
            it = now - it->second.last > MEMORY ? table->erase(it) : std::next(it);
}

std::chrono::seconds LoginGuard::wait_before_login(const std::string& username,
                                                   const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = now_();
    forget_old(now);
    return std::max(wait_of(by_user_, username, now), wait_of(by_peer_, peer, now));
}

void LoginGuard::record(const std::string& username, const std::string& peer, bool succeeded) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = now_();
    for (auto [table, key] : {std::pair{&by_user_, &username}, std::pair{&by_peer_, &peer}}) {
        if (succeeded) {
            table->erase(*key);
            continue;
        }
        Failures& failures = (*table)[*key];
        if (now - failures.last > MEMORY)
            failures.count = 0;
        ++failures.count;
        failures.last = now;
    }
}

std::optional<LoginGuard::Turn> LoginGuard::hashing_turn() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_ >= hashers_) {
        if (queued_ >= waiting_)
            return std::nullopt;
        ++queued_;
        // The wait releases the mutex, and the condition is tested again on waking, since a new
        // caller may have taken the freed turn first.
        turn_free_.wait(lock, [&] { return running_ < hashers_; });
        --queued_;
    }
    ++running_;
    return Turn(this);
}

LoginGuard::Turn::~Turn() {
    // A moved-from Turn holds null, so each turn is given back once.
    if (!guard_)
        return;
    {
        std::lock_guard<std::mutex> lock(guard_->mutex_);
        --guard_->running_;
    }
    guard_->turn_free_.notify_one();
}

}  // namespace sandbox
