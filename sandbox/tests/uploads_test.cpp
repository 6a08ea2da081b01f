// Uploads: files judged by their bytes and stored under names the sandbox makes, whole uploads
// refused when one file is bad, tasks tied to their upload, old uploads let go, and pages handed
// to OCR as the picture or document shows them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "state_folder.h"
#include "test_pictures.h"
#include "uploads.h"

namespace sandbox {
namespace {

using test::encoded;
using test::pdf_with_pages;

// An atomic can't be copied, so the flag stands at namespace scope, where it outlives the
// PageLimits that unlimited() makes from it.
const std::atomic<bool> NEVER_STOPPED{false};

// The hour is counted from each call, so a test should ask for its limits where it uses them. With
// a flag that never turns true, these tests end by the pages or the callback, not by a limit.
PageLimits unlimited() {
    return {std::chrono::steady_clock::now() + std::chrono::hours(1), NEVER_STOPPED};
}

// A complete, decodable picture that counts as one page. Tests about tasks and old uploads use it
// where the content doesn't matter.
std::string small_png() {
    return encoded(test::text_picture({{"Ảnh nhỏ", 20, false}}, 300), "PNG");
}

// A PNG whose header claims a size, and nothing after it.
std::string png_header(uint32_t width, uint32_t height) {
    // The chunk starts with its type because a PNG checksum covers the type and the data, but not
    // the length written before them.
    std::string chunk = "IHDR";
    // PNG numbers go highest byte first: 30000 is 0x7530 and is written as 00 00 75 30.
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += static_cast<char>((value >> shift) & 0xff);
    // The length 5 is given because the literal holds zero bytes; without it the string would end
    // after two characters.
    chunk += std::string("\x08\x02\x00\x00\x00", 5);
    // The CRC-32 that PNG uses, one bit at a time, starting from all ones and inverted at the end.
    // It has to be right so that a reader that checks it gets as far as the claimed size.
    uint32_t crc = 0xffffffff;
    for (unsigned char c : chunk) {
        crc ^= c;
        // 0u - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in just when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc ^= 0xffffffff;
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length counts the data alone: 4 + 4 + 5 = 13 bytes, without the four letters of the
    // type. It too begins with zero bytes, hence the explicit 4.
    png += std::string("\x00\x00\x00\x0d", 4) + chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        png += static_cast<char>((crc >> shift) & 0xff);
    return png;
}

// Counts direct entries and doesn't descend: an upload's folder is one entry however many files it
// holds.
std::size_t entries_in(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Gives each test its own store in a fresh temporary folder. The order of the members matters:
// folder_ is built from state_, so state_ comes first, and store_, declared last, is destroyed
// before the folder it writes to.
class UploadStoreTest : public ::testing::Test {
protected:
    // Opening can fail, and ASSERT_TRUE can't be used in a constructor. A fatal failure here also
    // keeps the test body from running with a null store_.
    void SetUp() override {
        auto store = UploadStore::open(folder_);
        ASSERT_TRUE(store.ok()) << store.error();
        store_ = std::move(store).value();
    }

    PrivateTempFolder state_{"/tmp"};
    std::string folder_ = state_.file("uploads");
    std::unique_ptr<UploadStore> store_;
};

TEST_F(UploadStoreTest, FilesAreKnownByTheirBytesAndStoredUnderTheSandboxsNames) {
    const std::string png = small_png();
    const std::string pdf = pdf_with_pages({{"một"}, {"hai"}});
    const std::string jpeg = encoded(test::text_picture({{"JPEG", 20, false}}, 300), "JPG");
    const auto upload = store_->add("u", {png, pdf, jpeg});
    ASSERT_TRUE(upload.ok()) << upload.error();

    const Upload& u = upload.value();
    // The PNG and the JPEG count as one page each and the PDF as two.
    EXPECT_EQ(u.pages, 4);
    // Fatal on a mismatch, because the loop below indexes three files.
    ASSERT_EQ(u.files.size(), 3u);
    const FileKind kinds[] = {FileKind::Png, FileKind::Pdf, FileKind::Jpeg};
    const std::string* contents[] = {&png, &pdf, &jpeg};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(u.files[i].kind, kinds[i]);
        // The name is the file's position in the upload, counted from 0, with an extension taken
        // from the detected kind, so nothing the client sends gets into the path.
        EXPECT_EQ(u.files[i].path,
                  folder_ + "/" + u.id + "/" + std::to_string(i) + "." + extension_of(kinds[i]));
        EXPECT_EQ(read_file(u.files[i].path, 1 << 24).value(), *contents[i]);
        struct stat info {};
        ASSERT_EQ(stat(u.files[i].path.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode; what remains must let the owner read and
        // write and nobody else do anything.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    ASSERT_TRUE(store_->upload(u.id));
    EXPECT_EQ(store_->upload(u.id)->username, "u");
}

// A well-formed PDF whose page tree claims three pages and holds one.
std::string pdf_claiming_pages_it_lacks() {
    // /Length is computed from the stream, here 17 bytes, so that the false /Count stays the
    // reason for the refusal.
    const std::string stream = "0 0 m 100 100 l S";
    return test::pdf_of_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 3 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    });
}

// Several cases put a good PNG before the bad file, to show that the good one isn't kept either.
// The cases share one store, and each must give a message for the user.
TEST_F(UploadStoreTest, AnUploadWithABadFileIsRefusedWholeAndStoresNothing) {
    const std::string png = small_png();
    // One page past the bound, the smallest document that must be refused.
    std::vector<std::string> pages(MAX_PDF_PAGES + 1, std::string("trang"));
    std::vector<std::vector<std::string>> many_pages;
    for (const std::string& page : pages)
        many_pages.push_back({page});
    const struct {
        const char* name;
        std::vector<std::string> files;
    } cases[] = {
        {"no file", {}},
        {"text", {png, "chỉ là chữ, không phải ảnh"}},
        {"empty file", {png, ""}},
        {"PNG cut inside its header", {png.substr(0, 20)}},
        {"picture too large", {png_header(30000, 30000)}},
        {"PDF over the page bound", {pdf_with_pages(many_pages)}},
        {"broken PDF", {"%PDF-1.4\nnothing else"}},
        {"PDF whose page tree claims pages it lacks", {pdf_claiming_pages_it_lacks()}},
        {"too many files", std::vector<std::string>(MAX_FILES_PER_UPLOAD + 1, png)},
    };
    for (const auto& c : cases) {
        const auto upload = store_->add("u", c.files);
        EXPECT_FALSE(upload.ok()) << c.name;
        EXPECT_FALSE(upload.error().empty()) << c.name;
    }
    // Checking once after the loop is enough: whatever any case had left behind would still be in
    // the shared folder.
    EXPECT_EQ(entries_in(folder_), 0u);
}

// An upload is checked by the pictures' headers alone (a few hundred KiB can claim tens of
// megapixels): a picture damaged after its header is taken, and fails when a worker decodes it.
TEST_F(UploadStoreTest, APictureDamagedAfterItsHeaderFailsItsConversionNotItsUpload) {
    const std::string png = small_png();
    // Half of the bytes keep the header, which stands at the start, and lose the end of the
    // picture data.
    const auto upload = store_->add("u", {png.substr(0, png.size() / 2)});
    ASSERT_TRUE(upload.ok()) << upload.error();
    const StoredFile& file = upload.value().files.at(0);
    int pages = 0;
    // The callback would accept the page and count it, so a count of zero proves that it was never
    // called with a half-decoded picture.
    const Status read = for_each_page(
        file.path, file.kind, [&](const PageImage&) { return ++pages > 0; }, unlimited());
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(pages, 0);
}

// Walks an upload through the states of its task: pending, failed, retried, done. Two more uploads
// show a dropped task and the bound on failures.
TEST_F(UploadStoreTest, AnUploadHasOneTaskAtATimeAndAFailedOneCanBeRetried) {
    const auto upload = store_->add("u", {small_png()});
    ASSERT_TRUE(upload.ok());
    const std::string id = upload.value().id;
    EXPECT_FALSE(store_->start_task("0123456789abcdef0123456789abcdef").ok());

    const auto first = store_->start_task(id);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value().created);
    EXPECT_EQ(first.value().task.pages, 1);
    // A second start while the first task is pending returns that same task with created false,
    // which tells the caller not to queue it again.
    const auto again = store_->start_task(id);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value().created);
    EXPECT_EQ(again.value().task.id, first.value().task.id);

    store_->fail(first.value().task.id, "hỏng");
    // The retry gets a new id and replaces the failed task, whose old id is then unknown.
    const auto retry = store_->start_task(id);
    ASSERT_TRUE(retry.ok());
    EXPECT_TRUE(retry.value().created);
    EXPECT_FALSE(store_->task(first.value().task.id));

    // Once done, the task stays the upload's answer: the start below returns it and converts
    // nothing again.
    store_->finish(retry.value().task.id, "# Văn bản");
    ASSERT_TRUE(store_->task_of_upload(id));
    EXPECT_EQ(store_->task_of_upload(id)->state, TaskState::Done);
    EXPECT_EQ(store_->task_of_upload(id)->text, "# Văn bản");
    EXPECT_FALSE(store_->start_task(id).value().created);

    const auto other = store_->add("u", {small_png()});
    const auto dropped = store_->start_task(other.value().id);
    // Dropping clears both the task and the upload's link to it, so neither lookup finds it
    // afterwards.
    store_->drop_task(dropped.value().task.id);
    EXPECT_FALSE(store_->task_of_upload(other.value().id));
    EXPECT_FALSE(store_->task(dropped.value().task.id));

    // An upload whose conversions keep failing is converted no more: it would keep a worker
    // busy for free.
    const std::string failing = store_->add("u", {small_png()}).value().id;
    // Each round starts a task and fails it; from the second round on, start_task() must first
    // replace the failed one. After the last round the count stands at the bound and the next
    // start is refused.
    for (int attempt = 0; attempt < MAX_FAILED_CONVERSIONS; ++attempt) {
        const auto started = store_->start_task(failing);
        ASSERT_TRUE(started.ok()) << attempt;
        EXPECT_TRUE(started.value().created);
        store_->fail(started.value().task.id, "hỏng");
    }
    const auto refused = store_->start_task(failing);
    ASSERT_FALSE(refused.ok());
    // The message spells out the number, so this text has to change together with
    // MAX_FAILED_CONVERSIONS.
    EXPECT_NE(refused.error().find("thất bại 3 lần"), std::string::npos) << refused.error();
}

// Order matters here: the converting upload is the oldest, so it would be the first to go if its
// pending task didn't hold it.
TEST_F(UploadStoreTest, OldUploadsAreLetGoExceptThoseStillConverting) {
    const std::string png = small_png();
    const std::string converting = store_->add("u", {png}).value().id;
    ASSERT_TRUE(store_->start_task(converting).ok());
    const std::string oldest_idle = store_->add("u", {png}).value().id;
    const std::string other_account = store_->add("v", {png}).value().id;
    // Starts at 2 because "u" already has two uploads. With a bound of 20, eighteen more fill the
    // account exactly; the one of "v" isn't counted.
    for (std::size_t i = 2; i < MAX_UPLOADS_PER_ACCOUNT; ++i)
        ASSERT_TRUE(store_->add("u", {png}).ok());
    EXPECT_TRUE(store_->upload(oldest_idle)) << "the account is at its bound, not over it";

    // One over the bound: the pass skips the converting upload and removes the next oldest. Its
    // record and its folder must both be gone.
    const std::string newest = store_->add("u", {png}).value().id;
    EXPECT_TRUE(store_->upload(converting));
    EXPECT_FALSE(store_->upload(oldest_idle));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + oldest_idle));
    EXPECT_TRUE(store_->upload(newest));
    EXPECT_TRUE(store_->upload(other_account));
}

