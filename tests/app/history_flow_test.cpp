// What the flows keep in the history: every text that reached the user, from the window's
// conversions, quick snips and full cache hits, with where it came from and its upload.
#include <gtest/gtest.h>

#include <QDateTime>

#include "flow_fixture.h"

namespace snip::test {
namespace {

using namespace flow_paths;
namespace fs = std::filesystem;

class HistoryFlowTest : public FlowTest {
protected:
    // The entries without their times, newest first.
    std::vector<std::string> kept() const {
        std::vector<std::string> entries;
        for (const local::HistoryEntry& e : app_->history.entries())
            entries.push_back(e.source + " | " + e.text + " | " + e.session_id);
        return entries;
    }
};

TEST_F(HistoryFlowTest, EveryTextThatReachesTheUserIsKeptWithItsSourceAndUpload) {
    EXPECT_FALSE(app_->history_btn->isEnabled());
    const auto before = QDateTime::currentMSecsSinceEpoch();

    // The window's snip, with its export.
    fake_snip_child(picture("a.png", 40, 30).string());
    script_conversion("# Một");
    app_->snip_btn->click();
    ASSERT_TRUE(wait_for_status_prefix("Hủy lưu file")) << status();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app_->history_btn->isEnabled());

    // A chosen file: its base name.
    script_conversion("Hai");
    dialogs_.next_open_file = picture("hóa đơn 12.png", 50, 30).string();
    app_->upload_btn->click();
    ASSERT_TRUE(wait_for_status_prefix("Hủy lưu file")) << status();
    ASSERT_TRUE(settle());

    // A quick snip.
    app_->notify = [](const QString&, const QString&, std::function<void()>) {};
    fake_snip_child(picture("b.png", 60, 30).string());
    script_conversion("Ba");
    app_->quick_snip();
    ASSERT_TRUE(pump_until([&] { return dialogs_.clipboard() == "Ba"; }));
    ASSERT_TRUE(settle());

    // A picture the cache knows: no upload to export again.
    const fs::path known = picture("known.png", 80, 30);
    cache_knows(known, "Bốn");
    fake_snip_child(known.string());
    app_->snip_btn->click();
    ASSERT_TRUE(wait_for_status_prefix("Đã lấy text từ bộ nhớ đệm")) << status();
    ASSERT_TRUE(settle());

    // A conversion that gives no text leaves nothing to copy again.
    fake_snip_child(picture("c.png", 70, 30).string());
    script_conversion("");
    app_->snip_btn->click();
    ASSERT_TRUE(wait_for_status_prefix("Hủy lưu file")) << status();
    ASSERT_TRUE(settle());

    EXPECT_EQ(kept(),
              (std::vector<std::string>{"snip | Bốn | ", "snip | Ba | sid-1",
                                        "hóa đơn 12.png | Hai | sid-1", "snip | # Một | sid-1"}));
    for (const local::HistoryEntry& e : app_->history.entries()) {
        EXPECT_GE(e.time_ms, before);
        EXPECT_LE(e.time_ms, QDateTime::currentMSecsSinceEpoch());
    }
}

}  // namespace
}  // namespace snip::test
