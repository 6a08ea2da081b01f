// One active device per account: every device that a later login displaced is told so for as
// long as its cookie lives, however many logins came after.
#include <gtest/gtest.h>

#include <vector>

#include "sessions.h"

namespace sandbox {
namespace {

TEST(Sessions, EveryDisplacedDeviceIsToldSoUntilItsCookieExpires) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    Sessions sessions([&] { return now; });
    std::vector<std::string> cookies;
    for (int login = 0; login < 50; ++login) {
        cookies.push_back(sessions.open("0900000001"));
        now += std::chrono::minutes(1);
    }
    const std::string other = sessions.open("0900000002");

    EXPECT_EQ(sessions.find(cookies.back()).state, SessionState::Active);
    EXPECT_EQ(sessions.find(other).state, SessionState::Active);
    for (std::size_t i = 0; i + 1 < cookies.size(); ++i) {
        const SessionView view = sessions.find(cookies[i]);
        EXPECT_EQ(view.state, SessionState::Displaced) << "login " << i;
        EXPECT_EQ(view.username, "0900000001");
    }
    EXPECT_FALSE(sessions.set_last_upload(cookies.front(), "u1"));

    // A logout ends a displaced session at once; the others last as long as their cookies.
    sessions.close(cookies[1]);
    EXPECT_EQ(sessions.find(cookies[1]).state, SessionState::None);
    now += SESSION_LIFETIME - std::chrono::minutes(50);
    EXPECT_EQ(sessions.find(cookies[0]).state, SessionState::None) << "its cookie has expired";
    EXPECT_EQ(sessions.find(cookies[2]).state, SessionState::Displaced);
    EXPECT_EQ(sessions.find(cookies.back()).state, SessionState::Active);
    // A login after all their cookies have expired forgets them for good.
    now += std::chrono::hours(1);
    const std::string last = sessions.open("0900000001");
    for (std::size_t i = 0; i < cookies.size(); ++i)
        EXPECT_EQ(sessions.find(cookies[i]).state, SessionState::None) << "login " << i;
    EXPECT_EQ(sessions.find(last).state, SessionState::Active);
}

}  // namespace
}  // namespace sandbox
