/*
 * Checks how shown_text shortens UTF-8 text to a number of characters, first with explicit limits
 * on short and malformed inputs, then with the default limit on megabytes of text.
 */
#include "base/shown_text.h"

#include <gtest/gtest.h>

namespace snip::test {
namespace {

TEST(ShownText, LongTextsEndInAnEllipsisOnACharacterBoundary) {
    struct Case {
        const char* what;
        std::string text;
        size_t max_chars;
        std::string shown;
    };
    // The ellipsis counts towards the limit: six letters at 5 keep four plus "…", and at 0 not
    // even the ellipsis fits. The "\xE1" literals are split because a hex escape would swallow the
    // letters after it.
    const std::vector<Case> cases = {
        {"empty", "", 5, ""},
        {"exactly the limit", "abcde", 5, "abcde"},
        {"one over", "abcdef", 5, "abcd…"},
        {"three-byte letters", "ễễễễễễ", 5, "ễễễễ…"},
        {"three-byte letters at the limit", "ễễễễễ", 5, "ễễễễễ"},
        {"four-byte signs", "📊📊📊📊📊📊", 5, "📊📊📊📊…"},
        {"mixed", "Lỗi: 📊 quá dài", 8, "Lỗi: 📊 …"},
        {"stray continuation bytes count one each", std::string(10, '\x80'), 5,
         std::string(4, '\x80') + "…"},
        {"lead byte before plain letters",
         "\xE1"
         "abcdef",
         5,
         "\xE1"
         "abc…"},
        {"unfinished sequence at the end", "ab\xE1\xBB", 5, "ab\xE1\xBB"},
        {"room for the ellipsis only", "ab", 1, "…"},
        {"no room at all", "ab", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_text(c.text, c.max_chars), c.shown) << c.what;
}

TEST(ShownText, DefaultIsAFewHundredCharactersWhateverTheTextsSize) {
    const std::string letters(300, 'a');
    EXPECT_EQ(shown_text(letters), letters);
    std::string huge;
    while (huge.size() < 4'000'000)
        huge += "Sai mật khẩu ";
    const std::string shown = shown_text(huge);
    EXPECT_EQ(shown.rfind("Sai mật khẩu Sai", 0), 0u);
    // Dropping the ellipsis's bytes from the length leaves the kept part, which must be an
    // unaltered prefix.
    EXPECT_EQ(shown, huge.substr(0, shown.size() - std::string("…").size()) + "…");
    size_t chars = 0;
    // Continuation bytes (10xxxxxx) are skipped, so three-byte "ẩ" adds one.
    for (unsigned char b : shown)
        chars += (b & 0xC0) != 0x80;
    EXPECT_EQ(chars, SHOWN_TEXT_MAX_CHARS);
}

}  // namespace
}  // namespace snip::test
