/*
 * Tests the result cache at two levels: get_cache and save_cache working on a real file in the
 * fixture's home folder, and parse_cache_text and append_json_string called directly. The direct
 * tests take nlohmann's ordered JSON as the standard, so their inputs carry no hand-written
 * results. File tests plant raw bytes or save a Cache, read it back, and compare ordered lists of
 * pairs, because the place of a member counts as much as its value. Saves that fail are judged by
 * what is left in the home folder and by the lines in the debug log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local/cache_json.h"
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

// Copies the pairs in the cache's own iteration order, so that EXPECT_EQ on two results fails on a
// wrong order as well as on a wrong text.
Members members(const Cache& cache) {
    return Members(cache.begin(), cache.end());
}

class ResultCacheTest : public snip::test::LocalFixture {
protected:
    // Spelled out here instead of taken from CACHE_FILE(), so a change of name or folder in the
    // code under test makes the tests fail instead of following along.
    fs::path cache_file() const { return home_ / ".mirelo_ocr_cache.json"; }
};

TEST_F(ResultCacheTest, CacheFileIsTheDotFileInTheHomeFolderOfTheMoment) {
    EXPECT_EQ(fs::path(CACHE_FILE()), cache_file());
}

// A missing file is the normal state before the first save, so it must give an empty cache and
// leave no debug line.
TEST_F(ResultCacheTest, MissingFileReadsAsEmpty) {
    EXPECT_TRUE(get_cache().empty());
    EXPECT_TRUE(debug_lines().empty());
}

struct ReadCase {
    const char* name;
    // A C string, so a case cannot hold a NUL byte; files with zeros in them are covered by
    // ReadsEveryFileAsTheJsonLibraryDoes, which builds strings with explicit lengths.
    const char* file;
    Members expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter, so a failure
// names the case instead of dumping the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadCacheTest : public ResultCacheTest, public ::testing::WithParamInterface<ReadCase> {};

// An empty expected list stands both for a file that is not usable and for an object without text
// members; get_cache gives the same empty result for both, and neither is logged.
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
        ReadCase{"RepeatedKeyLastValueNotTextLeftOut",
                 R"({"a": "1", "b": "2", "a": {"c": "3"}})",
                 {{"b", "2"}}},
        ReadCase{"RepeatedKeyFirstValueNotTextKeepsFirstPlace",
                 R"({"a": [1], "b": "2", "a": null, "a": "3"})",
                 {{"a", "3"}, {"b", "2"}}},
        ReadCase{"RepeatedKeyComparedAfterEscapes",
                 R"({"\u0061\u00e9": "1", "b": "2", "aé": "3"})",
                 {{"aé", "3"}, {"b", "2"}}},
        ReadCase{"NestedMembersAreNotTopLevelKeys",
                 R"({"x": {"a": "1", "y": [{"a": "2"}]}, "b": "3", "a": "4"})",
                 {{"b", "3"}, {"a", "4"}}},
        ReadCase{"TrailingBytesAfterTheObject", R"({"a": "1"} x)", {}},
        ReadCase{"SecondObject", R"({"a": "1"}{"b": "2"})", {}},
        ReadCase{"JsonNumber", "42", {}},
        ReadCase{"InvalidUtf8", "{\"a\": \"\xff\"}", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a parse into nlohmann's ordered object gives: the reading that the cache file has
// always had, which the one-pass reader must match on every input.
Members reference_read(const std::string& file) {
    // The null argument means no callback, and false turns exceptions off: bad input gives a
    // discarded value, which is not an object, so the result is an empty list. On a repeated key
    // the ordered object keeps the first place and takes the last value: a=1, b=2, a=3 reads as
    // a=3, b=2.
    const auto parsed = nlohmann::ordered_json::parse(file, nullptr, false);
    Members members;
    if (parsed.is_object())
        for (const auto& [key, value] : parsed.items())
            if (value.is_string())
                members.emplace_back(key, value.get<std::string>());
    return members;
}

TEST(CacheJsonTest, ReadsEveryFileAsTheJsonLibraryDoes) {
    // Raw literals are used where the JSON text itself holds the backslash, as in an escaped
    // surrogate; ordinary literals are used where the compiler must produce the byte, as in a real
    // tab or broken UTF-8. The two kinds reach different checks in a reader, so keep the form when
    // adding a case.
    const char* const files[] = {
        // escapes, surrogate pairs, and what the grammar refuses in strings
        R"({"a\"\\\/\b\f\n\r\t": "\u00e9\u20AC\ud83d\ude00\u0000x"})",
        R"({"a": "\ud83d"})",
        R"({"a": "\ude00"})",
        R"({"a": "\ud83d\u0041"})",
        R"({"a": "\x"})",
        R"({"a": "\u12"})",
        R"({"a": "\u12g4"})",
        "{\"a\": \"tab\there\"}",
        "{\"a\": \"\x7f\"}",
        // UTF-8: overlong, surrogate, beyond U+10FFFF, cut short, stray continuation, the limits
        "{\"a\": \"\xc0\x80\"}",
        "{\"a\": \"\xed\xa0\x80\"}",
        "{\"a\": \"\xf4\x90\x80\x80\"}",
        "{\"a\": \"\xe1\x80\"}",
        "{\"a\": \"\x80\"}",
        "{\"a\": \"\xf4\x8f\xbf\xbf\xef\xbf\xbf\xe0\xa0\x80\xc2\x80\"}",
        "{\"\xe1\xba\xa1\": \"\xf0\x90\x80\x80\"}",
        "{\"a\": \"\xf5\x80\x80\x80\"}",
        // byte-order mark and white space
        "\xef\xbb\xbf{\"a\": \"1\"}",
        "\xef\xbb{\"a\": \"1\"}",
        "\xef\xbb\xbf",
        " \t\r\n{ \"a\" \n: \"1\" , \"b\":\"2\"\n}\r\n",
        "{\"a\": \"1\"}\f",
        "\x0b{}",
        // numbers, in nested values too
        R"({"a": -0, "b": "x", "c": [1.5e3, -2E-2, 0.0, 1e+2]})",
        R"({"a": 01, "b": "x"})",
        R"({"a": 1., "b": "x"})",
        R"({"a": .5, "b": "x"})",
        R"({"a": -, "b": "x"})",
        R"({"a": 1e, "b": "x"})",
        R"({"a": +1, "b": "x"})",
        R"({"a": 1e400, "b": "x"})",
        R"({"a": -1e400, "b": "x"})",
        R"({"a": 1e-400, "b": "x"})",
        R"({"a": 0.0e999999999999999999, "b": "x"})",
        R"({"a": 0.00001e313, "b": "x"})",
        R"({"a": 0.00001e300, "b": "x"})",
        R"({"a": 123456789012345678901234567890, "b": "x"})",
        R"({"a": 1797693134862315807937289714053034150799341327710512, "b": "x"})",
        // literals and structure
        R"({"a": true, "b": false, "c": null, "d": "x"})",
        R"({"a": tru, "b": "x"})",
        R"({"a": nul})",
        R"({"a": [], "b": {}, "c": [{}, [[]]], "d": "x"})",
        R"({"a": [1, 2,], "b": "x"})",
        R"({"a": {"k" 1}, "b": "x"})",
        R"({"a": {"k": 1,}})",
        R"({"a": [1 2]})",
        R"({"a": "1",})",
        R"({,})",
        R"({"a"})",
        R"({"a":})",
        R"({1: "a"})",
        "{}",
        "{ }",
        "",
        " ",
        "{",
        "}",
        R"([{"a": "1"}])",
        "null",
        "true",
        "0",
    };
    // Accepted and refused files go through the same comparison. Many of the refused ones have a
    // good text member "b" next to the bad value, so a reader that kept what it had read before or
    // after the error would differ from the library's empty result.
    for (const char* file : files)
        EXPECT_EQ(members(snip::local::parse_cache_text(file)), reference_read(file))
            << "file: " << file;

    // A NUL byte where a token could start is the end of the input to the library: a file
    // padded with zeros after its object (as a crash can leave it) still reads.
    const std::string with_zeros[] = {
        std::string("{\"a\": \"1\"}\0\0\0\0", 14),
        std::string("{\"a\": \"1\"} \0 x {", 16),
        std::string("{\"a\": \"1\"\0}", 11),
        std::string("{\"a\": \"1\0\"}", 11),
        std::string("{\"a\": [1\0]}", 11),
        std::string("\0{}", 3),
        std::string("\0", 1),
    };
    for (const std::string& file : with_zeros) {
        EXPECT_EQ(members(snip::local::parse_cache_text(file)), reference_read(file))
            << "file: " << testing::PrintToString(file);
    }
    // Agreement with the library would also hold if both gave nothing, so this pins the actual
    // result for the zero-padded file: its member is read.
    EXPECT_EQ(members(snip::local::parse_cache_text(with_zeros[0])), (Members{{"a", "1"}}));
}

// Long texts are checked a block of bytes at a time and the block where a run ends byte by
// byte: every sequence, good or bad, and every stop, at every place around a block's edges and
// after a multi-byte letter that a block's edge cuts.
std::vector<std::string> sequences_at_every_place() {
    // The first six are valid letters of two to four bytes, including U+0800, U+D7FF and U+10FFFF
    // at the edges of their ranges. The next seven are invalid UTF-8: overlong, surrogate, too
    // large, cut short or stray. The last four matter to JSON strings: a quote, a backslash with a
    // letter, a raw control character, and 0x7f, which needs no escape.
    const char* const sequences[] = {
        "\xc3\xa9",
        "\xe1\xbb\x87",
        "\xf0\x9f\x98\x80",
        "\xf4\x8f\xbf\xbf",
        "\xe0\xa0\x80",
        "\xed\x9f\xbf",
        "\xc0\x80",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xe1\x80",
        "\x80",
        "\xf0\x9f\x98",
        "\xff",
        "\"",
        "\\n",
        "\t",
        "\x7f",
    };
    std::vector<std::string> texts;
    for (const char* sequence : sequences) {
        // Starting offsets 0 to 39, so a sequence falls before, across and after the edges of
        // blocks of 8, 16 or 32 bytes.
        for (std::size_t place = 0; place < 40; ++place) {
            // The one-byte filler reaches each offset exactly. The three-byte letter goes on until
            // the offset is reached or passed, so place 16 gives six letters and 18 bytes; here
            // the filler itself can straddle an edge.
            for (const char* before : {"a", "\xe1\xbb\x87"}) {
                std::string text;
                while (text.size() < place)
                    text += before;
                // One to seven plain letters follow, depending on the place (place 16 gives 16 % 7
                // + 1 = 3), so the distance to the end of the text varies too. The closing
                // two-byte letter makes the scan meet multi-byte text again after the sequence.
                texts.push_back(text + sequence + std::string(place % 7 + 1, 'z') + "\xc3\xa9");
            }
        }
    }
    return texts;
}

TEST(CacheJsonTest, ReadsLongTextsAsTheJsonLibraryDoes) {
    for (const std::string& text : sequences_at_every_place()) {
        // The text goes in unescaped on purpose: a quote in it ends the string early and a raw tab
        // is not allowed, so such files must read as empty. The member "m" shows that reading goes
        // on at the right byte after a good long string.
        const std::string file = "{\"k\": \"" + text + "\", \"m\": \"x\"}";
        EXPECT_EQ(members(snip::local::parse_cache_text(file)), reference_read(file))
            << "file: " << testing::PrintToString(file);
    }
}

// Invalid bytes are part of the input here because a text to be cached need not be valid UTF-8;
// writing it must still give valid JSON.
TEST(CacheJsonTest, WritesEveryTextAsTheJsonLibraryDoes) {
    const char* const texts[] = {
        "",
        "plain",
        "Hóa đơn ₫ 😀",
        "\"quoted\" \\ back / slash",
        "\b\f\n\r\t",
        "\x01\x1f\x7f",
        "\xff",
        "bad \xc3 in the middle",
        "cut short \xe1\xba",
        "\xed\xa0\x80 surrogate",
        "\xf0\x9f\x98 then text",
        "\xc0\xaf overlong",
    };
    // The dump arguments mean no indentation, no escaping of non-ASCII letters, and U+FFFD in
    // place of invalid bytes. Without the replace handler the library would throw on texts such as
    // a lone 0xff, and there would be nothing to compare with.
    const auto expect_written_as_the_library_does = [](const std::string& text) {
        std::string written;
        snip::local::append_json_string(written, text);
        EXPECT_EQ(written, nlohmann::ordered_json(text).dump(
                               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            << "text: " << testing::PrintToString(text);
    };
    for (const char* text : texts)
        expect_written_as_the_library_does(text);
    for (const std::string& text : sequences_at_every_place())
        expect_written_as_the_library_does(text);
}

// A reader that calls itself once for each level would run out of stack at a million levels, so
// nested values have to be passed over without recursion of that depth.
TEST_F(ResultCacheTest, DeepNestingIsSkippedWithoutHarm) {
    const std::size_t depth = 1'000'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    write_bytes(cache_file(), R"({"a": )" + deep + R"(, "b": "2"})");
    EXPECT_EQ(members(get_cache()), (Members{{"b", "2"}}));

    // Here the good member comes first, so it has been read by the time the nesting goes wrong; it
    // must be dropped with the rest.
    write_bytes(cache_file(), R"({"b": "2", "a": )" + std::string(depth, '{'));
    EXPECT_TRUE(get_cache().empty()) << "an unclosed file is no cache";
}

// A user's years of snips, every other key written again later with a new text: the merge of
// repeated keys must not look through the members for each one.
TEST_F(ResultCacheTest, HundredThousandMembersWithRepeatsReadInFileOrder) {
    const int count = 100'000;
    std::string file = "{";
    Members expected;
    for (int i = 0; i < count; ++i) {
        // 7919 shares no factor with 100,000, so the products modulo the count give each key from
        // 0 to 99999 exactly once, in scrambled order: 0, 7919, 15838 and so on. A result sorted
        // by key would therefore not match. The largest product is about 792 million and fits an
        // int.
        const std::string key = std::to_string(i * 7919 % count);
        file += (i ? ",\n  \"" : "\n  \"") + key + "\": \"old\"";
        // Even positions already expect the new text, because the second loop writes those keys
        // again; their place stays that of the first writing.
        expected.emplace_back(key, i % 2 ? "old" : "new " + key);
    }
    // The repeats run backwards, from position 99998 down to 0, so a reader that moved a repeated
    // key to its last place would give a visibly different order.
    for (int i = count - 2; i >= 0; i -= 2)
        file += ",\n  \"" + expected[i].first + "\": \"new " + expected[i].first + "\"";
    write_bytes(cache_file(), file + "\n}");

    Cache cache = get_cache();
    EXPECT_EQ(members(cache), expected);
    // Saving and reading back the full set checks that the writer keeps the order too, with the
    // added key at the end.
    cache["new key"] = "text";
    save_cache(cache);
    expected.emplace_back("new key", "text");
    EXPECT_EQ(members(get_cache()), expected);
}

TEST_F(ResultCacheTest, EmptyMapIsWrittenAsTwoBraces) {
    save_cache(Cache());
    EXPECT_EQ(read_bytes(cache_file()), "{}");
}

// Compares exact bytes: two spaces of indentation, non-ASCII letters written as they are, line
// breaks and control characters escaped. "f00d" is inserted before "0abc", so sorting the keys
// would show.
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

// The unreadable content counts as an empty cache, so the save after it writes just the new member
// and the old bytes are gone.
TEST_F(ResultCacheTest, UnreadableFileIsReplacedByTheNextSave) {
    write_bytes(cache_file(), "garbage");
    Cache cache = get_cache();
    cache["k"] = "v";
    save_cache(cache);
    EXPECT_EQ(read_bytes(cache_file()), "{\n  \"k\": \"v\"\n}");
}

// A write that fails part-way, as on a full disk.
void save_with_a_full_disk(const Cache& cache) {
    // Lives only as long as this call, so the checks that follow, and the normal save between the
    // two failing ones, run without the limit.
    const snip::test::ScopedFullDisk full_disk(64 * 1024);
    save_cache(cache);
}

TEST_F(ResultCacheTest, FailedWriteKeepsThePreviousFileWhole) {
    if (const std::string why = snip::test::ScopedFullDisk::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    Cache big;
    // 256 KiB is four times the 64 KiB given to ScopedFullDisk, so the write cannot finish.
    big["new"] = std::string(256 * 1024, 'x');
    save_with_a_full_disk(big);
    EXPECT_FALSE(fs::exists(cache_file())) << "a failed first write leaves no file";
    EXPECT_TRUE(fs::is_empty(home_)) << "nor a temporary one";

    // The second half repeats the failure with a good file in place: it must keep its bytes, not
    // merely exist.
    Cache before;
    before["old"] = "text";
    save_cache(before);
    const std::string previous = read_bytes(cache_file());
    save_with_a_full_disk(big);

    EXPECT_EQ(read_bytes(cache_file()), previous);
    // One line for each of the two failing saves; the successful save between them adds none.
    EXPECT_EQ(debug_lines_starting("Cache save error: ").size(), 2u);
    for (const auto& entry : fs::directory_iterator(home_))
        EXPECT_EQ(entry.path(), cache_file()) << "no temporary file left behind";
}

// The folder does not exist, so no file can be created in it. save_cache must log that and return
// normally, since an exception would fail the test.
TEST_F(ResultCacheTest, UnwritableFolderLogsASaveError) {
    move_home_to(home_ / "missing");
    save_cache(Cache());
    EXPECT_EQ(debug_lines_starting("Cache save error: ").size(), 1u);
}

// A cache kept elsewhere (a synced folder) through a link in the home folder: a save writes
// the file the link names, and the link stays.
TEST_F(ResultCacheTest, SaveThroughALinkWritesItsTargetAndKeepsTheLink) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const fs::path elsewhere = home_ / "synced";
    fs::create_directory(elsewhere);
    write_bytes(elsewhere / "cache.json", "{}");
    // The link's target is relative, so it is resolved from the folder that holds the link, not
    // from the working directory of the process. Renaming a new file onto the link's own path
    // would replace the link, which the is_symlink check below would catch.
    fs::create_symlink(fs::path("synced") / "cache.json", cache_file());
    Cache cache;
    cache["k"] = "v";
    save_cache(cache);
    EXPECT_TRUE(fs::is_symlink(cache_file()));
    EXPECT_EQ(read_bytes(elsewhere / "cache.json"), "{\n  \"k\": \"v\"\n}");
    EXPECT_EQ(members(get_cache()), members(cache));
    EXPECT_TRUE(debug_lines().empty());
#endif
}

// Both caches have 200 members, so the reader needs just one number to know a whole file. Their
// values differ in length by 100 bytes each, 20,000 in total, so a shorter file written over a
// longer one in place would leave a tail that breaks the JSON.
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
            // Zero members is acceptable only until the first whole file has been seen, since the
            // reader may start before either writer has saved. After that, any size other than 200
            // counts as torn.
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
    // The order matters: the writers finish first, then the flag is cleared, then the reader is
    // joined. Joining the reader while the flag is still set would wait for ever, and clearing it
    // earlier would leave some saves unobserved.
    one.join();
    two.join();
    writing = false;
    reader.join();

    EXPECT_EQ(torn, 0);
    const Cache last = get_cache();
    // Either writer may be the last, so both results are right, but it must be one of them
    // entirely.
    EXPECT_TRUE(members(last) == members(first) || members(last) == members(second));
    EXPECT_TRUE(debug_lines().empty());
}

}  // namespace
