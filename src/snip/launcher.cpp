#include "snip/launcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/debug_log.h"
#include "snip/platform/child_process.h"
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

// A child process that ends with this one and inherits nothing of it but its standard streams.
class SnipChild : public QProcess {
public:
    SnipChild() : parent_(QCoreApplication::applicationPid()) {}

protected:
    void setupChildProcess() override {
        if (!prepare_started_child(parent_))
            std::_Exit(127);
    }

private:
    const std::int64_t parent_;
};

// Starts `child` as `launch` says, waiting at most until `deadline`. Either kind of child reads a
// pipe that stays open while it runs; one that waits for the word to show reads it there.
// Returns the failure's text, empty when the child runs.
std::string start_child(SnipChild& child,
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
    child.setInputChannelMode(QProcess::ManagedInputChannel);
    child.start(program, arguments, QIODevice::ReadWrite);
    if (!child.waitForStarted(int(deadline.remainingTime())))
        return "cannot start " + program.toStdString() + ": " + child.errorString().toStdString();
    tie_child_to_this_process(child.processId());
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
    SnipChild child;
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

bool still_waiting(SnipChild* child) {
    return child != nullptr && child->state() == QProcess::Running && !child->waitForFinished(0);
}

// The launcher's end of the stream is the waiting child's word to end; one that doesn't hear it
// is ended.
void end_waiting(std::unique_ptr<SnipChild> child) {
    if (!child)
        return;
    child->closeWriteChannel();
    if (!ended_by(*child, QDeadlineTimer(2000))) {
        child->kill();
        child->waitForFinished(-1);
    }
}

enum class Answer { Shown, Silent, Ended };

// Tells the waiting child to show the overlay and waits, at most `limit`, for its answer while it
// runs. Its output stays unread for read_snip_output.
Answer tell_to_show(SnipChild& child, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit.count());
    const QByteArray line = QByteArray(SHOW_COMMAND) + '\n';
    if (child.write(line) != line.size() ||
        !child.waitForBytesWritten(int(deadline.remainingTime())))
        return child.state() == QProcess::Running ? Answer::Silent : Answer::Ended;
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(int(deadline.remainingTime())))
            return child.state() == QProcess::Running ? Answer::Silent : Answer::Ended;
    }
    const QByteArray reply = child.peek(64);
    return reply.startsWith(QByteArray(SHOWN_REPLY) + '\n') ||
                   reply.startsWith(QByteArray(SHOWN_REPLY) + "\r\n")
               ? Answer::Shown
               : Answer::Ended;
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

    std::unique_ptr<SnipChild> start_waiting() {
        auto child = std::make_unique<SnipChild>();
        const std::string failure =
            start_child(*child, launch, true, QDeadlineTimer(launch.time_limit.count()));
        if (!failure.empty()) {
            debug("Snip standby:", failure);
            return nullptr;
        }
        return child;
    }

    // The waiting child shows the overlay. One that has ended meanwhile, or does not answer in
    // time that it shows (it is stuck, or ended before it heard), is replaced by a child started
    // to show it at once.
    SnipResult show(std::unique_ptr<SnipChild> child) {
        if (still_waiting(child.get())) {
            allow_to_take_focus(child->processId());
            const Answer answer = tell_to_show(*child, launch.shown_limit);
            if (answer == Answer::Shown) {
                if (!wait_or_kill(*child, QDeadlineTimer(launch.time_limit.count())))
                    return too_late(launch);
                const QByteArray output = child->readAllStandardOutput();
                return read_snip_output(exit_code_of(*child),
                                        output.mid(output.indexOf('\n') + 1).toStdString(),
                                        child->readAllStandardError().toStdString());
            }
            if (answer == Answer::Silent) {
                debug("Snip standby: the waiting child did not answer; starting one");
                child->kill();
                child->waitForFinished(-1);
                return run_child(launch);
            }
        }
        debug("Snip standby: the waiting child had ended; starting one");
        end_waiting(std::move(child));
        return run_child(launch);
    }

    void loop() {
        std::unique_ptr<SnipChild> waiting;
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
