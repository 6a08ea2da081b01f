#include "documents.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "child_process.h"
#include "state_folder.h"

namespace sandbox {
namespace {

constexpr std::size_t MAX_STORED_FILE_BYTES = 256u << 20;
// PDF pages are rendered at the resolution OCR likes, but never larger than this on a side.
constexpr double PDF_DPI = 300.0;
constexpr double MAX_RENDERED_SIDE = 5000.0;
// A picture that says nothing of its resolution is taken for a screenshot.
constexpr int SCREEN_DPI = 96;
// Screen text is small for Tesseract, which is trained on print at about 300 dpi: at 96 dpi an
// 11-point letter is some 8 pixels high, and tone marks stacked over it are a pixel or two. A
// picture of a screen whose letters are that small is read at twice its size, up to this size
// (a snip of a few lines or a window); larger ones (a whole screen), larger letters and scans
// are read as they are: as well and as fast as before.
constexpr int UPSCALED_BELOW_DPI = 150;
constexpr long long MAX_UPSCALED_PIXELS = 1'500'000;
constexpr int SMALL_MARK_HEIGHT = 12;

void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

bool starts_with(const std::string& bytes, const char* magic, std::size_t size) {
    return bytes.size() >= size && bytes.compare(0, size, magic, size) == 0;
}

struct PixFree {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

Result<FileInfo> inspect_picture(const std::string& bytes, FileKind kind) {
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
    if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size(), &format,
                         &width, &height, &bps, &spp, &colormap) != 0 ||
        width <= 0 || height <= 0)
        return Failure{"Không đọc được ảnh."};
    if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE ||
        static_cast<long long>(width) * height > MAX_PICTURE_PIXELS)
        return Failure{"Ảnh quá lớn: " + std::to_string(width) + "×" + std::to_string(height) +
                       " điểm ảnh."};
    // Checked by its header alone: a small file can claim tens of megapixels, and decoding it
    // here, on the thread that answers requests, would take hundreds of MiB for each upload at
    // once. Pictures are decoded by the OCR workers only, a few at a time; a damaged one fails
    // its conversion there, and costs nothing.
    return FileInfo{kind, 1};
}

Result<FileInfo> inspect_pdf(const std::string& bytes) {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document)
        return Failure{"Không đọc được tệp PDF."};
    if (document->is_locked())
        return Failure{"Tệp PDF có mật khẩu."};
    const int pages = document->pages();
    if (pages < 1)
        return Failure{"Tệp PDF không có trang nào."};
    if (pages > MAX_PDF_PAGES)
        return Failure{"Tệp PDF có " + std::to_string(pages) + " trang, tối đa " +
                       std::to_string(MAX_PDF_PAGES) + " trang."};
    // The count is what the page tree claims; each page must really be there, or a conversion
    // would recognise the pages before the missing one and then fail, for free.
    for (int index = 0; index < pages; ++index)
        if (!std::unique_ptr<poppler::page>(document->create_page(index)))
            return Failure{"Tệp PDF bị hỏng: không có trang " + std::to_string(index + 1) + "."};
    return FileInfo{FileKind::Pdf, pages};
}

// The usual height of the marks of a grey picture (its letters, mostly): the median height of
// its connected dark components, on a light ground or, for a dark one, of the light ones. Zero
// when it has none.
int typical_mark_height(PIX* grey) {
    NUMA* histogram = pixGetGrayHistogram(grey, 1);
    if (!histogram)
        return 0;
    l_float32 mean = 0;
    numaGetHistogramStats(histogram, 0, 1, &mean, nullptr, nullptr, nullptr);
    numaDestroy(&histogram);
    PixPtr ink(pixThresholdToBinary(grey, 128));  // dark pixels on
    if (ink && mean < 128)
        pixInvert(ink.get(), ink.get());
    if (!ink)
        return 0;
    BOXA* boxes = pixConnCompBB(ink.get(), 8);
    if (!boxes)
        return 0;
    std::vector<int> heights;
    const int count = boxaGetCount(boxes);
    const int tallest = pixGetHeight(grey) / 2;  // frames and rules are no letters
    for (int i = 0; i < count; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0 && h >= 3 && h < tallest)
            heights.push_back(h);
    }
    boxaDestroy(&boxes);
    if (heights.empty())
        return 0;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

