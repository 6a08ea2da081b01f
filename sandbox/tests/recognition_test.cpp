// Real OCR and the real Word export: pictures and PDF pages drawn from known Vietnamese and
// English text come back as those words, tone marks included, and the .docx that the client
// receives is a document whose heading is a heading.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "accounts.h"
#include "child_process.h"
#include "docx_reader.h"
#include "markdown.h"
#include "sandbox_fixture.h"
#include "service/account.h"
#include "service/word_export.h"
#include "test_pictures.h"
#include "word_export.h"

namespace sandbox::test {
namespace {

namespace service = snip::service;

const std::string TITLE = "Kiểm tra chất lượng";
const std::vector<std::string> VIETNAMESE = {
    "Chúng tôi đã hoàn thành việc kiểm tra hệ thống điện.",
    "Kết quả được gửi tới phòng kỹ thuật trước thứ Sáu.",
    "Người phụ trách: chị Hương, điện thoại nội bộ số 402.",
};
const std::string ENGLISH = "The quick brown fox jumps over the lazy dog.";

std::string report_picture() {
    std::vector<TextBlock> blocks = {{TITLE, 44, true}};
    for (const std::string& line : VIETNAMESE)
        blocks.push_back({line, 24, false});
    blocks.push_back({ENGLISH, 24, false});
    return encoded(text_picture(blocks), "PNG");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + " ";
    return text;
}

// Most words come back exactly, tone marks included; none is allowed to be far off in number.
void expect_words(const std::string& expected, const std::string& text, double share) {
    const auto wanted = words_of(expected);
    const auto found = words_found(expected, text);
    EXPECT_GE(static_cast<double>(found.size()), share * static_cast<double>(wanted.size()))
        << found.size() << " of " << wanted.size() << " words in:\n"
        << text;
}

TEST(Recognition, APictureGivesBackItsWordsWithTheirToneMarks) {
    PrivateTempFolder folder("/tmp");
    const std::string path = folder.file("report.png");
    write_file(path, report_picture());
    auto recognizer = tesseract_recognizers({})();
    ASSERT_TRUE(recognizer.ok()) << recognizer.error();
    const std::atomic<bool> stop{false};
    const auto markdown = recognizer.value()->recognise({{path, FileKind::Png, 1}}, stop);
    ASSERT_TRUE(markdown.ok()) << markdown.error();

    EXPECT_EQ(markdown.value().substr(0, markdown.value().find('\n')), "# " + TITLE);
    expect_words(joined(VIETNAMESE), markdown.value(), 0.9);
    expect_words(ENGLISH, markdown.value(), 1.0);
}

// A monospace font's small "l" (a serif at the top left, a foot curving right) is read as one,
// not as the capital its foot resembles; capitals "L" stay capitals, in monospace, sans and serif
// fonts alike.
TEST(Recognition, SmallAndCapitalLAreToldApartByTheirGlyphs) {
    const struct {
        const char* family;
        std::string line;
    } cases[] = {
        {"DejaVu Sans Mono", "gặp lỗi khi chuyển dạng chuỗi"},
        {"DejaVu Sans Mono", "dpkg-split --help: tài liệu không hợp lệ"},
        {"DejaVu Sans Mono", "Luôn dùng CÂU LỆNH trong SELinux"},
        {"DejaVu Sans", "Luôn dùng CÂU LỆNH trong SELinux"},
        {"DejaVu Serif", "Luôn dùng CÂU LỆNH trong SELinux"},
    };
    PrivateTempFolder folder("/tmp");
    auto recognizer = tesseract_recognizers({})();
    ASSERT_TRUE(recognizer.ok()) << recognizer.error();
    const std::atomic<bool> stop{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + ": " + c.line);
        // A terminal's size on a screen: 15 pixels.
        const std::string path = folder.file("line.png");
        write_file(path, encoded(text_picture({{c.line, 15, false, c.family}}, 700), "PNG"));
        const auto markdown = recognizer.value()->recognise({{path, FileKind::Png, 1}}, stop);
        ASSERT_TRUE(markdown.ok()) << markdown.error();
        // Other letters may come back otherwise from the model the tests use; the capitals
        // "L" are the line's own, no more and no fewer.
        const std::string read = markdown.value();
        EXPECT_EQ(std::count(read.begin(), read.end(), 'L'),
                  std::count(c.line.begin(), c.line.end(), 'L'))
            << read;
    }
}

// A picture that keeps Tesseract busy (a drawing of thousands of strokes) is given up when the
// conversion's time runs out, with a reason; a picture of text within the time is read.
TEST(Recognition, AConversionPastItsTimeLimitFailsWithTheReason) {
    PrivateTempFolder folder("/tmp");
    QImage strokes(2000, 2000, QImage::Format_RGB32);
    strokes.fill(Qt::white);
    {
        QPainter painter(&strokes);
        std::uint32_t seed = 1;
        const auto next = [&] { return int((seed = seed * 1664525u + 1013904223u) >> 21) % 2000; };
        for (int i = 0; i < 5000; ++i)
            painter.drawLine(next(), next(), next(), next());
    }
    const std::string drawing = folder.file("strokes.png");
    write_file(drawing, encoded(strokes, "PNG"));
    const std::string report = folder.file("report.png");
    write_file(report, report_picture());

    auto recognizer = tesseract_recognizers({}, OCR_LANGUAGES, std::chrono::milliseconds(300))();
    ASSERT_TRUE(recognizer.ok()) << recognizer.error();
    const std::atomic<bool> stop{false};
    const auto given_up = recognizer.value()->recognise({{drawing, FileKind::Png, 1}}, stop);
    ASSERT_FALSE(given_up.ok());
    EXPECT_EQ(given_up.error(), "Nhận dạng quá 0 giây, đã dừng.");
    // The same for a PDF page whose rendering alone would take seconds.
    const std::string heavy_pdf = folder.file("strokes.pdf");
    write_file(heavy_pdf, pdf_of_strokes(20000));
    const auto not_rendered = recognizer.value()->recognise({{heavy_pdf, FileKind::Pdf, 1}}, stop);
    ASSERT_FALSE(not_rendered.ok());
    EXPECT_EQ(not_rendered.error(), "Nhận dạng quá 0 giây, đã dừng.");

    auto patient = tesseract_recognizers({})();
    ASSERT_TRUE(patient.ok());
    const auto text = patient.value()->recognise({{report, FileKind::Png, 1}}, stop);
    ASSERT_TRUE(text.ok()) << text.error();
    expect_words(ENGLISH, text.value(), 1.0);
}

class RealOcrTest : public SandboxTest {};

TEST_F(RealOcrTest, ATwoPagePdfIsReadInPageOrderAndCountsTwoPages) {
    start();
    RecordingBoxes boxes;
    ASSERT_TRUE(service::login(DEMO_USERNAME, DEMO_PASSWORD, boxes)) << boxes.titles();
    const std::string first = "Trang đầu nói về kế hoạch năm nay.";
    const std::string second = "Trang sau ghi lại những việc đã xong.";
    const std::string pdf = write_temp("hai trang.pdf", pdf_with_pages({{first}, {second}}));

    const auto text = convert_with_client(pdf, boxes);
    ASSERT_TRUE(text) << boxes.titles();
    expect_words(first, *text, 0.85);
    expect_words(second, *text, 0.85);
    EXPECT_LT(text->find("đầu"), text->find("sau")) << *text;
    EXPECT_EQ(service::get_quota_info(), "📊 Quota: 2/100 (Còn lại: 98)");
}

TEST_F(RealOcrTest, TheWordExportIsADocumentOfTheRecognisedText) {
    start();
    RecordingBoxes boxes;
    ASSERT_TRUE(service::login(DEMO_USERNAME, DEMO_PASSWORD, boxes));
    std::string session_id;
    const auto text =
        convert_with_client(write_temp("snip.png", report_picture()), boxes, &session_id);
    ASSERT_TRUE(text) << boxes.titles();

    const service::ExportReply reply = service::request_word_export(session_id);
    ASSERT_TRUE(reply.ok) << reply.status << " " << reply.content_type << " " << reply.error;
    EXPECT_EQ(reply.content_type, DOCX_CONTENT_TYPE);

    const DocxDocument document = read_docx(reply.body);
    ASSERT_TRUE(document.ok) << document.error;
    ASSERT_FALSE(document.paragraphs.empty());
    EXPECT_EQ(document.paragraphs[0].style, "Heading1");
    EXPECT_EQ(document.paragraphs[0].text, TITLE);
    expect_words(joined(VIETNAMESE), document.all_text(), 0.9);
    expect_words(ENGLISH, document.all_text(), 1.0);
}

// The lines of a picture, whichever blocks the Markdown puts them in.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        if (end > from)
            lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// A terminal's lines come back as they stand, in the copy text and in Word: no backslash before
// what is no markup, "--" not made a dash, each line on a line of its own.
TEST_F(RealOcrTest, TerminalLinesStayAsTheyStandInTheTextAndInWord) {
    const std::vector<std::string> lines = {
        "--strip-program --reflink",
        "Đã sao chép tệp cấu hình -- xong.",
        "tên_tệp [tùy chọn] #1 100%",
    };
    std::vector<TextBlock> blocks;
    for (const std::string& line : lines)
        blocks.push_back({line, 28});
    start();
    RecordingBoxes boxes;
    ASSERT_TRUE(service::login(DEMO_USERNAME, DEMO_PASSWORD, boxes));
    std::string session_id;
    const auto text = convert_with_client(
        write_temp("terminal.png", encoded(text_picture(blocks), "PNG")), boxes, &session_id);
    ASSERT_TRUE(text) << boxes.titles();
    EXPECT_EQ(lines_of(*text), lines) << *text;

    const service::ExportReply reply = service::request_word_export(session_id);
    ASSERT_TRUE(reply.ok) << reply.status << " " << reply.error;
    const DocxDocument document = read_docx(reply.body);
    ASSERT_TRUE(document.ok) << document.error;
    EXPECT_EQ(lines_of(document.all_text()), lines) << document.all_text();
}

TEST(WordExport, MarkdownStructureSurvivesAndEscapedTextStaysText) {
    const auto pandoc = find_program("pandoc");
    ASSERT_TRUE(pandoc) << "pandoc is part of the build's packages";
    PrivateTempFolder temp("/tmp");
    WordExporter exporter(ExportSettings{*pandoc, temp.path()});
    const std::string literal = "*không nghiêng* [liên kết](/etc/passwd) <b>đậm</b> $x$ @tên";
    const std::string markdown =
        "# Tiêu đề\n\n## Mục con\n\nĐoạn có *nhấn mạnh* ở giữa.\n\n"
        "- mục một\n- mục hai\n\n" +
        escape_markdown(literal, true);

    const auto docx = exporter.markdown_to_docx(markdown);
    ASSERT_TRUE(docx.ok()) << docx.error();
    const DocxDocument document = read_docx(docx.value());
    ASSERT_TRUE(document.ok) << document.error;

    std::vector<std::string> styles, texts;
    for (const DocxParagraph& p : document.paragraphs) {
        styles.push_back(p.style);
        texts.push_back(p.text);
    }
    ASSERT_EQ(document.paragraphs.size(), 6u) << document.all_text();
    EXPECT_EQ(styles[0], "Heading1");
    EXPECT_EQ(texts[0], "Tiêu đề");
    EXPECT_EQ(styles[1], "Heading2");
    EXPECT_EQ(texts[2], "Đoạn có nhấn mạnh ở giữa.");
    EXPECT_EQ(document.paragraphs[2].italic_runs, std::vector<std::string>{"nhấn mạnh"});
    EXPECT_TRUE(document.paragraphs[3].list_item);
    EXPECT_TRUE(document.paragraphs[4].list_item);
    EXPECT_EQ(texts[4], "mục hai");
    EXPECT_EQ(texts[5], literal);
    EXPECT_TRUE(document.paragraphs[5].italic_runs.empty());
    EXPECT_EQ(document.hyperlinks, 0);
}

// Every text escaped as a recognised line is escaped reads back from the .docx as itself: the
// escapes are enough for pandoc, typography changes nothing, and a paragraph's line breaks are
// line breaks in Word.
TEST(WordExport, EscapedTextReadsBackAsItself) {
    const auto pandoc = find_program("pandoc");
    ASSERT_TRUE(pandoc) << "pandoc is part of the build's packages";
    PrivateTempFolder temp("/tmp");
    WordExporter exporter(ExportSettings{*pandoc, temp.path()});
    const std::vector<std::vector<std::string>> paragraphs = {
        {"*không* _nghiêng_ **đậm** __đậm__"},
        {"[liên kết](/etc/passwd) ![ảnh](x.png) [nhãn][1] [chữ]{.lớp}"},
        {"[1]: http://x"},
        {"<b>x</b> <https://x.vn> <a@b.vn> `code` a\\*b"},
        {"&amp; &#39; AT&T & co"},
        {"cuối dòng\\"},
        {"# heading"},
        {"###### sáu"},
        {"#"},
        {"> trích"},
        {">trích"},
        {"- mục"},
        {"+ mục"},
        {"* mục"},
        {"-"},
        {"- - -"},
        {"|---|:--|"},
        {"~~~ rào"},
        {"12. not numbered"},
        {"3) not numbered"},
        {"2024."},
        {"Đoạn văn", "====="},
        {"Đoạn văn", "---"},
        {"Đoạn văn", "- mục"},
        {"#hashtag và #1", "--strip-program --reflink", "-rw-r--r-- 1 root"},
        {"cp [OPTION]... SOURCE DEST", "[x] việc đã xong"},
        {"snake_case_name và tên_biến", "a * b = c, x _ y", "C:\\Users\\đặng \\n"},
        {"a < b > c, <3, <= 5", "2024.5 is a number", "=> kết quả -> đích"},
        {"Giá 100$ và 5% ~ @tên: \"trích\" 'đơn' -- ... (c) 1/2"},
    };
    std::string markdown;
    for (const auto& lines : paragraphs) {
        markdown += markdown.empty() ? "" : "\n\n";
        for (std::size_t i = 0; i < lines.size(); ++i)
            markdown += (i ? "\n" : "") + escape_markdown(lines[i], true);
    }

    const auto docx = exporter.markdown_to_docx(markdown);
    ASSERT_TRUE(docx.ok()) << docx.error();
    const DocxDocument document = read_docx(docx.value());
    ASSERT_TRUE(document.ok) << document.error;
    ASSERT_EQ(document.paragraphs.size(), paragraphs.size()) << document.all_text();
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        std::string expected;
        for (const std::string& line : paragraphs[i])
            expected += (expected.empty() ? "" : "\n") + line;
        const DocxParagraph& got = document.paragraphs[i];
        EXPECT_EQ(got.text, expected);
        EXPECT_TRUE(got.style.empty() || got.style == "BodyText" || got.style == "FirstParagraph")
            << got.style << ": " << expected;
        EXPECT_FALSE(got.list_item) << expected;
        EXPECT_TRUE(got.italic_runs.empty()) << expected;
    }
    EXPECT_EQ(document.hyperlinks, 0);
}

TEST(WordExport, AFailingConverterIsAFailureNotADocument) {
    PrivateTempFolder temp("/tmp");
    WordExporter exporter(ExportSettings{"/bin/false", temp.path()});
    const auto docx = exporter.markdown_to_docx("# Tiêu đề");
    EXPECT_FALSE(docx.ok());
    EXPECT_NE(docx.error().find("status 1"), std::string::npos) << docx.error();
}

}  // namespace
}  // namespace sandbox::test
