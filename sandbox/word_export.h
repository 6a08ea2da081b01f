// The Word export: the recognised Markdown made into a .docx document by pandoc, a maintained
// converter run as a child process. Input and output pass through files in a private temporary
// folder named by the sandbox, which is also pandoc's data and resource folder; Markdown's raw
// HTML, TeX and the like are switched off. (Debian's pandoc reads its own templates from
// /usr/share, which its --sandbox mode forbids; the recognised Markdown can't name a file anyway,
// since its brackets and angle brackets are escaped.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "result.h"

namespace sandbox {

inline constexpr const char* DOCX_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

struct ExportSettings {
    std::string pandoc;       // absolute path
    std::string temp_parent;  // where the private temporary folders are made
    std::chrono::milliseconds time_limit{60000};
    int max_running = 2;  // pandoc runs at once
};

class WordExporter {
public:
    explicit WordExporter(ExportSettings settings) : settings_(std::move(settings)) {}

    // The .docx bytes, or why there are none.
    Result<std::string> markdown_to_docx(const std::string& markdown);

private:
    ExportSettings settings_;
    std::mutex mutex_;
    std::condition_variable turn_;
    int running_ = 0;
};

}  // namespace sandbox