Status picture_pages(const std::string& path, const std::function<bool(const PageImage&)>& page) {
    const Result<std::string> bytes = read_file(path, MAX_STORED_FILE_BYTES);
    if (!bytes.ok())
        return Failure{bytes.error()};
    // The bounds were checked when the file came in; decode only what still passes them.
    const std::string& data = bytes.value();
    if (!inspect_picture(data, FileKind::Png).ok())
        return Failure{"Không đọc được ảnh."};
    PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(data.data()), data.size()));
    if (!pix)
        return Failure{"Không đọc được ảnh."};
    // A resolution the file claims is believed only within what scanners and screens use.
    const int claimed_dpi = pixGetXRes(pix.get());
    const int dpi = claimed_dpi >= 70 && claimed_dpi <= 1200 ? claimed_dpi : SCREEN_DPI;
    if (pixGetSpp(pix.get()) == 4)
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));  // transparent as white paper
    if (pix)
        pix.reset(pixConvertTo8(pix.get(), 0));
    if (!pix)
        return Failure{"Không đọc được ảnh."};
    int read_dpi = dpi;
    if (dpi < UPSCALED_BELOW_DPI &&
        static_cast<long long>(pixGetWidth(pix.get())) * pixGetHeight(pix.get()) <=
            MAX_UPSCALED_PIXELS) {
        const int marks = typical_mark_height(pix.get());
        if (marks > 0 && marks <= SMALL_MARK_HEIGHT) {
            pix.reset(pixScaleGray2xLI(pix.get()));
            if (!pix)
                return Failure{"Không đọc được ảnh."};
            read_dpi = 2 * dpi;
        }
    }

    PageImage image;
    image.width = pixGetWidth(pix.get());
    image.height = pixGetHeight(pix.get());
    image.dpi = read_dpi;
    image.grey.resize(static_cast<std::size_t>(image.width) * image.height);
    const l_int32 words_per_line = pixGetWpl(pix.get());
    l_uint32* const data_start = pixGetData(pix.get());
    for (int y = 0; y < image.height; ++y) {
        const l_uint32* line = data_start + static_cast<std::size_t>(y) * words_per_line;
        unsigned char* out = image.grey.data() + static_cast<std::size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x)
            out[x] = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
    }
    page(image);
    return Done{};
}

constexpr const char* RENDER_PAGE_ARGUMENT = "--render-pdf-page";
constexpr const char* OWN_PROGRAM = "/proc/self/exe";

std::string page_failure(int index) {
    return "Không vẽ được trang " + std::to_string(index + 1) + " của tệp PDF.";
}

std::unique_ptr<poppler::document> open_pdf(const std::string& path) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked())
        return nullptr;
    return document;
}

// The header of the grey page the renderer hands back: a PGM file.
std::string pgm_header(int width, int height) {
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// In the renderer's process: one page, as 8-bit grey, into `output`.
int render_page_into(const std::string& path, int index, double dpi, const std::string& output) {
    quiet_libraries();
    const std::unique_ptr<poppler::document> document = open_pdf(path);
    if (!document || index < 0 || index >= document->pages())
        return 2;
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page)
        return 2;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    if (!rendered.is_valid() || rendered.width() <= 0 || rendered.height() <= 0)
        return 3;
    std::string bytes = pgm_header(rendered.width(), rendered.height());
    for (int y = 0; y < rendered.height(); ++y)
        bytes.append(rendered.const_data() + static_cast<std::size_t>(y) * rendered.bytes_per_row(),
                     static_cast<std::size_t>(rendered.width()));
    return write_private_file(output, bytes).ok() ? 0 : 4;
}

// The page that the renderer wrote, checked against what was asked of it.
Result<PageImage> read_rendered_page(const std::string& file, int dpi) {
    constexpr int MAX_SIDE = static_cast<int>(MAX_RENDERED_SIDE) + 2;
    const Result<std::string> bytes =
        read_file(file, 64 + static_cast<std::size_t>(MAX_SIDE) * MAX_SIDE);
    if (!bytes.ok())
        return Failure{bytes.error()};
    const std::string& text = bytes.value();
    int width = 0;
    int height = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    if (text.compare(0, 3, "P5\n") != 0)
        return Failure{"not a grey page"};
    p += 3;
    const auto number = [&](int& value, char after) {
        const auto parsed = std::from_chars(p, end, value);
        if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != after)
            return false;
        p = parsed.ptr + 1;
        return value > 0 && value <= MAX_SIDE;
    };
    if (!number(width, ' ') || !number(height, '\n') || static_cast<std::size_t>(end - p) < 4 ||
        std::string_view(p, 4) != "255\n")
        return Failure{"not a grey page"};
    p += 4;
    if (static_cast<std::size_t>(end - p) != static_cast<std::size_t>(width) * height)
        return Failure{"a grey page of the wrong size"};
    PageImage image;
    image.width = width;
    image.height = height;
    image.dpi = dpi;
    image.grey.assign(p, end);
    return image;
}

