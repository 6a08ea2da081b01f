// Login sessions: a random cookie per login, one active device per account. A new login of the
// same account displaces the older sessions, which then know that they were displaced until
// they log out or their cookie's life is over, however many logins came after. Each session remembers its last upload: the conversion start carries no upload
// identifier, so the session's cookie is the link between the two. Kept in memory only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sandbox {

inline constexpr const char* SESSION_COOKIE = "sessionid";
// How long a client keeps the cookie (its Max-Age), and so how long a displaced session is told
// that it was displaced.
inline constexpr std::chrono::seconds SESSION_LIFETIME{14 * 24 * 60 * 60};

enum class SessionState { None, Active, Displaced };

struct SessionView {
    SessionState state = SessionState::None;
    std::string username;                    // Active and Displaced
    std::optional<std::string> last_upload;  // Active only
};

class Sessions {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit Sessions(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

    // Starts a session for the account and returns its cookie value.
    std::string open(const std::string& username);
    SessionView find(const std::string& cookie) const;
    // Ends the session, active or displaced; an unknown cookie is ignored.
    void close(const std::string& cookie);
    // Records the upload as the session's last; false when the session isn't active.
    bool set_last_upload(const std::string& cookie, const std::string& upload_id);

private:
    struct Session {
        std::string username;
        std::optional<std::string> last_upload;
        std::chrono::steady_clock::time_point opened;  // its cookie lives from then on
    };
    bool expired(const Session& session) const;
    // Forgets the account's displaced sessions whose cookies have expired.
    void forget_expired(std::deque<std::string>& displaced);
    // Sessions are found by a digest of the cookie, so lookups don't compare secrets.
    static std::string key_of(const std::string& cookie);

    const Clock now_;
    mutable std::mutex mutex_;
    std::map<std::string, Session> sessions_;                   // by key
    std::map<std::string, std::string> active_;                 // username -> key
    std::map<std::string, std::deque<std::string>> displaced_;  // username -> keys, oldest first
};

}  // namespace sandbox
