// What stands before a password check: password hashing is slow on purpose (600,000 rounds of
// PBKDF2), so only a few run at once and a login that finds them all taken is told to come back
// instead of holding a thread that session checks and polls need; and a user name or a peer
// address with repeated failed logins waits, longer after each, before it may try again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sandbox {

class LoginGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `hashers`: password checks that run at once; `waiting`: logins that may wait for a turn.
    LoginGuard(int hashers,
               int waiting,
               Clock now = std::chrono::steady_clock::now);

    // Failures that cost nothing; each one after them doubles the wait, from four seconds up to
    // a minute. A success clears the count of the user name and of the peer.
    static constexpr int FREE_FAILURES = 5;
    static constexpr std::chrono::seconds FIRST_WAIT{4};
    static constexpr std::chrono::seconds LONGEST_WAIT{60};
    // Failures older than this are forgotten.
    static constexpr std::chrono::minutes MEMORY{15};

    // How long the user name or the peer must still wait before a login is taken; zero for none.
    std::chrono::seconds wait_before_login(const std::string& username, const std::string& peer);
    void record(const std::string& username, const std::string& peer, bool succeeded);

    // A turn of the password hashing: held while the check runs. None when every turn is taken
    // and the waiting line is full.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : guard_(other.guard_) { other.guard_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class LoginGuard;
        explicit Turn(LoginGuard* guard) : guard_(guard) {}
        LoginGuard* guard_;
    };
    std::optional<Turn> hashing_turn();

private:
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };
    std::chrono::seconds wait_of(const std::map<std::string, Failures>& table,
                                 const std::string& key,
                                 std::chrono::steady_clock::time_point now) const;
    void forget_old(std::chrono::steady_clock::time_point now);

    const int hashers_;
    const int waiting_;
    const Clock now_;
    std::mutex mutex_;
    std::condition_variable turn_free_;
    int running_ = 0;
    int queued_ = 0;
    std::map<std::string, Failures> by_user_;
    std::map<std::string, Failures> by_peer_;
    std::chrono::steady_clock::time_point last_sweep_{};
};

}  // namespace sandbox
