// Optical character recognition: each page of an upload's files through Tesseract, laid out as
// Markdown. A recognizer serves one thread at a time; the OCR pool
// gives each of its workers one of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents.h"
#include "result.h"

namespace sandbox {

// Tesseract's Vietnamese model reads English text well too. Adding its English model ("vie+eng")
// makes OCR about three times slower and loses tone marks on Vietnamese words that also spell
// an English-looking word ("Báo cáo" read as "Bao cao"); it is there for mostly English papers.
inline constexpr const char* OCR_LANGUAGES = "vie";

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The Markdown of the files' pages, in order. Gives up soon after `stop` becomes true.
    virtual Result<std::string> recognise(const std::vector<StoredFile>& files,
                                          const std::atomic<bool>& stop) = 0;
};

// Tesseract spreads each text line over four OpenMP threads. Beside other work, and with several
// conversions at once, those threads mostly wait on each other: on two busy cores a 1920x1080
// screenshot took 2.7 s that way and 0.6 s with one thread. The limit can only be set before the
// OpenMP runtime starts, so a program that recognises calls this first thing in main: unless
// OMP_THREAD_LIMIT is set already, it starts the program again with OMP_THREAD_LIMIT=1.
void restart_with_one_openmp_thread(char** argv);

using RecognizerFactory = std::function<Result<std::unique_ptr<Recognizer>>()>;

// The longest one conversion may take: a page that Tesseract can't get through (a drawing of
// thousands of strokes) would otherwise hold a worker for minutes or hours, for free.
inline constexpr std::chrono::seconds CONVERSION_TIME_LIMIT{120};

// Recognizers that load `languages` from `tessdata` (empty: Tesseract's own folder). A
// recognition that runs longer than `time_limit` is given up and fails.
RecognizerFactory tesseract_recognizers(std::string tessdata,
                                        std::string languages = OCR_LANGUAGES,
                                        std::chrono::milliseconds time_limit = CONVERSION_TIME_LIMIT);

}  // namespace sandbox
