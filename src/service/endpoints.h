// The service's endpoints, built from BASE_URL, and the time-out of each exchange.
#pragma once

#include <chrono>
#include <string>

namespace snip::service {

struct Endpoints {
    std::string BASE_URL;
    std::string LOGIN_URL;  // the post-login device check
    std::string CHECK_SESSION_URL;
    std::string QUOTA_URL;
    std::string UPLOAD_URL;
    std::string CONVERT_URL;
    std::string RESULT_URL_TEMPLATE;  // holds "{task_id}"
    std::string EXPORT_URL;

    static Endpoints for_base(const std::string& base_url);

    std::string url(const std::string& path) const { return BASE_URL + path; }
    std::string result_url(const std::string& task_id) const;
};

using Seconds = std::chrono::seconds;
inline constexpr Seconds LOGIN_TIMEOUT{10};
inline constexpr Seconds LOGOUT_TIMEOUT{10};
inline constexpr Seconds CHECK_SESSION_TIMEOUT{5};
inline constexpr Seconds DEVICE_CHECK_TIMEOUT{5};
inline constexpr Seconds QUOTA_TIMEOUT{5};
// For the upload, the 90 s bound the service's answer once the files are sent; sending itself
// may take as long as a slow line needs, as long as it keeps moving.
inline constexpr Seconds UPLOAD_TIMEOUT{90};
inline constexpr Seconds UPLOAD_STALL_WINDOW{30};
inline constexpr long UPLOAD_STALL_BYTES_PER_SECOND = 1024;
inline constexpr Seconds CONVERT_TIMEOUT{30};
inline constexpr Seconds RESULT_TIMEOUT{20};
inline constexpr Seconds EXPORT_TIMEOUT{120};

}  // namespace snip::service
