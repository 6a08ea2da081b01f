#include "ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "markdown.h"

namespace sandbox {
namespace {

using Clock = std::chrono::steady_clock;

const std::string STOPPING = "Máy chủ đang dừng.";

// Whether the glyph in the box is a small "l" that the recogniser took for a capital: a stem with
// a serif to its left at the top and none to its right. Monospace fonts such as DejaVu Sans Mono
// draw "l" so, with a foot that curves right like an "L"'s bar, which is what the recogniser goes
// by; a capital "L" has no serif at the top (sans fonts) or one on both sides (serif fonts). Only
// ink joined to the stem counts, so a neighbour inside a loose box does not.
bool is_small_l(const PageImage& page, int left, int top, int right, int bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, page.width);
    bottom = std::min(bottom, page.height);
    const int width = right - left;
    const int height = bottom - top;
    if (width < 3 || height < 8)
        return false;
    const auto grey = [&](int x, int y) {
        return page.grey[static_cast<std::size_t>(y) * page.width + x];
    };
    // Ink is the side of the middle grey that fewer pixels are on: dark text or light.
    int darkest = 255, lightest = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            darkest = std::min<int>(darkest, grey(x, y));
            lightest = std::max<int>(lightest, grey(x, y));
        }
    if (lightest - darkest < 96)
        return false;
    const int middle = (darkest + lightest) / 2;
    int dark_pixels = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            dark_pixels += grey(x, y) < middle;
    const bool dark_ink = 2 * dark_pixels < width * height;
    const auto ink = [&](int x, int y) { return (grey(x, y) < middle) == dark_ink; };

    // The stem: the columns nearly as inked as the most inked one.
    std::vector<int> column(static_cast<std::size_t>(width), 0);
    for (int x = left; x < right; ++x)
        for (int y = top; y < bottom; ++y)
            column[static_cast<std::size_t>(x - left)] += ink(x, y);
    const int most = *std::max_element(column.begin(), column.end());
    if (most < height / 2)
        return false;
    const int peak =
        static_cast<int>(std::max_element(column.begin(), column.end()) - column.begin()) + left;
    int stem_left = peak, stem_right = peak;
    while (stem_left > left &&
           10 * column[static_cast<std::size_t>(stem_left - 1 - left)] >= 6 * most)
        --stem_left;
    while (stem_right + 1 < right &&
           10 * column[static_cast<std::size_t>(stem_right + 1 - left)] >= 6 * most)
        ++stem_right;
    const int stem_width = stem_right - stem_left + 1;

    // The stem's top and the rows of a serif there.
    int stem_top = top;
    while (stem_top < bottom && !ink(peak, stem_top))
        ++stem_top;
    const int band_end = std::min(bottom, stem_top + std::max(2, height / 6));
    const auto run = [&](int y, int from, int step) {
        int length = 0;
        for (int x = from; x >= left && x < right && ink(x, y); x += step)
            ++length;
        return length;
    };
    int serif_left = 0, serif_right = 0;
    for (int y = stem_top; y < band_end; ++y) {
        serif_left = std::max(serif_left, run(y, stem_left - 1, -1));
        serif_right = std::max(serif_right, run(y, stem_right + 1, +1));
    }
    return serif_left >= stem_width && serif_right * 2 < stem_width;
}

class TesseractRecognizer final : public Recognizer {
public:
    TesseractRecognizer(std::unique_ptr<tesseract::TessBaseAPI> api,
                        std::chrono::milliseconds time_limit)
        : api_(std::move(api)), time_limit_(time_limit) {}
    ~TesseractRecognizer() override { api_->End(); }

    Result<std::string> recognise(const std::vector<StoredFile>& files,
                                  const std::atomic<bool>& stop) override {
        const PageLimits limits{Clock::now() + time_limit_, stop};
        const std::string too_long =
            "Nhận dạng quá " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit_).count()) +
            " giây, đã dừng.";
        std::string markdown;
        for (const StoredFile& file : files) {
            std::string failure;
            const Status pages = for_each_page(
                file.path, file.kind,
                [&](const PageImage& page) {
                    if (limits.reached()) {
                        failure = stop ? STOPPING : too_long;
                        return false;
                    }
                    Result<std::vector<Paragraph>> text = recognise_page(page, limits, too_long);
                    if (!text.ok()) {
                        failure = text.error();
                        return false;
                    }
                    const std::string page_text = page_markdown(text.value());
                    if (!page_text.empty())
                        markdown += (markdown.empty() ? "" : "\n\n") + page_text;
                    return true;
                },
                limits);
            // A page whose rendering was cut short fails for the reason it was cut.
            if (!pages.ok())
                return Failure{limits.reached() ? (stop ? STOPPING : too_long) : pages.error()};
            if (!failure.empty())
                return Failure{failure};
        }
        if (stop)
            return Failure{STOPPING};
        return markdown;
    }

