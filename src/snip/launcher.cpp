#include "snip/launcher.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include "base/debug_log.h"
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

SnipResult run_child(const SnipLaunch& launch) {
    const QString program =
        launch.program.empty() ? own_executable_path() : QString::fromStdString(launch.program);
    if (program.isEmpty())
        return {{}, "cannot find this program's own executable"};
    QStringList arguments;
    for (const std::string& argument : launch.arguments)
        arguments << QString::fromStdString(argument);

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.start(program, arguments, QIODevice::ReadOnly);
    const QDeadlineTimer deadline(launch.time_limit.count());
    if (!child.waitForStarted(int(deadline.remainingTime())))
        return {{},
                "cannot start " + program.toStdString() + ": " + child.errorString().toStdString()};
    if (!child.waitForFinished(int(deadline.remainingTime()))) {
        child.kill();
        child.waitForFinished(-1);
        const auto seconds = std::chrono::duration<double>(launch.time_limit).count();
        return {
            {},
            "qt-snip did not finish within " + QString::number(seconds).toStdString() + " seconds"};
    }

    return read_snip_output(exit_code_of(child), child.readAllStandardOutput().toStdString(),
                            child.readAllStandardError().toStdString());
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
    SnipResult result = run_child(launch);
    if (result.cancelled)
        debug("Snip cancelled");
    else if (result.ok())
        debug("Snip path:", result.path);
    else
        debug("Snip error:", result.error);
    return result;
}

}  // namespace snip::overlay
