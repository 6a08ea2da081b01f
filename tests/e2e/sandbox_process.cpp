/*
 * Runs the server program as a child process with its own temporary folder and hands the test its
 * login and CA certificate. Construction takes a lock for the port, which is held until
 * destruction. start() launches the child and parses the login from the standard output that
 * output() gathers; stop() ends it and reports how it ended.
 */
#include "sandbox_process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QProcessEnvironment>
#include <filesystem>
#include <stdexcept>

namespace snip::test {
namespace fs = std::filesystem;

namespace {

const std::string DEMO_LINE = "snip_sandbox: made the demo account: user ";
const std::string PASSWORD_PART = ", password ";

}  // namespace

SandboxProcess::SandboxProcess(const std::string& program, int port, const std::string& trusted_ca)
    : program_(program), port_(port), trusted_ca_(trusted_ca) {
    if (!folder_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // The port is the machine's, not the build folder's: runs from other builds wait too.
    const fs::path lock_path =
        fs::temp_directory_path() / ("snip_sandbox_e2e_" + std::to_string(port) + ".lock");
    // The lock belongs to the open descriptor, so the file may stay behind between runs. O_CLOEXEC
    // keeps the child from inheriting the descriptor and holding the lock after the test is gone.
    lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + lock_path.string());
}

// The child is stopped before the lock goes, so the next holder does not meet it on the port.
SandboxProcess::~SandboxProcess() {
    stop(std::chrono::seconds(30));
    ::close(lock_);
}

std::string SandboxProcess::state_folder() const {
    return QDir(folder_.path()).filePath("state").toStdString();
}

// Each read drains only what is new, so it is appended; earlier text stays searchable.
const std::string& SandboxProcess::output() {
    output_ += process_.readAllStandardOutput().toStdString();
    return output_;
}

// Returns an empty string on success, otherwise the reason for the failure.
std::string SandboxProcess::start(const QStringList& more) {
    const QDir root(folder_.path());
    for (const char* sub : {"home", "tmp"})
        root.mkpath(QString::fromLatin1(sub));
    // Nothing it or pandoc keep goes into the real home folder: the XDG folders fall back to
    // folders in HOME.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("HOME", root.filePath("home"));
    environment.insert("TMPDIR", root.filePath("tmp"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QString::fromStdString(program_),
                   QStringList{"--state", QString::fromStdString(state_folder()), "--host",
                               "127.0.0.1", "--port", QString::number(port_), "--ocr-workers", "1"}
                       << more);
    if (!process_.waitForStarted(10000))
        return "cannot start " + program_;

    // The demo login is the last line it prints before it serves; a fresh state folder has it.
    std::size_t line = std::string::npos;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Output can arrive in pieces, so the line's newline is awaited too; without it the password
    // could be cut short.
    while ((line = output().find(DEMO_LINE)) == std::string::npos ||
           output().find('\n', line) == std::string::npos) {
        // A child that has ended counts as failed only once its remaining output has been read.
        if (std::chrono::steady_clock::now() > until ||
            (process_.state() == QProcess::NotRunning && !process_.bytesAvailable()))
            return "snip_sandbox printed no demo login; it said:\n" + output();
        process_.waitForReadyRead(1000);
    }
    // For example, "demo, password pw" has its separator at 4; the 11 characters of PASSWORD_PART
    // put the password at 15.
    const std::string login =
        output_.substr(line + DEMO_LINE.size(), output_.find('\n', line) - line - DEMO_LINE.size());
    const std::size_t comma = login.find(PASSWORD_PART);
    if (comma == std::string::npos)
        return "no password in \"" + login + "\"";
    username_ = login.substr(0, comma);
    password_ = login.substr(comma + PASSWORD_PART.size());

    std::error_code error;
    fs::copy_file(fs::path(state_folder()) / "tls" / "ca.pem", trusted_ca_,
                  fs::copy_options::overwrite_existing, error);
    if (error)
        return "cannot copy the sandbox's CA: " + error.message();
    return {};
}

// Gives the exit code, or nullopt after a crash or a kill at the limit. With the child already
// ended it only reports, so the destructor may follow a test's own call.
std::optional<int> SandboxProcess::stop(std::chrono::milliseconds limit) {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(int(limit.count()))) {
            process_.kill();
            process_.waitForFinished(-1);
            return std::nullopt;
        }
    }
    output();
    if (process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

}  // namespace snip::test
