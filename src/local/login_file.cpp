#include "local/login_file.h"

#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "base/debug_log.h"
#include "local/atomic_file.h"
#include "local/home_folder.h"

namespace snip::local {
namespace {

using nlohmann::json;

Result<std::optional<std::string>> text_member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end())
        return std::optional<std::string>();
    if (!it->is_string())
        return Failure{std::string("\"") + name + "\" is not a text"};
    return std::optional<std::string>(it->get<std::string>());
}

Result<RememberedLogin> read_login(CredentialStore& store, const std::string& path) {
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes.ok())
        return Failure{bytes.error()};
    const json object = json::parse(bytes.value(), nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded())
        return Failure{"not valid JSON: " + path};
    if (!object.is_object())
        return Failure{std::string("not a JSON object but ") + object.type_name() + ": " + path};

    Result<std::optional<std::string>> email = text_member(object, "email");
    if (!email.ok())
        return Failure{email.error()};
    RememberedLogin login{email.value(), std::nullopt};
    // Only the password stored for this very user name fills the box: a store write that
    // landed after its save gave up belongs to a name the file doesn't hold.
    if (login.email) {
        Result<std::optional<std::string>> stored = store.read_password(*login.email);
        if (!stored.ok())
            return Failure{stored.error()};
        login.password = stored.value();
    }
    if (!login.password) {
        // Files of earlier versions kept the password itself; the next save drops it.
        Result<std::optional<std::string>> legacy = text_member(object, "password");
        if (!legacy.ok())
            return Failure{legacy.error()};
        login.password = legacy.value();
    }
    return login;
}

}  // namespace

std::string CONFIG_FILE() {
    return home_file(CONFIG_FILE_NAME);
}

std::string login_file_text(const std::string& email) {
    // Compact, with a blank after the colon, everything outside ASCII escaped: a fixed layout
    // that nlohmann's own compact form (no blanks) doesn't give, so the object is spelt out.
    return "{\"email\": " + json(email).dump(-1, ' ', /*ensure_ascii=*/true) + "}";
}

RememberedLogin load_login(CredentialStore& store) {
    try {
        const std::string path = CONFIG_FILE();
        if (!QFileInfo::exists(QString::fromStdString(path)))
            return {};
        Result<RememberedLogin> login = read_login(store, path);
        if (login.ok())
            return login.value();
        debug("Load login error:", login.error());
    } catch (const std::exception& e) {
        debug("Load login error:", e.what());
    } catch (...) {
        debug("Load login error:", "unknown failure");
    }
    return {};
}

void save_login(CredentialStore& store, const std::string& email, const std::string& password) {
    try {
        const Status stored = store.write_password(email, password);
        if (!stored.ok()) {
            debug("Save login error:", stored.error());
            return;
        }
        const Status written = replace_private_file(CONFIG_FILE(), login_file_text(email));
        if (!written.ok())
            debug("Save login error:", written.error());
    } catch (const std::exception& e) {
        debug("Save login error:", e.what());
    } catch (...) {
        debug("Save login error:", "unknown failure");
    }
}

}  // namespace snip::local
