// Two more ways into the file flow: a picture or files on the clipboard (Ctrl+V), and local
// files dropped on the window. Each must reach the same upload as the upload button, with the
// window's refusals said on the status line and nothing written for what is refused.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDropEvent>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

#include "app/handed_over.h"
#include "flow_fixture.h"

namespace snip::test {
namespace {

using namespace flow_paths;
namespace fs = std::filesystem;

const std::string SAVED = "Đã lưu: ";
const std::string CHECKING = "Đang kiểm tra session trước khi upload...";

// Noise, so that any change of a pixel (a conversion, a lossy step) shows.
QImage noise(int width, int height, bool translucent) {
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y,
                qRgba(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)),
                      translucent ? int(random.bounded(256)) : 255));
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header announces `width` x `height`: what a reader sees before decoding.
QByteArray png_announcing(std::uint32_t width, std::uint32_t height) {
    QByteArray png = encoded(noise(2, 2, false), "PNG");
    // Signature (8), then the IHDR chunk: length (4), type (4), width (4), height (4), ...
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = crc32(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

QImage decoded_png(const std::string& bytes) {
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG");
}

QByteArray uri_list(const std::vector<fs::path>& files) {
    QByteArray list;
    for (const fs::path& file : files)
        list += QUrl::fromLocalFile(QString::fromStdString(file.u8string())).toEncoded() + "\r\n";
    return list;
}

class PasteDropFlowTest : public FlowTest {
protected:
    void put_on_clipboard(std::unique_ptr<QMimeData> data) {
        dialogs_.clipboard_data = std::move(data);
    }
    std::unique_ptr<QMimeData> mime(const QString& format, const QByteArray& bytes) {
        auto data = std::make_unique<QMimeData>();
        data->setData(format, bytes);
        return data;
    }
    // Ctrl+V in the window, as the user presses it.
    void press_paste() {
        root_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(root_));
        QTest::keyClick(root_, Qt::Key_V, Qt::ControlModifier);
    }
    // A drop of `data` on the middle of the window, as Qt delivers one; whether it was taken
    // and with which action.
    std::pair<bool, Qt::DropAction> drop(const QMimeData& data,
                                         Qt::DropActions offered = Qt::CopyAction |
                                                                   Qt::MoveAction) {
        const QPoint middle = root_->rect().center();
        QDragEnterEvent enter(middle, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(root_, &enter);
        if (!enter.isAccepted())
            return {false, Qt::IgnoreAction};
        QDropEvent dropped(middle, offered, &data, Qt::LeftButton, Qt::NoModifier);
        dropped.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(root_, &dropped);
        return {dropped.isAccepted(), dropped.dropAction()};
    }
    bool temp_folder_empty() const { return fs::is_empty(temp_folder()); }
};

// However the platform offers the picture, the service gets a PNG of exactly its pixels, under
// a name of its own, and the history names the clipboard as the source.
TEST_F(PasteDropFlowTest, APastedPictureIsUploadedAsAPngOfItsExactPixels) {
    const QImage translucent = noise(61, 37, true);
    const QImage opaque = noise(64, 48, false).convertToFormat(QImage::Format_RGB32);
    struct Case {
        const char* name;
        QImage picture;
        std::function<std::unique_ptr<QMimeData>(const QImage&)> offer;
    };
    const std::vector<Case> cases = {
        {"a PNG (a screenshot tool)", translucent,
         [&](const QImage& p) { return mime("image/png", encoded(p, "PNG")); }},
        {"a BMP and a JPEG, and text beside", opaque,
         [&](const QImage& p) {
             auto data = mime("image/jpeg", encoded(p, "JPEG"));
             data->setData("image/bmp", encoded(p, "BMP"));
             data->setText("ảnh");
             return data;
         }},
        {"the platform's decoded picture (a DIB)", translucent,
         [](const QImage& p) {
             auto data = std::make_unique<QMimeData>();
             data->setImageData(p);
             return data;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        root_->show();
        script_good_service();
        login();
        script_conversion();
        dialogs_.next_save_file = (desktop() / "dán.docx").string();
        put_on_clipboard(c.offer(c.picture));

        press_paste();
        EXPECT_EQ(status(), CHECKING);
        EXPECT_FALSE(app_->upload_btn->isEnabled());
        ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
        ASSERT_TRUE(settle());

        const auto uploads = service().requests_to(UPLOAD);
        ASSERT_EQ(uploads.size(), 1u);
        const RecordedPart& sent = uploads[0].parts.at(0);
        EXPECT_EQ(sent.file_name.rfind("clipboard_", 0), 0u) << sent.file_name;
        EXPECT_EQ(fs::path(sent.file_name).extension(), ".png");
        const QImage arrived = decoded_png(sent.content);
        ASSERT_FALSE(arrived.isNull());
        EXPECT_EQ(arrived.convertToFormat(QImage::Format_ARGB32),
                  c.picture.convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(app_->converted_text, "# Xin chào\n\nđoạn một");
        ASSERT_FALSE(app_->history.entries().empty());
        EXPECT_EQ(app_->history.entries().front().source, "clipboard");
        EXPECT_TRUE(temp_folder_empty());
    }
}

// Files copied in a file manager are taken as if chosen with the button: the first image or
// PDF, under its own name, and the status line says when others were left.
TEST_F(PasteDropFlowTest, CopiedFilesGoAsIfChosenAndOnlyTheFirstIsTaken) {
    const fs::path first = picture("hóa đơn 1.png", 40, 30);
    const fs::path second = picture("b.png", 40, 30);
    const std::string first_bytes = file_bytes(first);
    std::ofstream(home() / "ghi chú.txt") << "not a picture";
    script_conversion();
    dialogs_.next_save_file = (desktop() / "a.docx").string();
    // A file manager's copy may carry a picture beside the list: the files come first.
    auto data = mime("text/uri-list", uri_list({home() / "ghi chú.txt", first, second}));
    data->setData("image/png", encoded(noise(5, 5, false), "PNG"));
    put_on_clipboard(std::move(data));

    press_paste();
    EXPECT_EQ(status(), "Chỉ lấy file đầu tiên: hóa đơn 1.png. " + CHECKING);
    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());

    const auto uploads = service().requests_to(UPLOAD);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].parts.at(0).file_name, "hóa đơn 1.png");
    EXPECT_EQ(uploads[0].parts.at(0).content, first_bytes);
    EXPECT_EQ(file_bytes(first), first_bytes);
    EXPECT_EQ(app_->history.entries().at(0).source, "hóa đơn 1.png");
    EXPECT_TRUE(temp_folder_empty());
}

// What can't be uploaded is said on the status line; nothing is sent, nothing written.
TEST_F(PasteDropFlowTest, WhatCantBeUploadedIsRefusedBeforeAnythingIsWritten) {
    std::ofstream(home() / "ghi chú.txt") << "not a picture";
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> clipboard;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"no clipboard", [] { return nullptr; }, "Clipboard không có ảnh"},
        {"only text",
         [] {
             auto data = std::make_unique<QMimeData>();
             data->setText("văn bản");
             return data;
         },
         "Clipboard không có ảnh"},
        {"a web address", [&] { return mime("text/uri-list", "https://example.com/a.png\r\n"); },
         "Clipboard không có ảnh"},
        {"bytes that are no picture", [&] { return mime("image/png", QByteArray(5000, 'x')); },
         "Clipboard không có ảnh"},
        {"a vector drawing",
         [&] {
             return mime("image/svg+xml",
                         "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>");
         },
         "Clipboard không có ảnh"},
        {"a file that is no picture",
         [&] { return mime("text/uri-list", uri_list({home() / "ghi chú.txt"})); },
         "Không phải file ảnh hoặc PDF: ghi chú.txt"},
        // Sized from its header: no pixel is decoded, no file made.
        {"a picture beyond the upload's bound",
         [&] { return mime("image/png", png_announcing(20000, 10000)); },
         "Ảnh quá lớn: 20000×10000 điểm ảnh (tối đa 178956970)"},
        {"a list of files beyond its bound",
         [&] { return mime("text/uri-list", QByteArray(app::MAX_HANDED_URI_LIST_BYTES + 1, '#')); },
         "Danh sách file quá dài"},
    };
    const auto uploads_before = service().requests_to(UPLOAD).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_on_clipboard(c.clipboard());
        press_paste();
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(app_->upload_btn->isEnabled());
        EXPECT_FALSE(app_->runs(app::App::Flow::File));
        ASSERT_TRUE(settle());
        EXPECT_EQ(service().requests_to(UPLOAD).size(), uploads_before);
        EXPECT_TRUE(temp_folder_empty());
        EXPECT_TRUE(dialogs_.calls().empty());
    }
}

