/*
 * Splits a libcurl debug record into prefixed log lines with the values of cookies and credentials
 * cut out. The record's type picks the prefix or drops the record whole; each line then goes
 * through the redactor for its kind, headers by name and informational text by the word "cookie".
 * No state is kept between calls, so each record is judged alone.
 */
#include "service/http_trace.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "base/debug_log.h"

namespace snip::service {
namespace {

constexpr std::string_view REDACTED = "[redacted]";

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_secret_header(std::string_view name) {
    const std::string key = lower(name);
    return key == "cookie" || key == "set-cookie" || key == "set-cookie2" ||
           key == "authorization" || key == "proxy-authorization";
}

std::string redact_header(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string(line);
    std::string_view name = line.substr(0, colon);
    // Spaces before the colon are dropped for the comparison, so "Cookie : a=1" still matches and
    // becomes "Cookie : [redacted]".
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (!is_secret_header(name))
        return std::string(line);
    return std::string(line.substr(0, colon + 1)) + " " + std::string(REDACTED);
}

// libcurl's text mentions cookies as "Added cookie name="value" for domain ...";
// everything after the word may carry a value.
std::string redact_text(std::string_view line) {
    // Lowercasing keeps the length, so the offset also fits the original line: "Added cookie a=1"
    // gives 6, and the first 12 characters stay.
    const auto at = lower(line).find("cookie");
    if (at == std::string::npos)
        return std::string(line);
    return std::string(line.substr(0, at + 6)) + " " + std::string(REDACTED);
}

}  // namespace

std::vector<std::string> redact_curl_record(int type, std::string_view data) {
    const char* prefix = nullptr;
    switch (type) {
        case CURLINFO_TEXT:
            prefix = "* ";
            break;
        case CURLINFO_HEADER_IN:
            prefix = "< ";
            break;
        case CURLINFO_HEADER_OUT:
            prefix = "> ";
            break;
        default:
            return {};  // bodies and raw TLS data are never logged
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Without a final newline this lands one past the end, which ends the loop.
        start = end + 1;
        if (line.empty())
            continue;
        lines.push_back(prefix + (type == CURLINFO_TEXT ? redact_text(line) : redact_header(line)));
    }
    return lines;
}

void trace_curl_record(int type, std::string_view data) {
    // Checked first, so nothing is split or copied while debug logging is off.
    if (!debug_enabled())
        return;
    for (const std::string& line : redact_curl_record(type, data))
        log_record(LogLevel::Debug, line);
}

}  // namespace snip::service
