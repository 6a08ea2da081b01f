// A real snip_sandbox process for an end-to-end run: a fresh state folder, the loopback port that
// snip_app_sandbox_e2e was built for, the demo login read from what it prints at first start, and
// its new CA copied to where that build looks for one. Runs that would share the port take turns;
// the process is stopped with SIGTERM and waited for.
#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <string>

namespace snip::test {

class SandboxProcess {
public:
    // Takes this port's turn; start() starts the process.
    SandboxProcess(const std::string& program, int port, const std::string& trusted_ca);
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // Empty when it serves and its CA is where the program looks; else what went wrong.
    // `more`: options beyond the port and state folder (another OCR model).
    std::string start(const QStringList& more = {});

    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string state_folder() const;
    // Everything it printed on standard output so far.
    const std::string& output();

    // SIGTERM, then waits: its exit code, or nothing when it did not end normally in time.
    std::optional<int> stop(std::chrono::milliseconds limit);

private:
    std::string program_;
    int port_;
    std::string trusted_ca_;
    int lock_ = -1;
    QTemporaryDir folder_;
    QProcess process_;
    std::string output_;
    std::string username_;
    std::string password_;
};

}  // namespace snip::test
