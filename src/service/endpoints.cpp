/*
 * Builds the service's URLs by appending fixed paths to one base, and fills a task id into the
 * result URL.
 */
#include "service/endpoints.h"

namespace snip::service {

// The paths bring their own leading slash, so a base ending in one would yield a double slash.
Endpoints Endpoints::for_base(const std::string& base_url) {
    Endpoints e;
    e.BASE_URL = base_url;
    e.LOGIN_URL = base_url + "/accounts/login/";
    e.CHECK_SESSION_URL = base_url + "/users/api/check_session/";
    e.QUOTA_URL = base_url + "/dokrav2/api/quota/";
    e.UPLOAD_URL = base_url + "/dokrav2/upload/";
    e.CONVERT_URL = base_url + "/dokrav2/convert/";
    e.RESULT_URL_TEMPLATE = base_url + "/dokrav2/result/{task_id}/";
    e.EXPORT_URL = base_url + "/dokrav2/export/";
    return e;
}

// The id goes in unchanged, so the caller must have escaped it.
std::string Endpoints::result_url(const std::string& task_id) const {
    std::string url = RESULT_URL_TEMPLATE;
    const std::string placeholder = "{task_id}";
    const auto at = url.find(placeholder);
    if (at != std::string::npos)
        url.replace(at, placeholder.size(), task_id);
    return url;
}

}  // namespace snip::service
