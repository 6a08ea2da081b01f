/*
 * Builds and tears down the surroundings of one test and reads its debug log back. SetUp makes the
 * temporary folder, points the environment into it and only then starts the log; TearDown goes the
 * opposite way. The line readers flush the log first, so a test can call them at any point between
 * the two.
 */
#include "local_fixture.h"

#include <fstream>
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
    root_ = make_temporary_folder("snip_local_");
    home_ = root_ / "home";
    fs::create_directories(home_);
    environment_ = std::make_unique<ScopedEnvironment>();
    const std::vector<std::pair<std::string, fs::path>> folders = {
        {HOME_VARIABLE, home_},
        {"XDG_CONFIG_HOME", home_ / ".config"},
        {"XDG_DATA_HOME", home_ / ".local/share"},
        {"XDG_CACHE_HOME", home_ / ".cache"},
    };
    for (const auto& [name, path] : folders)
        environment_->set(name, path.u8string());
    // The log lies beside the home folder, not in it, so a test that lists the home folder doesn't
    // meet it.
    snip::init_diagnostics(true, (root_ / "debug.log").u8string());
}

void LocalFixture::move_home_to(const fs::path& folder) {
    environment_->set(HOME_VARIABLE, folder.u8string());
}

void LocalFixture::TearDown() {
    // Logging stops before its folder goes, since Windows won't delete a file that is still open.
    snip::init_diagnostics(false);
    environment_.reset();
    std::error_code ignored;
    // A test may have taken rights away from the folder, which would block the removal. Errors are
    // dropped so that cleaning up can't throw.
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
        // Keeps what follows the marker: "... [DEBUG] Load login error: x" gives "Load login
        // error: x". Records without the marker are passed over.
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
