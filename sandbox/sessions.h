// Login sessions: a random cookie per login, one active device per account. A new login of the
// same account displaces the older sessions, which then know that they were displaced until
// they log out. Each session remembers its last upload: the conversion start carries no upload
// identifier, so the session's cookie is the link between the two. Kept in memory only.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sandbox {

inline constexpr const char* SESSION_COOKIE = "sessionid";

enum class SessionState { None, Active, Displaced };

struct SessionView {
    SessionState state = SessionState::None;
    std::string username;                    // Active and Displaced
    std::optional<std::string> last_upload;  // Active only
};

class Sessions {
public:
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
    };
    // Sessions are found by a digest of the cookie, so lookups don't compare secrets.
    static std::string key_of(const std::string& cookie);

    mutable std::mutex mutex_;
    std::map<std::string, Session> sessions_;                   // by key
    std::map<std::string, std::string> active_;                 // username -> key
    std::map<std::string, std::deque<std::string>> displaced_;  // username -> keys, oldest first
};

}  // namespace sandbox
