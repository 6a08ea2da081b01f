#include "ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <unistd.h>

#include <cstdlib>

#include "markdown.h"

namespace sandbox {
namespace {

using Clock = std::chrono::steady_clock;

const std::string STOPPING = "Máy chủ đang dừng.";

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
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(line_level, &left, &top, &right, &bottom);
            paragraphs.back().push_back({text.get(), static_cast<float>(bottom - top)});
        } while (it->Next(line_level));
        api_->Clear();
        return paragraphs;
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
