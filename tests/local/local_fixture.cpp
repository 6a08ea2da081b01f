#include "local_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/debug_log.h"

namespace fs = std::filesystem;

namespace snip::test {

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void LocalFixture::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "snip_local_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directories(home_);
    const std::vector<std::pair<std::string, fs::path>> folders = {
        {"HOME", home_},
        {"XDG_CONFIG_HOME", home_ / ".config"},
        {"XDG_DATA_HOME", home_ / ".local/share"},
        {"XDG_CACHE_HOME", home_ / ".cache"},
    };
    for (const auto& [name, path] : folders) {
        const char* old = std::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), path.c_str(), 1);
    }
    snip::init_diagnostics(true, (root_ / "debug.log").string());
}

void LocalFixture::TearDown() {
    snip::init_diagnostics(false);
    for (const auto& [name, value] : saved_env_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::vector<std::string> LocalFixture::debug_lines() const {
    snip::flush_diagnostics();
    std::vector<std::string> lines;
    std::istringstream log(read_bytes(root_ / "debug.log"));
    for (std::string record; std::getline(log, record);) {
        const std::string marker = " [DEBUG] ";
        const auto at = record.find(marker);
        if (at != std::string::npos)
            lines.push_back(record.substr(at + marker.size()));
    }
    return lines;
}

std::vector<std::string> LocalFixture::debug_lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : debug_lines())
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

}  // namespace snip::test
