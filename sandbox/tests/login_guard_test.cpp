// Password checks a few at a time, and a wait after repeated failed logins that grows with each
// failure, per user name and per peer; a success clears it.
#include <gtest/gtest.h>

#include "login_guard.h"

namespace sandbox {
namespace {

using std::chrono::seconds;

TEST(LoginGuard, RepeatedFailuresWaitLongerEachTimeUntilASuccess) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    LoginGuard guard(1, 0, [&] { return now; });
    for (int i = 0; i < LoginGuard::FREE_FAILURES; ++i) {
        EXPECT_EQ(guard.wait_before_login("0900000001", "10.0.0.1"), seconds(0)) << i;
        guard.record("0900000001", "10.0.0.1", false);
    }
    // One failure over the free ones: four seconds; then eight... up to a minute.
    const int expected[] = {4, 8, 16, 32, 60, 60};
    for (int wait : expected) {
        EXPECT_EQ(guard.wait_before_login("0900000001", "10.0.0.1"), seconds(wait));
        guard.record("0900000001", "10.0.0.1", false);
        now += std::chrono::milliseconds(100);
    }
    // The wait holds for the same user name from anywhere, and for the peer whatever the name.
    EXPECT_GT(guard.wait_before_login("0900000001", "10.0.0.2"), seconds(0));
    EXPECT_GT(guard.wait_before_login("0900000002", "10.0.0.1"), seconds(0));
    EXPECT_EQ(guard.wait_before_login("0900000002", "10.0.0.2"), seconds(0));

    now += seconds(61);
    EXPECT_EQ(guard.wait_before_login("0900000001", "10.0.0.1"), seconds(0));
    guard.record("0900000001", "10.0.0.1", true);
    guard.record("0900000001", "10.0.0.1", false);
    EXPECT_EQ(guard.wait_before_login("0900000001", "10.0.0.1"), seconds(0))
        << "a success starts the count again";

    // Failures long past are forgotten.
    for (int i = 0; i < 2 * LoginGuard::FREE_FAILURES; ++i)
        guard.record("0900000003", "10.0.0.3", false);
    now += LoginGuard::MEMORY + seconds(1);
    EXPECT_EQ(guard.wait_before_login("0900000003", "10.0.0.3"), seconds(0));
}

TEST(LoginGuard, HashingTurnsAreFewAndALoginBeyondTheLineIsTurnedAway) {
    LoginGuard guard(2, 0);
    auto first = guard.hashing_turn();
    auto second = guard.hashing_turn();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(guard.hashing_turn()) << "both turns taken, nobody may wait";
    first.reset();
    auto third = guard.hashing_turn();
    EXPECT_TRUE(third) << "a turn given back is free again";
}

}  // namespace
}  // namespace sandbox
