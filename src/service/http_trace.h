// libcurl's own diagnostics, turned into debug-log records with every secret taken out:
// cookie values (also inside libcurl's informational text), credentials, and all bodies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace snip::service {

// `type` is libcurl's curl_infotype. Returns the lines to log (empty for body data).
std::vector<std::string> redact_curl_record(int type, std::string_view data);

// Writes the redacted lines as debug records of the process-wide log.
void trace_curl_record(int type, std::string_view data);

}  // namespace snip::service
