#include "snip/launcher.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/debug_log.h"
#include "snip/platform/foreground.h"
#include "snip/platform/own_executable.h"

namespace snip::overlay {

namespace {

// The child is this program, and writes both streams in UTF-8 whatever the locale.
QString decode(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

// QProcess reports a child ended by a signal with the signal's number as its code; the
// negative number keeps it apart from a real exit code.
int exit_code_of(const QProcess& child) {
    return child.exitStatus() == QProcess::CrashExit ? -child.exitCode() : child.exitCode();
}

// Starts `child` as `launch` says, waiting at most until `deadline`; a child that waits for the
// word to show reads it from a pipe, one that shows at once shares this process's input. Returns
// the failure's text, empty when the child runs.
std::string start_child(QProcess& child,
                        const SnipLaunch& launch,
                        bool standby,
                        const QDeadlineTimer& deadline) {
    const QString program =
        launch.program.empty() ? own_executable_path() : QString::fromStdString(launch.program);
    if (program.isEmpty())
        return "cannot find this program's own executable";
    QStringList arguments;
    for (const std::string& argument : launch.arguments)
        arguments << QString::fromStdString(argument);
    if (standby)
        arguments << QString::fromLatin1(STANDBY_ARGUMENT);

    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setInputChannelMode(standby ? QProcess::ManagedInputChannel
                                      : QProcess::ForwardedInputChannel);
    child.start(program, arguments, standby ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (!child.waitForStarted(int(deadline.remainingTime())))
        return "cannot start " + program.toStdString() + ": " + child.errorString().toStdString();
    return {};
}

// Whether `child` has ended by `deadline`. QProcess answers false for a child it has already seen
// end (in an earlier wait, for the written bytes for instance).
bool ended_by(QProcess& child, const QDeadlineTimer& deadline) {
    return child.state() == QProcess::NotRunning ||
           child.waitForFinished(int(deadline.remainingTime()));
}

// Waits for a started child until `deadline`, then kills it: whether it ended by itself.
bool wait_or_kill(QProcess& child, const QDeadlineTimer& deadline) {
    if (ended_by(child, deadline))
        return true;
    child.kill();
    child.waitForFinished(-1);
    return false;
}

SnipResult too_late(const SnipLaunch& launch) {
    const auto seconds = std::chrono::duration<double>(launch.time_limit).count();
    return {{},
            "qt-snip did not finish within " + QString::number(seconds).toStdString() + " seconds"};
}

SnipResult run_child(const SnipLaunch& launch) {
    QProcess child;
    const QDeadlineTimer deadline(launch.time_limit.count());
    const std::string failure = start_child(child, launch, false, deadline);
    if (!failure.empty())
        return {{}, failure};
    if (!wait_or_kill(child, deadline))
        return too_late(launch);
    return read_snip_output(exit_code_of(child), child.readAllStandardOutput().toStdString(),
                            child.readAllStandardError().toStdString());
}

SnipResult logged(SnipResult result) {
    if (result.cancelled)
        debug("Snip cancelled");
    else if (result.ok())
        debug("Snip path:", result.path);
    else
        debug("Snip error:", result.error);
    return result;
}

bool still_waiting(QProcess* child) {
    return child != nullptr && child->state() == QProcess::Running && !child->waitForFinished(0);
}

// The launcher's end of the stream is the waiting child's word to end; one that doesn't hear it
// is ended.
void end_waiting(std::unique_ptr<QProcess> child) {
    if (!child)
        return;
    child->closeWriteChannel();
    if (!ended_by(*child, QDeadlineTimer(2000))) {
        child->kill();
        child->waitForFinished(-1);
    }
}

}  // namespace

SnipResult read_snip_output(int exit_code, const std::string& output, const std::string& errors) {
    if (exit_code == CANCELLED_EXIT_CODE)
        return {{}, {}, true};
    if (exit_code != 0) {
        const QString error = decode(errors).trimmed();
        if (!error.isEmpty())
            return {{}, error.toStdString()};
        return {{}, "qt-snip failed (code " + std::to_string(exit_code) + ")"};
    }
    const QString text = decode(output).trimmed();
    if (text.isEmpty())
        return {{}, INVALID_PATH_TEXT};
    const QString path =
        text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))).last().trimmed();
    if (!QFileInfo::exists(path))
        return {{}, INVALID_PATH_TEXT};
    return {path.toStdString(), {}};
}

