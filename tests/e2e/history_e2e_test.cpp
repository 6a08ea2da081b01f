// The history window of the real snip_app on a private X server, found and driven over the
// accessibility bus as a screen reader's user would: opened from the window's button while
// nobody is logged in, searched by typing, a text copied as plain text, entries deleted; and a
// deletion from a large history that the window's closing follows at once is not lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop.h"
#include "local/history.h"
#include "x11_probe.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;
using local::HistoryEntry;

const std::string TITLE = "Mirelo OCR/DOKRA V2";
const std::string HISTORY_BUTTON = "🕘 Lịch sử";

std::vector<HistoryEntry> kept(const fs::path& file) {
    return local::load_history(file.string()).entries;
}

TEST(HistoryEndToEnd, SearchedCopiedAsPlainTextAndDeletedOverTheAccessibilityBus) {
    const std::string search = "hóa";
    Desktop desktop(search);
    // Where the program keeps it: the per-user data folder named after the program.
    const fs::path file = desktop.home() / ".local/share/snip_app/history.json";
    fs::create_directories(file.parent_path());
    const std::vector<HistoryEntry> entries = {
        {1'781'700'120'000, "snip", "Ghi chú **không** liên quan", ""},
        {1'781'700'060'000, "hóa đơn.pdf", "# Hóa đơn\n\n| Hàng | Giá |\n|---|---|\n| *Táo* | 10 |",
         "sid-2"},
        {1'781'700'000'000, "snip", "- hóa học\n- vật lý", "sid-1"},
    };
    std::ofstream(file) << local::history_file_text(entries);

    const auto window = desktop.start(SNIP_E2E_APP, TITLE);
    ASSERT_TRUE(window);
    // Logged out, the button is there once the file has been read.
    ASSERT_TRUE(desktop.click("push button", HISTORY_BUTTON));
    ASSERT_TRUE(desktop.wait_for_window("Lịch sử", 60s));

    ASSERT_TRUE(desktop.click("text", "Tìm kiếm"));
    ASSERT_TRUE(desktop.type(search));
    // The newest entry that holds the word is the one selected.
    ASSERT_TRUE(desktop.click("push button", "Copy văn bản"));
    ASSERT_TRUE(
        wait_until([&] { return desktop.clipboard() == "Hóa đơn\n\nHàng\tGiá\nTáo\t10"; }, 20s))
        << desktop.clipboard().value_or("(nothing)");
    ASSERT_TRUE(desktop.click("push button", "Copy Markdown"));
    ASSERT_TRUE(wait_until([&] { return desktop.clipboard() == entries[1].text; }, 20s));

    ASSERT_TRUE(desktop.click("push button", "Xóa"));
    ASSERT_TRUE(wait_until([&] { return kept(file).size() == 2; }, 20s));
    EXPECT_EQ(kept(file), (std::vector<HistoryEntry>{entries[0], entries[2]}));

    ASSERT_TRUE(desktop.click("push button", "Xóa tất cả"));
    ASSERT_TRUE(desktop.click("push button", "Yes"));  // the question before anything goes
    ASSERT_TRUE(wait_until([&] { return kept(file).empty(); }, 20s));
    // Empty, the history has nothing to open: the window's button is off.
    EXPECT_TRUE(wait_until(
        [&] { return !desktop.widget("push button", HISTORY_BUTTON).has_value(); }, 20s));
}

}  // namespace
}  // namespace snip::test

namespace snip::test {
namespace {

// The save of a 50 MB history takes longer than the program's end after its window: the program
// waits for it.
TEST(HistoryEndToEnd, ADeletionJustBeforeTheWindowClosesIsOnDisk) {
    Desktop desktop("");
    const fs::path file = desktop.home() / ".local/share/snip_app/history.json";
    fs::create_directories(file.parent_path());
    std::vector<HistoryEntry> entries;
    for (int n = 0; n < 250; ++n)
        entries.push_back({1'781'700'000'000 - n * 60'000LL, "snip",
                           "Trang " + std::to_string(n) + "\n" + std::string(200'000, 'x'), ""});
    std::ofstream(file, std::ios::binary) << local::history_file_text(entries);
    ASSERT_GT(fs::file_size(file), 50'000'000u);

    const auto window = desktop.start(SNIP_E2E_APP, TITLE);
    ASSERT_TRUE(window);
    ASSERT_TRUE(desktop.click("push button", HISTORY_BUTTON));
    ASSERT_TRUE(desktop.wait_for_window("Lịch sử", 60s));
    // The newest entry is selected as the window opens.
    ASSERT_TRUE(desktop.click("push button", "Xóa"));
    send_close_request(desktop.display(), *window);
    ASSERT_EQ(desktop.wait_for_exit(60s), std::optional<int>(0));

    // By their times: a whole entry is 200 kB.
    const auto times = [](const std::vector<HistoryEntry>& list) {
        std::vector<std::int64_t> out;
        for (const HistoryEntry& e : list)
            out.push_back(e.time_ms);
        return out;
    };
    entries.erase(entries.begin());
    const std::vector<HistoryEntry> on_disk = kept(file);
    EXPECT_EQ(times(on_disk), times(entries));
    EXPECT_TRUE(on_disk == entries);
}

}  // namespace
}  // namespace snip::test
