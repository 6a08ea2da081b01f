// The history file: what is written reads back whole and newest first, only the newest 500 are
// kept, the file and its folder are the user's alone, and a file that can't be read as a history
// of this format is set aside under another name, never overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "local/history.h"
#include "local_fixture.h"

namespace fs = std::filesystem;
using snip::local::HISTORY_LIMIT;
using snip::local::HistoryEntry;
using snip::local::load_history;
using snip::local::save_history;
using snip::local::with_entry;
using snip::test::read_bytes;
using snip::test::write_bytes;

namespace {

class HistoryTest : public snip::test::LocalFixture {
protected:
    // In a folder that doesn't exist yet, as on a first start.
    fs::path file() const { return home_ / "data" / "snip" / "history.json"; }

    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            if (entry.path() != file())
                found.push_back(entry.path());
        return found;
    }
};

HistoryEntry entry(int n) {
    return {1'765'000'000'000 + n * 1'000, "snip", "text " + std::to_string(n), ""};
}

TEST_F(HistoryTest, WhatIsSavedReadsBackWholeNewestFirstAndPrivate) {
    const std::vector<HistoryEntry> entries = {
        {1'781'720'000'123, "hóa đơn tháng 12.pdf",
         "# Hóa đơn\n\n| a | b |\n|---|---|\n\"quoted\" \\ tab\there \x01", "0f3c9a"},
        {1'781'719'000'000, "snip", "Dòng một\nDòng hai", ""},
        {0, "snip", "", ""},
    };
    ASSERT_TRUE(save_history(file().string(), entries).ok());

    const auto loaded = load_history(file().string());
    EXPECT_EQ(loaded.entries, entries);
    EXPECT_TRUE(loaded.set_aside.empty());
#ifndef _WIN32
    // Mode bits, not a try at writing: root writes anything.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
#endif
}

TEST_F(HistoryTest, AMissingFileIsAnEmptyHistoryAndNothingIsSetAside) {
    const auto loaded = load_history(file().string());
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_TRUE(loaded.set_aside.empty());
}

TEST_F(HistoryTest, OnlyTheNewestAreKept) {
    std::vector<HistoryEntry> entries;
    for (int n = 0; n < static_cast<int>(HISTORY_LIMIT) + 3; ++n)
        entries = with_entry(std::move(entries), entry(n));
    ASSERT_EQ(entries.size(), HISTORY_LIMIT);
    EXPECT_EQ(entries.front(), entry(HISTORY_LIMIT + 2));
    EXPECT_EQ(entries.back(), entry(3));

    // A longer list handed to the file is cut there as well.
    entries.push_back(entry(2));
    ASSERT_TRUE(save_history(file().string(), entries).ok());
    const auto loaded = load_history(file().string());
    ASSERT_EQ(loaded.entries.size(), HISTORY_LIMIT);
    EXPECT_EQ(loaded.entries.back(), entry(3));
}

TEST_F(HistoryTest, AFileThatIsNoHistoryOfThisFormatIsSetAsideNeverOverwritten) {
    const std::string good_entry =
        R"({"time": "2026-12-17T20:15:00.000Z", "source": "snip", "text": "x"})";
    const struct {
        const char* name;
        std::string bytes;
        const char* kept_as;
    } cases[] = {
        {"not JSON", "{\"format\": 1, \"entries\": [", "unreadable"},
        {"a list", "[]", "unreadable"},
        {"no format", R"({"entries": []})", "unreadable"},
        {"format as text", R"({"format": "1", "entries": []})", "unreadable"},
        {"no entries", R"({"format": 1})", "unreadable"},
        {"entries not a list", R"({"format": 1, "entries": {}})", "unreadable"},
        {"entry without text",
         R"({"format": 1, "entries": [{"time": "2026-12-17T20:15:00.000Z", "source": "snip"}]})",
         "unreadable"},
        {"time that is no time",
         R"({"format": 1, "entries": [{"time": "yesterday", "source": "snip", "text": "x"}]})",
         "unreadable"},
        {"text that is a number",
         R"({"format": 1, "entries": [{"time": "2026-12-17T20:15:00.000Z", "source": "snip", "text": 7}]})",
         "unreadable"},
        {"bad UTF-8",
         "{\"format\": 1, \"entries\": [{\"time\": \"2026-12-17T20:15:00.000Z\", \"source\": "
         "\"\xff\", \"text\": \"x\"}]}",
         "unreadable"},
        {"nested deep",
         "{\"format\": 1, \"entries\": [" + std::string(100000, '[') + std::string(100000, ']') +
             "]}",
         "unreadable"},
        {"a newer format", R"({"format": 2, "entries": [)" + good_entry + "]}", "newer"},
    };
    for (const auto& c : cases) {
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        write_bytes(file(), c.bytes);

        const auto loaded = load_history(file().string());
        EXPECT_TRUE(loaded.entries.empty()) << c.name;
        EXPECT_FALSE(loaded.set_aside.empty()) << c.name;
        const std::vector<fs::path> aside = set_aside_files();
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(
            aside[0].filename().string().rfind(std::string("history.json.") + c.kept_as + "-", 0),
            0u)
            << c.name << ": " << aside[0];
        EXPECT_FALSE(fs::exists(file())) << c.name;

        // The next save starts a new file beside it and leaves it as it was.
        ASSERT_TRUE(save_history(file().string(), {entry(1)}).ok()) << c.name;
        EXPECT_EQ(read_bytes(aside[0]), c.bytes) << c.name;
        EXPECT_EQ(load_history(file().string()).entries, std::vector<HistoryEntry>{entry(1)})
            << c.name;
    }
}

TEST_F(HistoryTest, TwoFilesSetAsideInTheSameSecondKeepTheirOwnNames) {
    fs::create_directories(file().parent_path());
    write_bytes(file(), "first");
    (void)load_history(file().string());
    write_bytes(file(), "second");
    (void)load_history(file().string());

    std::vector<std::string> kept;
    for (const fs::path& path : set_aside_files())
        kept.push_back(read_bytes(path));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
