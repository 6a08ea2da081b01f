// The Windows channel between starts, on a real mutex and a real named pipe: the claim, the lines
// handed over, and the starts that say nothing or come when nobody listens.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/instance_pipe_windows.h"

namespace snip {
namespace {

using app::hand_over_line;
using app::InstancePipe;
using Claimed = InstancePipe::Claimed;
using namespace std::chrono_literals;

// A name of this test's own: the program's real instance may run beside the tests.
std::wstring test_stem() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test->name();
    return L"snip_app-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(name.begin(), name.end());
}

// Claimed from a thread of its own, as another start would claim it.
Claimed claimed_elsewhere(const std::wstring& stem) {
    Claimed claimed = Claimed::Failed;
    std::thread([&] { InstancePipe::claim(stem, &claimed); }).join();
    return claimed;
}

// A start that connects and says nothing; it waits its turn while another start is heard.
HANDLE connect_silently(const std::wstring& stem) {
    const std::wstring pipe = L"\\\\.\\pipe\\" + stem;
    for (;;) {
        const HANDLE connected = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
        if (connected != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
            !WaitNamedPipeW(pipe.c_str(), 10000))
            return connected;
    }
}

class Heard {
public:
    InstancePipe::OnLine recorder() {
        return [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            return line == "show\n" || line == "snip\n";
        };
    }
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(InstancePipe, TheClaimIsHeldUntilItsHolderGoesEvenWhenKilled) {
    const std::wstring stem = test_stem();
    Claimed claimed = Claimed::Failed;
    std::unique_ptr<InstancePipe> first = InstancePipe::claim(stem, &claimed);
    ASSERT_EQ(claimed, Claimed::First);
    EXPECT_EQ(claimed_elsewhere(stem), Claimed::Another);
    EXPECT_EQ(claimed_elsewhere(stem), Claimed::Another);  // a refused claim keeps nothing
    first.reset();
    EXPECT_EQ(claimed_elsewhere(stem), Claimed::First);

    // A holder that ends without letting go, as a killed process does, leaves the claim free.
    std::thread([&] { InstancePipe::claim(stem, &claimed).release(); }).join();
    ASSERT_EQ(claimed, Claimed::First);
    EXPECT_EQ(claimed_elsewhere(stem), Claimed::First);
}

TEST(InstancePipe, LaterStartsHandTheirLinesToTheFirstInOrder) {
    const std::wstring stem = test_stem();
    Claimed claimed = Claimed::Failed;
    const std::unique_ptr<InstancePipe> first = InstancePipe::claim(stem, &claimed);
    ASSERT_EQ(claimed, Claimed::First);
    Heard heard;
    first->listen(heard.recorder());

    EXPECT_TRUE(hand_over_line(stem, "show\n", 10s));
    EXPECT_TRUE(hand_over_line(stem, "snip\n", 10s));
    // What is not a request is heard but not answered, so that start does not end as handed.
    EXPECT_FALSE(hand_over_line(stem, "quit\n", 300ms));
    const std::vector<std::string> lines = heard.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "show\n");
    EXPECT_EQ(lines[1], "snip\n");
    EXPECT_EQ(lines[2], "quit\n");
}

TEST(InstancePipe, AStartThatSaysNothingIsDroppedAndTheNextIsHeard) {
    const std::wstring stem = test_stem();
    Claimed claimed = Claimed::Failed;
    std::unique_ptr<InstancePipe> first = InstancePipe::claim(stem, &claimed);
    ASSERT_EQ(claimed, Claimed::First);
    Heard heard;
    first->listen(heard.recorder());

    const HANDLE silent = connect_silently(stem);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(hand_over_line(stem, "show\n", 10s));
    CloseHandle(silent);
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"", "show\n"}));

    // Ending while a start is connected and silent ends the pipe's thread too.
    const HANDLE idle = connect_silently(stem);
    ASSERT_NE(idle, INVALID_HANDLE_VALUE);
    first.reset();
    CloseHandle(idle);
}

TEST(InstancePipe, NobodyListeningIsNoHandOver) {
    const std::wstring stem = test_stem();
    EXPECT_FALSE(hand_over_line(stem, "show\n", 300ms));
    // The claim alone, without a pipe heard, answers nobody either.
    Claimed claimed = Claimed::Failed;
    const std::unique_ptr<InstancePipe> first = InstancePipe::claim(stem, &claimed);
    ASSERT_EQ(claimed, Claimed::First);
    EXPECT_FALSE(hand_over_line(stem, "show\n", 300ms));
    EXPECT_FALSE(hand_over_line(L"", "show\n", 300ms));
}

TEST(InstancePipe, TheStemNamesTheUserAndTheSession) {
    wchar_t user[257] = {};
    DWORD length = 257;
    ASSERT_TRUE(GetUserNameW(user, &length));
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(app::instance_pipe_stem(),
              L"snip_app-" + std::wstring(user) + L"-" + std::to_wstring(session));
}

}  // namespace
}  // namespace snip
