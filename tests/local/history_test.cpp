// The history file: what is written reads back whole and newest first, only the newest 500 (and
// as many as fit in the file's bound) are kept, the file and its folder are the user's alone, a
// file whose contents are no history of this format is set aside under another name, never
// overwritten, and one that can't be read at all is left where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "local/history.h"
#include "local_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using snip::local::HISTORY_FILE_MAX_BYTES;
using snip::local::HISTORY_LIMIT;
using snip::local::HISTORY_TEXT_MAX_BYTES;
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
        {"a newer format whose entries are not ours",
         R"({"entries": [{"time": 1781700000}], "format": 2})", "newer"},
        // Bounds that keep the reading's memory small, whatever the file holds: no text of ours
        // is longer than the longest reply, and no run between strings longer than a few
        // separators.
        {"a text longer than any the service gives",
         R"({"format": 1, "entries": [{"time": "2026-12-17T20:15:00.000Z", "source": "snip", "text": ")" +
             std::string(HISTORY_TEXT_MAX_BYTES + 1, 'x') + "\"}]}",
         "unreadable"},
        {"a long run between strings",
         "{\"format\": 1, \"entries\": [" + good_entry + "," + std::string(5000, ' ') + good_entry +
             "]}",
         "unreadable"},
        {"a long number", "{\"format\": 1, \"entries\": [], \"n\": " + std::string(5000, '7') + "}",
         "unreadable"},
        {"a file longer than any history of ours",
         [&] {
             std::string bytes = R"({"format": 1, "entries": [)" + good_entry;
             while (bytes.size() <= HISTORY_FILE_MAX_BYTES)
                 bytes += "," + good_entry;
             return bytes + "]}";
         }(),
         "unreadable"},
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

// What the program writes, it reads back: entries whose text the file can't hold are left out,
// and the oldest go once the file would grow past its bound.
TEST_F(HistoryTest, TheFileHoldsTheNewestEntriesThatFitWithinItsBound) {
    const std::size_t big = 15u << 20;
    const auto text = [](std::size_t size, char c) { return std::string(size, c); };
    const std::vector<HistoryEntry> entries = {
        {1, "snip", "newest", ""},
        {2, "snip", text(HISTORY_TEXT_MAX_BYTES + 1, 'b'), ""},  // too long to be read again
        // Escaped, a control character takes six bytes: this one is too long as well.
        {3, "snip", text(HISTORY_TEXT_MAX_BYTES / 3, '\x01'), ""},
        {4, "snip", text(big, 'c'), ""},
        {5, "snip", text(big, 'd'), ""},
        {6, "snip", text(big, 'e'), ""},
        {7, "snip", text(big, 'f'), ""},  // 60 MiB so far: the next goes, and all older
        {8, "snip", text(big, 'g'), ""},
        {9, "snip", "oldest", ""},
    };
    ASSERT_TRUE(save_history(file().string(), entries).ok());
    EXPECT_LE(fs::file_size(file()), HISTORY_FILE_MAX_BYTES);

    const auto loaded = load_history(file().string());
    EXPECT_TRUE(loaded.set_aside.empty());
    std::vector<std::int64_t> kept;
    for (const HistoryEntry& e : loaded.entries)
        kept.push_back(e.time_ms);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 4, 5, 6, 7}));
    EXPECT_EQ(loaded.entries.at(4).text, entries[6].text);
}

// A file that can't be opened and read says nothing about its contents: it stays where it is
// under its own name, and the history of the run starts empty. Each way shows as root as well.
TEST_F(HistoryTest, AFileThatCantBeReadIsLeftWhereItIs) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a folder",
         [](const fs::path& path) {
             fs::create_directories(path);
             write_bytes(path / "inside", "kept");
         }},
#ifndef _WIN32
        {"a pipe with no writer (opening it would wait forever)",
         [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
#endif
#ifdef __linux__
        // A read that fails with an I/O error: this process's memory at address 0.
        {"an I/O error", [](const fs::path& path) { fs::create_symlink("/proc/self/mem", path); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        c.make(file());

        const auto loaded = load_history(file().string());
        EXPECT_TRUE(loaded.entries.empty());
        EXPECT_TRUE(loaded.set_aside.empty());
        EXPECT_NE(loaded.cannot_read.find(file().string()), std::string::npos)
            << loaded.cannot_read;
        EXPECT_TRUE(set_aside_files().empty());
        EXPECT_TRUE(fs::exists(fs::symlink_status(file())));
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