TEST_F(UploadStoreTest, OpeningEmptiesWhatAnEarlierRunLeft) {
    ASSERT_TRUE(store_->add("u", {small_png()}).ok());
    // Stands for a restart. store_ still exists and remembers its upload, but open() clears the
    // folder without asking, so two stores can't share one.
    auto reopened = UploadStore::open(folder_);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(entries_in(folder_), 0u);
}

TEST(DocumentPages, PdfPagesAreRenderedForOcrOneByOne) {
    PrivateTempFolder folder("/tmp");
    const std::string path = folder.file("two.pdf");
    test::write_file(path, pdf_with_pages({{"một"}, {"hai"}}));
    std::vector<std::pair<int, int>> sizes;
    ASSERT_TRUE(for_each_page(
                    path, FileKind::Pdf,
                    [&](const PageImage& page) {
                        // One byte per pixel with no padding between rows, so the pixel at column
                        // x of row y is grey[y * width + x].
                        EXPECT_EQ(page.grey.size(),
                                  static_cast<std::size_t>(page.width) * page.height);
                        EXPECT_EQ(page.dpi, 300);
                        sizes.emplace_back(page.width, page.height);
                        return true;
                    },
                    unlimited())
                    .ok());
    // A4 at 300 dpi.
    ASSERT_EQ(sizes.size(), 2u);
    // A4 is 210 by 297 mm: 210 / 25.4 * 300 is 2480.3 and 297 / 25.4 * 300 is 3507.9. The
    // tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(sizes[0].first, 2480, 2);
    EXPECT_NEAR(sizes[0].second, 3508, 2);

    int pages = 0;
    // The callback returns false on the first page. That ends the rendering early but is no
    // failure, so the status must still be ok.
    ASSERT_TRUE(for_each_page(
                    path, FileKind::Pdf, [&](const PageImage&) { return ++pages < 1; }, unlimited())
                    .ok());
    EXPECT_EQ(pages, 1) << "the callback stops the rendering";
}

