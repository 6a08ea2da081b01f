// Recognises picture or PDF files with the sandbox's OCR and prints the Markdown and the time it
// took: sandbox_recognise_file [--languages vie+eng] FILE...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "documents.h"
#include "ocr.h"
#include "state_folder.h"

int main(int argc, char** argv) {
    // A result of zero or more is this run's exit status, so that case has to end the program
    // before the arguments are taken for file names.
    if (const int rendered = sandbox::render_pdf_page_if_asked(argc, argv); rendered >= 0)
        return rendered;
    sandbox::restart_with_one_openmp_thread(argv);
    std::vector<sandbox::StoredFile> files;
    std::string languages = sandbox::OCR_LANGUAGES;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, with no value after it, --languages falls through and is read as a
        // file name.
        if (std::string(argv[i]) == "--languages" && i + 1 < argc) {
            languages = argv[++i];
            continue;
        }
        // The limit is 256 MiB for each file. A file that can't be read or inspected ends the run
        // here, before time goes into loading languages.
        const auto bytes = sandbox::read_file(argv[i], std::size_t{256} << 20);
        if (!bytes.ok()) {
            std::fprintf(stderr, "%s\n", bytes.error().c_str());
            return 1;
        }
        const auto info = sandbox::inspect_file(bytes.value());
        if (!info.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], info.error().c_str());
            return 1;
        }
        // Just the path, kind and page count are kept; the bytes are freed at the end of each
        // round.
        files.push_back({argv[i], info.value().kind, info.value().pages});
    }
    const auto loaded = std::chrono::steady_clock::now();
    auto recognizer = sandbox::tesseract_recognizers({}, languages)();
    if (!recognizer.ok()) {
        std::fprintf(stderr, "%s\n", recognizer.error().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    const auto text = recognizer.value()->recognise(files, stop);
    const auto end = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("%s\n", text.ok() ? text.value().c_str() : text.error().c_str());
    // The times go to stderr, so stdout can be redirected to get the text alone.
    std::fprintf(stderr, "languages loaded in %lld ms, recognised in %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<ms>(start - loaded).count()),
                 static_cast<long long>(std::chrono::duration_cast<ms>(end - start).count()));
    return text.ok() ? 0 : 1;
}