Status pdf_pages(const std::string& path,
                 const std::function<bool(const PageImage&)>& page,
                 const PageLimits& limits) {
    const std::unique_ptr<poppler::document> document = open_pdf(path);
    if (!document)
        return Failure{"Không đọc được tệp PDF."};
    std::unique_ptr<PrivateTempFolder> folder;
    try {
        // Beside the stored file: the sandbox's own private folders.
        folder =
            std::make_unique<PrivateTempFolder>(std::filesystem::path(path).parent_path().string());
    } catch (const std::exception& error) {
        return Failure{error.what()};
    }
    const std::vector<std::string> environment = own_environment();
    const int pages = std::min(document->pages(), MAX_PDF_PAGES);
    for (int index = 0; index < pages; ++index) {
        std::unique_ptr<poppler::page> pdf_page(document->create_page(index));
        if (!pdf_page)
            return Failure{"Không đọc được trang " + std::to_string(index + 1) + " của tệp PDF."};
        const poppler::rectf box = pdf_page->page_rect();
        const double longer_side_points = std::max(box.width(), box.height());
        double dpi = PDF_DPI;
        if (longer_side_points > 0 && longer_side_points / 72.0 * dpi > MAX_RENDERED_SIDE)
            dpi = MAX_RENDERED_SIDE * 72.0 / longer_side_points;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limits.deadline - std::chrono::steady_clock::now());
        if (limits.stop || left.count() <= 0)
            return Failure{page_failure(index)};
        char dpi_text[32];
        const auto written = std::to_chars(dpi_text, dpi_text + sizeof dpi_text, dpi);
        const std::string image_file = folder->file("page.pgm");
        const Result<int> status =
            run_child({OWN_PROGRAM, RENDER_PAGE_ARGUMENT, path, std::to_string(index),
                       std::string(dpi_text, written.ptr), image_file},
                      environment, folder->file("render.log"), left, &limits.stop);
        if (!status.ok() || status.value() != 0)
            return Failure{page_failure(index)};
        Result<PageImage> image = read_rendered_page(image_file, static_cast<int>(dpi));
        std::remove(image_file.c_str());
        if (!image.ok())
            return Failure{page_failure(index)};
        if (!page(image.value()))
            break;
    }
    return Done{};
}

}  // namespace

const char* extension_of(FileKind kind) {
    switch (kind) {
        case FileKind::Png:
            return "png";
        case FileKind::Jpeg:
            return "jpg";
        case FileKind::Pdf:
            return "pdf";
    }
    return "bin";
}

Result<FileInfo> inspect_file(const std::string& bytes) {
    quiet_libraries();
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n", 8))
        return inspect_picture(bytes, FileKind::Png);
    if (starts_with(bytes, "\xff\xd8\xff", 3))
        return inspect_picture(bytes, FileKind::Jpeg);
    if (starts_with(bytes, "%PDF-", 5))
        return inspect_pdf(bytes);
    return Failure{"Tệp không phải ảnh PNG, JPEG hay PDF."};
}

Status for_each_page(const std::string& path,
                     FileKind kind,
                     const std::function<bool(const PageImage&)>& page,
                     const PageLimits& limits) {
    quiet_libraries();
    return kind == FileKind::Pdf ? pdf_pages(path, page, limits) : picture_pages(path, page);
}

int render_pdf_page_if_asked(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != RENDER_PAGE_ARGUMENT)
        return -1;
    if (argc != 6)
        return 2;
    int index = -1;
    double dpi = 0;
    const std::string_view index_text = argv[3];
    const std::string_view dpi_text = argv[4];
    if (std::from_chars(index_text.data(), index_text.data() + index_text.size(), index).ec !=
            std::errc() ||
        std::from_chars(dpi_text.data(), dpi_text.data() + dpi_text.size(), dpi).ec !=
            std::errc() ||
        !(dpi > 0 && dpi <= PDF_DPI))
        return 2;
    return render_page_into(argv[2], index, dpi, argv[5]);
}

}  // namespace sandbox