// A page that Poppler renders for seconds is cut short by the conversion's deadline, and by the
// service's stop, and no page reaches the recognition.
TEST(DocumentPages, APageThatRendersForLongIsCutShortByItsLimits) {
    PrivateTempFolder folder("/tmp");
    const std::string path = folder.file("strokes.pdf");
    test::write_file(path, test::pdf_of_strokes(20000));
    // The first round is ended by its deadline, the second by the stop flag.
    for (const bool stopped : {false, true}) {
        // A new flag for each round, declared before the thread that sets it and joined before it
        // goes out of scope.
        std::atomic<bool> stop{false};
        // In the stop round the deadline is an hour away, so that just the flag can end the
        // rendering within the test's time.
        const auto deadline =
            std::chrono::steady_clock::now() +
            (stopped ? std::chrono::milliseconds(3'600'000) : std::chrono::milliseconds(300));
        std::thread stopper;
        if (stopped) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop = true;
            });
        }
        int pages = 0;
        const Status rendered = for_each_page(
            path, FileKind::Pdf, [&](const PageImage&) { return ++pages > 0; },
            PageLimits{deadline, stop});
        // Must come before the round ends: destroying a thread that is still joinable terminates
        // the program. Nothing above it may return early, so the checks follow the join.
        if (stopper.joinable())
            stopper.join();
        EXPECT_FALSE(rendered.ok()) << (stopped ? "stopped" : "past the deadline");
        EXPECT_EQ(rendered.error(), "Không vẽ được trang 1 của tệp PDF.");
        EXPECT_EQ(pages, 0);
    }
    // Nothing is left beside the stored file.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++left;
    // The one entry is strokes.pdf itself; a temporary file left by either round would raise the
    // count.
    EXPECT_EQ(left, 1u);
}

