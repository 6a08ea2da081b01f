// Markdown as a user pastes it into a chat box: the markers gone, the structure kept as text.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "local/plain_text.h"

using snip::local::plain_text_from_markdown;

namespace {

struct PlainCase {
    const char* name;
    const char* markdown;
    const char* plain;
};

void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << c.name;
}

class PlainTextTable : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainTextTable, GivesTheTextWithoutItsMarkers) {
    EXPECT_EQ(plain_text_from_markdown(GetParam().markdown), GetParam().plain);
}

const PlainCase CASES[] = {
    {"Empty", "", ""},
    {"EmphasisAndStrikethrough", "**Đậm** và *nghiêng*, __cả__ _hai_, ~~gạch~~",
     "Đậm và nghiêng, cả hai, gạch"},
    {"Escapes", "1\\. không phải danh sách \\*sao\\* \\| \\\\ \\_",
     "1. không phải danh sách *sao* | \\ _"},
    {"UnmatchedMarkersStay", "2 * 3 = 6, a_b_c, 5 ** 2", "2 * 3 = 6, a_b_c, 5 ** 2"},
    {"Headings",
     "# Hóa đơn\n\n## Mục 1\nNội dung\n\nTiêu đề\n===", "Hóa đơn\n\nMục 1\n\nNội dung\n\nTiêu đề"},
    {"ParagraphsAndLineBreaks", "Dòng một\nDòng hai\n\n\n\nĐoạn mới  \nngắt cứng\\\nnữa",
     "Dòng một\nDòng hai\n\nĐoạn mới\nngắt cứng\nnữa"},
    {"BulletList", "Trước\n- một\n- **hai**\n* ba", "Trước\n\n• một\n• hai\n\n• ba"},
    {"NumberedListKeepsItsNumbers", "3. ba\n4. bốn\n\n1) một", "3. ba\n4. bốn\n\n1) một"},
    {"NestedLists", "- a\n  - b\n    1. c\n- d", "• a\n  • b\n    1. c\n• d"},
    {"LooseListItemsKeepTheirParagraphs", "- một\n\n  tiếp\n- hai", "• một\n\n  tiếp\n\n• hai"},
    {"ItemLineBreakIsIndented", "1. dòng\n   tiếp", "1. dòng\n   tiếp"},
    {"EmptyItemKeepsItsBullet", "-\n- b", "• \n• b"},
    {"Table", "| Tên | Giá |\n|---|--:|\n| **Táo** | 10 |\n| Lê \\| xanh | |\n\nSau bảng",
     "Tên\tGiá\nTáo\t10\nLê | xanh\t\n\nSau bảng"},
    {"CodeKeepsItsLinesAndSpaces", "Lệnh `ls -l`:\n\n```\n  a  b\n\nc\n```\nsau",
     "Lệnh ls -l:\n\n  a  b\n\nc\n\nsau"},
    {"QuoteAndRule", "> trích\n> dẫn\n\n---\n\ncuối", "trích\ndẫn\n\ncuối"},
    {"LinksAndImagesGiveTheirText",
     "[trang](https://a.example) và ![ảnh](x.png) <https://b.example>",
     "trang và ảnh https://b.example"},
    {"HtmlIsText", "<b>x</b> a<b\n\n<div>\nkhối\n</div>", "<b>x</b> a<b\n\n<div>\nkhối\n</div>"},
    {"Entities", "&amp; &lt;&gt; &#7841; &#x1EA1; &copy; &unknownname; &#0;",
     "& <> ạ ạ \xC2\xA9 &unknownname; \xEF\xBF\xBD"},
    {"Windows line ends", "a\r\nb\r\n\r\nc", "a\nb\n\nc"},
};

INSTANTIATE_TEST_SUITE_P(Markdown,
                         PlainTextTable,
                         testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<PlainCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(PlainText, NulInsideTheTextBecomesAReplacementCharacter) {
    EXPECT_EQ(plain_text_from_markdown(std::string("a\0b", 3)),
              "a\xEF\xBF\xBD"
              "b");
}

// Texts from the service are untrusted: deep nesting of every kind ends, in time linear in the
// input, and nested items' indents stop growing.
TEST(PlainText, DeepNestingEndsWithBoundedIndents) {
    const int depth = 20'000;
    std::string built;
    for (int i = 0; i < depth; ++i)
        built += "- ";
    built += "x\ny";  // the last line continues the innermost item's paragraph
    const std::string lists = built;
    const std::string quotes = std::string(depth, '>') + " x";
    const std::string brackets = std::string(depth, '[') + "x" + std::string(depth, ']');
    const std::string emphasis = std::string(depth, '*') + "x" + std::string(depth, '*');
    for (const std::string* input : {&lists, &quotes, &brackets, &emphasis}) {
        const std::string plain = plain_text_from_markdown(*input);
        EXPECT_NE(plain.find('x'), std::string::npos);
        EXPECT_LT(plain.size(), input->size() * 20);  // a line of at most 20 bytes an item
    }
    const std::string plain = plain_text_from_markdown(lists);
    const std::size_t last_line = plain.rfind('\n') + 1;
    EXPECT_EQ(plain.substr(last_line), std::string(18, ' ') + "y");
}

// The text is the view's characters only, whatever follows them in memory: a view cut from a
// longer buffer just before a link's ")" or a list's "." is read as the characters it holds.
TEST(PlainText, ReadsNothingPastTheEndOfTheText) {
    const struct {
        const char* whole;
        std::size_t cut;
        const char* expected;
    } cases[] = {
        {"[i](p)", 5, "[i](p"},
        {"![i](p) x", 6, "![i](p"},
        {"a\n\n1.", 4, "a\n\n1"},
        {"[l](u) [i](p)x", 12, "l [i](p"},
    };
    for (const auto& c : cases) {
        const std::string whole = c.whole;
        EXPECT_EQ(plain_text_from_markdown(std::string_view(whole).substr(0, c.cut)), c.expected)
            << c.whole;
    }
}

}  // namespace