SnipResult run_qt_snip_subprocess(const SnipLaunch& launch) {
    return logged(run_child(launch));
}

struct SnipStandby::Thread {
    enum class Job { Prepare, Dismiss, Snip, Stop };

    explicit Thread(SnipLaunch launch) : launch(std::move(launch)), thread([this] { loop(); }) {}

    SnipLaunch launch;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<Job, std::promise<SnipResult>>> jobs;
    std::thread thread;  // last: starts once the members above exist

    void post(Job job, std::promise<SnipResult> promise = {}) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.emplace_back(job, std::move(promise));
        }
        wake.notify_one();
    }

    std::pair<Job, std::promise<SnipResult>> take() {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !jobs.empty(); });
        auto job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }

    std::unique_ptr<QProcess> start_waiting() {
        auto child = std::make_unique<QProcess>();
        const std::string failure =
            start_child(*child, launch, true, QDeadlineTimer(launch.time_limit.count()));
        if (!failure.empty()) {
            debug("Snip standby:", failure);
            return nullptr;
        }
        return child;
    }

    // The waiting child shows the overlay. One that has ended meanwhile, or ends before it has
    // heard (its answer is missing), is replaced by a child started to show it at once.
    SnipResult show(std::unique_ptr<QProcess> child) {
        const QByteArray line = QByteArray(SHOW_COMMAND) + '\n';
        if (still_waiting(child.get())) {
            allow_to_take_focus(child->processId());
            if (child->write(line) == line.size() && child->waitForBytesWritten(1000)) {
                child->closeWriteChannel();
                const QDeadlineTimer deadline(launch.time_limit.count());
                if (!wait_or_kill(*child, deadline))
                    return too_late(launch);
                QByteArray output = child->readAllStandardOutput();
                const QByteArray reply = QByteArray(SHOWN_REPLY);
                if (output.startsWith(reply + '\n') || output.startsWith(reply + "\r\n"))
                    return read_snip_output(exit_code_of(*child),
                                            output.mid(output.indexOf('\n') + 1).toStdString(),
                                            child->readAllStandardError().toStdString());
            }
        }
        debug("Snip standby: the waiting child had ended; starting one");
        end_waiting(std::move(child));
        return run_child(launch);
    }

    void loop() {
        std::unique_ptr<QProcess> waiting;
        for (;;) {
            auto [job, promise] = take();
            switch (job) {
                case Job::Prepare:
                    if (!still_waiting(waiting.get())) {
                        end_waiting(std::move(waiting));
                        waiting = start_waiting();
                    }
                    break;
                case Job::Dismiss:
                    end_waiting(std::move(waiting));
                    break;
                case Job::Snip:
                    promise.set_value(logged(show(std::move(waiting))));
                    waiting = start_waiting();
                    break;
                case Job::Stop:
                    end_waiting(std::move(waiting));
                    return;
            }
        }
    }
};

SnipStandby::SnipStandby(SnipLaunch launch)
    : thread_(std::make_unique<Thread>(std::move(launch))) {}

SnipStandby::~SnipStandby() {
    thread_->post(Thread::Job::Stop);
    thread_->thread.join();
}

void SnipStandby::prepare() {
    thread_->post(Thread::Job::Prepare);
}

void SnipStandby::dismiss() {
    thread_->post(Thread::Job::Dismiss);
}

SnipResult SnipStandby::run() {
    std::promise<SnipResult> promise;
    std::future<SnipResult> result = promise.get_future();
    thread_->post(Thread::Job::Snip, std::move(promise));
    return result.get();
}

}  // namespace snip::overlay