TEST(DocumentPages, ATransparentPictureReadsAsWhitePaper) {
    QImage picture(200, 80, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled before anything is drawn.
    picture.fill(Qt::transparent);
    // The temporary painter ends with this statement, which finishes the drawing before the
    // picture is encoded. The bar covers columns 50 to 149 and rows 30 to 49.
    QPainter(&picture).fillRect(50, 30, 100, 20, Qt::black);
    PrivateTempFolder folder("/tmp");
    const std::string path = folder.file("clear.png");
    test::write_file(path, encoded(picture, "PNG"));

    int pages = 0;
    ASSERT_TRUE(for_each_page(
                    path, FileKind::Png,
                    [&](const PageImage& page) {
                        ++pages;
                        EXPECT_EQ(page.width, 200);
                        EXPECT_EQ(page.height, 80);
                        // The corner lies outside the bar. Qt::transparent is black with zero
                        // alpha, so merely dropping the alpha would give 0 here instead of 255.
                        EXPECT_EQ(page.grey[0], 255) << "transparent is paper";
                        // Row 40, column 100, inside the bar. The index relies on the width of 200
                        // checked above.
                        EXPECT_EQ(page.grey[40 * 200 + 100], 0) << "the black bar stays black";
                        return true;
                    },
                    unlimited())
                    .ok());
    // Shows that the callback ran; without this, its checks could be skipped unnoticed.
    EXPECT_EQ(pages, 1);
}

// Screen text too small for OCR is read at twice its size; larger letters, large pictures and
// pictures of a printing resolution are read as they are.
TEST(DocumentPages, SmallScreenLettersAreReadAtTwiceTheirSize) {
    struct Case {
        const char* name;
        int pixel_size;
        int width;
        int dpi;  // written into the file; 0 for none
        bool doubled;
        bool dark;
    };
    // The last three cases each change one thing from the first, the letter size, the width or the
    // resolution, and each change alone must prevent the doubling. The second shows that light
    // letters on dark are doubled too.
    const Case cases[] = {
        {"11_point_screen_text", 15, 500, 0, true, false},
        {"10_point_light_on_dark", 13, 500, 0, true, true},
        {"24_pixel_text", 24, 500, 0, false, false},
        {"a_whole_screen", 15, 1920, 0, false, false},
        {"a_300_dpi_scan", 15, 500, 300, false, false},
    };
    PrivateTempFolder folder("/tmp");
    for (const Case& c : cases) {
        QImage picture = test::text_picture(
            {{"Lỗi cú pháp: thiếu dấu ngoặc", c.pixel_size}, {"Đã chuyển đổi xong", c.pixel_size}},
            c.width);
        // Pastes the text into the top left corner of a full screen, 1080 pixels high, so that the
        // wide case has a screen's height as well.
        if (c.width > 1000) {
            QImage screen(c.width, 1080, QImage::Format_RGB32);
            screen.fill(Qt::white);
            QPainter(&screen).drawImage(0, 0, picture);
            picture = screen;
        }
        if (c.dark)
            picture.invertPixels();
        // QImage holds the resolution in dots per metre: 300 / 0.0254 is cut to 11811, which reads
        // back as slightly less than 300 dpi.
        if (c.dpi) {
            picture.setDotsPerMeterX(static_cast<int>(c.dpi / 0.0254));
            picture.setDotsPerMeterY(static_cast<int>(c.dpi / 0.0254));
        }
        const std::string path = folder.file(std::string(c.name) + ".png");
        test::write_file(path, encoded(picture, "PNG"));
        ASSERT_TRUE(for_each_page(
                        path, FileKind::Png,
                        [&](const PageImage& page) {
                            const int factor = c.doubled ? 2 : 1;
                            // Compared with the picture as finally encoded, after any pasting, so
                            // the whole screen is expected at 1920 by 1080.
                            EXPECT_EQ(page.width, factor * picture.width()) << c.name;
                            EXPECT_EQ(page.height, factor * picture.height()) << c.name;
                            // Tesseract is told the resolution it reads at.
                            EXPECT_EQ(page.dpi >= 150, c.doubled || c.dpi >= 150) << c.name;
                            return true;
                        },
                        unlimited())
                        .ok())
            << c.name;
    }
}

}  // namespace
}  // namespace sandbox
