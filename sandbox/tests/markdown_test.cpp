// Recognised lines become Markdown that says what the picture said: headings by size or capitals,
// lists by their bullets, and every other markup character escaped.
#include <gtest/gtest.h>

#include "markdown.h"

namespace sandbox {
namespace {

struct LayoutCase {
    const char* name;
    // Each line pairs its text with its height in pixels. A paragraph may hold blank lines, a line
    // of height 0 or no line at all.
    std::vector<Paragraph> paragraphs;
    // Blocks are parted by one empty line, a wrapped line is indented two spaces under its list
    // item, and nothing trails the last block.
    std::string markdown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class PageMarkdown : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PageMarkdown, LaysOutTheLines) {
    // The cases pin heading levels from both sides. A line of 40 px over text of 20 is twice as
    // tall and becomes "# "; 31 over 20, a ratio of 1.55, becomes "## "; 21 over 15, a ratio of
    // 1.4, stays plain. Height alone does not decide: a 40 px line ending in a full stop stays
    // text, and a short line in capitals is a heading at body height.
    EXPECT_EQ(page_markdown(GetParam().paragraphs), GetParam().markdown);
}

// Body lines are 20 px high unless a case says otherwise.
const LayoutCase LAYOUTS[] = {
    {"paragraphs_keep_their_line_breaks",
     {{{"Dòng một", 20}, {"dòng hai.", 20}}, {{"Đoạn thứ hai.", 20}}},
     "Dòng một\ndòng hai.\n\nĐoạn thứ hai."},
    {"much_taller_line_is_a_title",
     {{{"Báo cáo tháng Mười", 40}}, {{"Nội dung báo cáo.", 20}}, {{"Hết.", 20}}},
     "# Báo cáo tháng Mười\n\nNội dung báo cáo.\n\nHết."},
    {"taller_line_is_a_heading",
     {{{"Meeting notes", 31}}, {{"Budget approved.", 20}}, {{"Next review.", 20}}},
     "## Meeting notes\n\nBudget approved.\n\nNext review."},
    {"title_in_one_paragraph_with_its_text_is_parted_from_it",
     {{{"Tiêu đề", 40}, {"Câu đầu tiên.", 20}, {"Câu thứ hai.", 20}}},
     "# Tiêu đề\n\nCâu đầu tiên.\nCâu thứ hai."},
    {"tone_marks_alone_make_no_heading",
     {{{"Mục đầu tiên của danh sách", 21}},
      {{"Second item in the list", 15}},
      {{"Another plain line", 15}}},
     "Mục đầu tiên của danh sách\n\nSecond item in the list\n\nAnother plain line"},
    {"short_line_in_capitals_is_a_heading",
     {{{"CỘNG HÒA XÃ HỘI", 20}}, {{"Độc lập - Tự do - Hạnh phúc", 20}}},
     "## CỘNG HÒA XÃ HỘI\n\nĐộc lập - Tự do - Hạnh phúc"},
    {"a_sentence_is_no_heading_however_tall",
     {{{"Đây là một câu.", 40}}, {{"Chữ thường.", 20}}, {{"Chữ thường nữa.", 20}}},
     "Đây là một câu.\n\nChữ thường.\n\nChữ thường nữa."},
    {"bullets_make_a_list_and_wrapped_lines_stay_in_their_item",
     {{{"Cần mang theo:", 20},
       {"• giấy tờ tùy thân", 20},
       {"• hai ảnh 3x4", 20},
       {"chụp trong sáu tháng", 20}}},
     "Cần mang theo:\n\n- giấy tờ tùy thân\n- hai ảnh 3x4\n  chụp trong sáu tháng"},
    {"numbered_lines_make_a_numbered_list",
     {{{"1. Mở ứng dụng", 20}, {"2) Chọn tệp", 20}}},
     "1. Mở ứng dụng\n2. Chọn tệp"},
    {"blank_lines_and_empty_paragraphs_vanish",
     {{{"  ", 20}}, {{" Chữ ", 20}, {"", 0}}, {}},
     "Chữ"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, PageMarkdown, ::testing::ValuesIn(LAYOUTS), [](const auto& info) {
    // The name becomes part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    return std::string(info.param.name);
});

struct EscapeCase {
    const char* text;
    // Some characters are markup only where a line begins: "# heading" gets a backslash when this
    // is true, while "# inside a line" stays as it is when it is false.
    bool line_start;
    const char* escaped;
};

// What would otherwise be read as markup stays the picture's text, and nothing else gets a
// backslash: the copy text is what the picture shows. (WordExport.EscapedTextReadsBackAsItself
// checks the first half with pandoc itself.)
TEST(EscapeMarkdown, EscapesMarkupAndNothingElse) {
    // Many cases come in pairs that differ in what follows the character. A bracket is escaped
    // when its closing partner is followed by "(", "[", "{" or ":", so "[x] việc" stays bare. "-
    // mục" is escaped but "--reflink" is not, as no space follows the first dash. In "12. not" the
    // backslash goes before the dot, while "2024.5" has a digit there and is left alone. A
    // backslash is doubled before punctuation or at the end of the text, but not before a letter,
    // as in "C:\Users".
    const EscapeCase cases[] = {
        // markup, escaped
        {"*không* _nghiêng_", false, "\\*không\\* \\_nghiêng\\_"},
        {"[liên kết](/etc/passwd) ![ảnh](x.png) [nhãn][1] [chữ]{.lớp}", false,
         "\\[liên kết](/etc/passwd) !\\[ảnh](x.png) \\[nhãn][1] \\[chữ]{.lớp}"},
        {"[1]: http://x", true, "\\[1]: http://x"},
        {"<b>x</b> <https://x.vn> <a@b.vn> `code` a\\*b", false,
         "\\<b>x\\</b> \\<https://x.vn> \\<a@b.vn> \\`code\\` a\\\\\\*b"},
        {"&amp; &#39;", false, "\\&amp; \\&#39;"},
        {"cuối dòng\\", false, "cuối dòng\\\\"},
        {"# heading", true, "\\# heading"},
        {"###### sáu", true, "\\###### sáu"},
        {"#", true, "\\#"},
        {"> trích", true, "\\> trích"},
        {">trích", true, "\\>trích"},
        {"- mục", true, "\\- mục"},
        {"+ mục", true, "\\+ mục"},
        {"* mục", true, "\\* mục"},
        {"-", true, "\\-"},
        {"=====", true, "\\====="},
        {"- - -", true, "\\- - -"},
        {"|---|:--|", true, "\\|---|:--|"},
        {"~~~ rào", true, "\\~~~ rào"},
        {"12. not numbered", true, "12\\. not numbered"},
        {"3) not numbered", true, "3\\) not numbered"},
        {"2024.", true, "2024\\."},
        // plain text, left alone
        {"# inside a line", false, "# inside a line"},
        {"#hashtag và #1", true, "#hashtag và #1"},
        {"--strip-program --reflink", true, "--strip-program --reflink"},
        {"-rw-r--r-- 1 root", true, "-rw-r--r-- 1 root"},
        {"->  mũi tên", true, "->  mũi tên"},
        {"cp [OPTION]... SOURCE DEST", true, "cp [OPTION]... SOURCE DEST"},
        {"[x] việc đã xong", true, "[x] việc đã xong"},
        {"snake_case_name và tên_biến", false, "snake_case_name và tên_biến"},
        {"a * b = c, x _ y", false, "a * b = c, x _ y"},
        {"C:\\Users\\đặng \\n", false, "C:\\Users\\đặng \\n"},
        {"a < b > c, <3, <= 5", false, "a < b > c, <3, <= 5"},
        {"AT&T & co", false, "AT&T & co"},
        {"2024.5 is a number", true, "2024.5 is a number"},
        {"Giá 100$ và 5% ~ @tên: \"trích\" -- ...", true,
         "Giá 100$ và 5% ~ @tên: \"trích\" -- ..."},
        {"=> kết quả", true, "=> kết quả"},
        {"", true, ""},
    };
    for (const EscapeCase& c : cases)
        EXPECT_EQ(escape_markdown(c.text, c.line_start), c.escaped) << c.text;
}

TEST(PageMarkdownEscapes, HeadingsAndItemsEscapeTheirText) {
    // The "#" at the end is escaped as well, since Markdown takes a closing "#" in a heading as
    // decoration and drops it.
    EXPECT_EQ(page_markdown({{{"Tiêu đề *đậm* số #", 40}}, {{"thân", 20}}, {{"thân", 20}}}),
              "# Tiêu đề \\*đậm\\* số \\#\n\nthân\n\nthân");
    // The picture's bullet is replaced by "- ", and that dash must stay unescaped because it is
    // real markup; only the item's own text goes through escaping.
    EXPECT_EQ(page_markdown({{{"• [x] việc", 20}}}), "- [x] việc");
    // Two leading dashes make neither a list item nor a rule here, so both lines stay in one plain
    // paragraph.
    EXPECT_EQ(page_markdown({{{"--strip-program", 20}, {"--reflink", 20}}}),
              "--strip-program\n--reflink");
}

// Lines OCR makes of icons, rules and tone marks standing alone carry no letter or digit.
TEST(HasLetterOrDigit, TellsTextFromMarks) {
    // Curly quotes, arrows and bullets take several bytes in UTF-8, just as "ở" and "Привет" do,
    // so testing for bytes outside ASCII could not tell these rows apart. The answer has to come
    // from the decoded characters. Empty text counts as having none.
    const std::pair<const char*, bool> cases[] = {
        {"“ “ “ `”", false}, {"⁄ ⁄ ⁄ »„", false}, {"— → •", false}, {"", false},
        {"Ảnh", true},       {"ở", true},         {"42", true},     {"Привет", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(has_letter_or_digit(text), expected) << text;
}

}  // namespace
}  // namespace sandbox
