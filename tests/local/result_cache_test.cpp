#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "local/result_cache.h"
#include "local_fixture.h"
#include "support/full_disk.h"

namespace fs = std::filesystem;
using snip::local::Cache;
using snip::local::CACHE_FILE;
using snip::local::get_cache;
using snip::local::save_cache;
using snip::test::read_bytes;
using snip::test::write_bytes;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

Members members(const Cache& cache) {
    return Members(cache.begin(), cache.end());
}

class ResultCacheTest : public snip::test::LocalFixture {
protected:
    fs::path cache_file() const { return home_ / ".mirelo_ocr_cache.json"; }
};

TEST_F(ResultCacheTest, CacheFileIsTheDotFileInTheHomeFolderOfTheMoment) {
    EXPECT_EQ(fs::path(CACHE_FILE()), cache_file());
}

TEST_F(ResultCacheTest, MissingFileReadsAsEmpty) {
    EXPECT_TRUE(get_cache().empty());
    EXPECT_TRUE(debug_lines().empty());
}

struct ReadCase {
    const char* name;
    const char* file;
    Members expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadCacheTest : public ResultCacheTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadCacheTest, ReadsMembersInFileOrderAndNothingElse) {
    write_bytes(cache_file(), GetParam().file);
    EXPECT_EQ(members(get_cache()), GetParam().expected);
    EXPECT_TRUE(debug_lines().empty()) << "reading never logs";
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ReadCacheTest,
    ::testing::Values(
        ReadCase{"OneMember", R"({"abc": "text"})", {{"abc", "text"}}},
        ReadCase{"KeepsFileOrder",
                 R"({"b": "1", "a": "2", "c": "3"})",
                 {{"b", "1"}, {"a", "2"}, {"c", "3"}}},
        ReadCase{"RepeatedKeyLastValueFirstPlace",
                 R"({"a": "1", "b": "2", "a": "3"})",
                 {{"a", "3"}, {"b", "2"}}},
        ReadCase{"EmptyFile", "", {}},
        ReadCase{"NotJson", R"({"a": "1",)", {}},
        ReadCase{"JsonList", R"(["a", "b"])", {}},
        ReadCase{"JsonString", R"("a")", {}},
        ReadCase{"NonTextValueLeftOut", R"({"a": 1, "b": "2", "c": null})", {{"b", "2"}}},
        ReadCase{"InvalidUtf8", "{\"a\": \"\xff\"}", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultCacheTest, EmptyMapIsWrittenAsTwoBraces) {
    save_cache(Cache());
    EXPECT_EQ(read_bytes(cache_file()), "{}");
}

TEST_F(ResultCacheTest, WritesIndentedUtf8InMapOrderWithoutLineEnd) {
    Cache cache;
    cache["f00d"] = "Hóa đơn số 1\n\"Tổng\": 15.000 ₫ \\ 😀";
    cache["0abc"] = "ctrl\x01";
    save_cache(cache);
    EXPECT_EQ(read_bytes(cache_file()),
              "{\n"
              "  \"f00d\": \"Hóa đơn số 1\\n\\\"Tổng\\\": 15.000 ₫ \\\\ 😀\",\n"
              "  \"0abc\": \"ctrl\\u0001\"\n"
              "}");
    EXPECT_EQ(members(get_cache()), members(cache));
    EXPECT_TRUE(debug_lines().empty());
}

TEST_F(ResultCacheTest, KeyWrittenAgainKeepsItsPlaceNewKeysComeLast) {
    write_bytes(cache_file(), R"({"a": "1", "b": "2"})");
    Cache cache = get_cache();
    cache["a"] = "one";
    cache["c"] = "3";
    save_cache(cache);
    EXPECT_EQ(members(get_cache()), (Members{{"a", "one"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(ResultCacheTest, UnreadableFileIsReplacedByTheNextSave) {
    write_bytes(cache_file(), "garbage");
    Cache cache = get_cache();
    cache["k"] = "v";
    save_cache(cache);
    EXPECT_EQ(read_bytes(cache_file()), "{\n  \"k\": \"v\"\n}");
}

// A write that fails part-way, as on a full disk.
void save_with_a_full_disk(const Cache& cache) {
    const snip::test::ScopedFullDisk full_disk(64 * 1024);
    save_cache(cache);
}

TEST_F(ResultCacheTest, FailedWriteKeepsThePreviousFileWhole) {
    Cache big;
    big["new"] = std::string(256 * 1024, 'x');
    save_with_a_full_disk(big);
    EXPECT_FALSE(fs::exists(cache_file())) << "a failed first write leaves no file";
    EXPECT_TRUE(fs::is_empty(home_)) << "nor a temporary one";

    Cache before;
    before["old"] = "text";
    save_cache(before);
    const std::string previous = read_bytes(cache_file());
    save_with_a_full_disk(big);

    EXPECT_EQ(read_bytes(cache_file()), previous);
    EXPECT_EQ(debug_lines_starting("Cache save error: ").size(), 2u);
    for (const auto& entry : fs::directory_iterator(home_))
        EXPECT_EQ(entry.path(), cache_file()) << "no temporary file left behind";
}

TEST_F(ResultCacheTest, UnwritableFolderLogsASaveError) {
    ::setenv("HOME", (home_ / "missing").c_str(), 1);
    save_cache(Cache());
    EXPECT_EQ(debug_lines_starting("Cache save error: ").size(), 1u);
}

TEST_F(ResultCacheTest, ConcurrentWritersNeverMixAndReadersNeverSeeAPart) {
    Cache first;
    Cache second;
    for (int i = 0; i < 200; ++i) {
        first["a" + std::to_string(i)] = std::string(300, 'a');
        second["b" + std::to_string(i)] = std::string(200, 'b');
    }
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // Once a file exists it must always read whole: a mixed or partial file would read as
        // empty or with the wrong number of members.
        bool seen_whole = false;
        while (writing) {
            const std::size_t size = get_cache().size();
            if (size == 200)
                seen_whole = true;
            else if (seen_whole || size != 0)
                ++torn;
        }
    });
    std::thread one([&] {
        for (int i = 0; i < 25; ++i)
            save_cache(first);
    });
    std::thread two([&] {
        for (int i = 0; i < 25; ++i)
            save_cache(second);
    });
    one.join();
    two.join();
    writing = false;
    reader.join();

    EXPECT_EQ(torn, 0);
    const Cache last = get_cache();
    EXPECT_TRUE(members(last) == members(first) || members(last) == members(second));
    EXPECT_TRUE(debug_lines().empty());
}

}  // namespace