// A dropped file goes exactly as one chosen with the button; it is only ever copied, whatever
// the file manager proposed.
TEST_F(PasteDropFlowTest, ADroppedFileGoesThroughTheFileFlowAndIsCopiedNotMoved) {
    const fs::path dropped = picture("kéo thả.png", 2000, 500);
    const std::string dropped_bytes = file_bytes(dropped);
    script_conversion();
    dialogs_.next_save_file = (desktop() / "thả.docx").string();
    QMimeData data;
    data.setData("text/uri-list", uri_list({dropped}));

    const auto [taken, action] = drop(data);
    EXPECT_TRUE(taken);
    EXPECT_EQ(action, Qt::CopyAction);
    EXPECT_EQ(status(), CHECKING);
    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());

    const auto uploads = service().requests_to(UPLOAD);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].parts.at(0).file_name, "kéo thả.png");
    EXPECT_EQ(decoded_png(uploads[0].parts.at(0).content).size(), QSize(1500, 375));
    EXPECT_EQ(file_bytes(dropped), dropped_bytes);
    EXPECT_EQ(status(), SAVED + (desktop() / "thả.docx").string());
    EXPECT_TRUE(temp_folder_empty());
}

// The flow's rules hold for every way in: logged out, or while a file goes up, a drop or a
// paste is refused with the reason; a drag of no files, or one that may only be moved, is not
// taken at all.
TEST_F(PasteDropFlowTest, DropsAndPastesAreRefusedWithTheReasonWhenTheFlowCantStart) {
    const fs::path file = picture("a.png", 20, 20);
    QMimeData files;
    files.setData("text/uri-list", uri_list({file}));
    script_conversion();
    dialogs_.next_save_file = (desktop() / "a.docx").string();

    QMimeData words;
    words.setText("chỉ chữ");
    EXPECT_FALSE(drop(words).first);
    EXPECT_FALSE(drop(files, Qt::MoveAction).first);
    QMimeData not_picture;
    std::ofstream(home() / "b.txt") << "x";
    not_picture.setData("text/uri-list", uri_list({home() / "b.txt"}));
    EXPECT_TRUE(drop(not_picture).first);
    EXPECT_EQ(status(), "Không phải file ảnh hoặc PDF: b.txt");

    // While one file goes up, the next is refused, by drop and by paste alike.
    ASSERT_TRUE(drop(files).first);
    ASSERT_TRUE(app_->runs(app::App::Flow::File));
    put_on_clipboard(mime("text/uri-list", uri_list({file})));
    for (const auto& way_in :
         std::vector<std::function<void()>>{[&] { drop(files); }, [&] { press_paste(); }}) {
        way_in();
        EXPECT_EQ(status(), "Đang upload, vui lòng chờ xong rồi thử lại.");
    }
    ASSERT_TRUE(wait_for_status_prefix(SAVED)) << status();
    ASSERT_TRUE(settle());
    EXPECT_EQ(service().requests_to(UPLOAD).size(), 1u);

    app_->logout_btn->click();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(app_->logged_in());
    const auto requests_before = service().requests().size();
    for (const auto& way_in : std::vector<std::function<void()>>{
             [&] { drop(files); }, [&] { app_->upload_from_clipboard(); }}) {
        way_in();
        EXPECT_EQ(status(), "Vui lòng đăng nhập trước khi upload.");
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(service().requests().size(), requests_before);
    EXPECT_TRUE(temp_folder_empty());
}

}  // namespace
}  // namespace snip::test
