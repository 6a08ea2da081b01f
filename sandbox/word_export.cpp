#include "word_export.h"

#include <memory>

#include "child_process.h"
#include "state_folder.h"

namespace sandbox {
namespace {

constexpr std::size_t MAX_DOCX_BYTES = 64u << 20;
constexpr std::size_t MAX_MESSAGE_BYTES = 2000;

// Plain Markdown: headings, paragraphs, lists, emphasis. Nothing that reaches outside the text
// (raw HTML or TeX, citations, metadata blocks), nothing that turns ordinary punctuation into
// markup (dollars as maths, tildes and carets, "a)" as a list) and no typography ("--" stays
// two hyphens, quotes stay straight). A line break is a line break, as on the picture.
const char* const MARKDOWN_FORMAT =
    "markdown-raw_html-raw_tex-raw_attribute-tex_math_dollars-latex_macros-citations"
    "-subscript-superscript-strikeout-pandoc_title_block-yaml_metadata_block-footnotes"
    "-inline_notes-example_lists-fancy_lists-definition_lists-line_blocks-implicit_figures"
    "-smart+hard_line_breaks";

}  // namespace

Result<std::string> WordExporter::markdown_to_docx(const std::string& markdown) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return running_ < settings_.max_running; });
        ++running_;
    }
    struct Turn {
        WordExporter& exporter;
        ~Turn() {
            {
                std::lock_guard<std::mutex> lock(exporter.mutex_);
                --exporter.running_;
            }
            exporter.turn_.notify_one();
        }
    } turn{*this};

    std::unique_ptr<PrivateTempFolder> folder;
    try {
        folder = std::make_unique<PrivateTempFolder>(settings_.temp_parent);
    } catch (const std::exception& error) {
        return Failure{error.what()};
    }
    const std::string input = folder->file("text.md");
    const std::string output = folder->file("text.docx");
    const Status written = write_private_file(input, markdown);
    if (!written.ok())
        return Failure{written.error()};

    const std::vector<std::string> argv = {
        settings_.pandoc,
        "--data-dir=" + folder->path(),
        "--resource-path=" + folder->path(),
        std::string("--from=") + MARKDOWN_FORMAT,
        "--to=docx",
        "--output=" + output,
        input,
    };
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + folder->path(),
                                                  "LANG=C.UTF-8"};
    const Result<int> status =
        run_child(argv, environment, folder->file("pandoc.log"), settings_.time_limit);
    if (!status.ok())
        return Failure{status.error()};
    if (status.value() != 0) {
        const Result<std::string> log = read_file(folder->file("pandoc.log"), 1u << 20);
        return Failure{"pandoc ended with status " + std::to_string(status.value()) + ": " +
                       (log.ok() ? log.value().substr(0, MAX_MESSAGE_BYTES) : std::string())};
    }
    return read_file(output, MAX_DOCX_BYTES);
}

}  // namespace sandbox