private:
    Result<std::vector<Paragraph>> recognise_page(const PageImage& page,
                                                  const PageLimits& limits,
                                                  const std::string& too_long) {
        api_->SetImage(page.grey.data(), page.width, page.height, 1, page.width);
        api_->SetSourceResolution(page.dpi);
        tesseract::ETEXT_DESC monitor;
        // What ends a recognition early: the service stopping, or the conversion's time running
        // out.
        monitor.cancel = [](void* data, int) {
            return static_cast<const PageLimits*>(data)->reached();
        };
        monitor.cancel_this = const_cast<PageLimits*>(&limits);
        const bool failed = api_->Recognize(&monitor) != 0;
        if (limits.reached()) {
            api_->Clear();
            return Failure{limits.stop ? STOPPING : too_long};
        }
        if (failed)
            return Failure{"Nhận dạng chữ thất bại."};

        std::vector<Paragraph> paragraphs;
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (!it)
            return paragraphs;
        const auto line_level = tesseract::RIL_TEXTLINE;
        it->Begin();
        do {
            if (it->Empty(line_level))
                continue;
            if (paragraphs.empty() || it->IsAtBeginningOf(tesseract::RIL_PARA))
                paragraphs.emplace_back();
            // Every line with a letter or digit is kept, however much Tesseract doubts it: a
            // doubtful line is still text, and a line left out is lost without a sign. Lines of
            // marks alone (icons and rules read as quotes or dashes) are left out.
            const std::unique_ptr<char[]> text(it->GetUTF8Text(line_level));
            if (!text || !has_letter_or_digit(text.get()))
                continue;
            std::string line = text.get();
            correct_small_l(*it, page, line);
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(line_level, &left, &top, &right, &bottom);
            paragraphs.back().push_back({line, static_cast<float>(bottom - top)});
        } while (it->Next(line_level));
        api_->Clear();
        return paragraphs;
    }

    // Each "L" of the line at `line_start` whose glyph is a small "l" becomes one in `line`.
    static void correct_small_l(const tesseract::ResultIterator& line_start,
                                const PageImage& page,
                                std::string& line) {
        if (line.find('L') == std::string::npos)
            return;
        tesseract::ResultIterator symbol(line_start);
        std::size_t searched = 0;  // where the next "L" of the line text is looked for
        do {
            const std::unique_ptr<char[]> text(symbol.GetUTF8Text(tesseract::RIL_SYMBOL));
            if (!text || std::string(text.get()) != "L")
                continue;
            const std::size_t at = line.find('L', searched);
            if (at == std::string::npos)
                return;
            searched = at + 1;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (symbol.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom) &&
                is_small_l(page, left, top, right, bottom))
                line[at] = 'l';
        } while (symbol.Next(tesseract::RIL_SYMBOL) &&
                 !symbol.IsAtBeginningOf(tesseract::RIL_TEXTLINE));
    }

    std::unique_ptr<tesseract::TessBaseAPI> api_;
    const std::chrono::milliseconds time_limit_;
};

}  // namespace

void restart_with_one_openmp_thread(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT"))
        return;
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
    // Without /proc the program goes on as it is, only slower.
}

RecognizerFactory tesseract_recognizers(std::string tessdata,
                                        std::string languages,
                                        std::chrono::milliseconds time_limit) {
    return [tessdata = std::move(tessdata), languages = std::move(languages),
            time_limit]() -> Result<std::unique_ptr<Recognizer>> {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract's notes (the resolution it guessed, and so on) are no concern of the log.
        api->SetVariable("debug_file", "/dev/null");
        if (api->Init(tessdata.empty() ? nullptr : tessdata.c_str(), languages.c_str(),
                      tesseract::OEM_LSTM_ONLY) != 0)
            return Failure{"Tesseract can't load the languages \"" + languages + "\"" +
                           (tessdata.empty() ? "" : " from " + tessdata)};
        api->SetPageSegMode(tesseract::PSM_AUTO);
        return std::unique_ptr<Recognizer>(new TesseractRecognizer(std::move(api), time_limit));
    };
}

}  // namespace sandbox
