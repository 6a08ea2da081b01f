/*
 * Runs a program under test on a private X screen, with its own folders and session bus, and
 * drives it through helper processes. The constructor builds the folders, screen, extra keys,
 * environment and session bus in that order, and the helpers started later take their settings
 * from the environment it leaves behind. Long-lived processes sit in QProcess members that the
 * destructor stops, while short commands go through `run`, which blocks until they end or time
 * out. What appears on the screen or on the buses lags behind the call that caused it, so most
 * waits poll through `wait_until`. Notification service and tray host belong before the program
 * that uses them, and the accessibility bus follows its window.
 */
#include "desktop.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "x11_probe.h"

namespace snip::test {
namespace fs = std::filesystem;

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

// Processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and this open; the read then fails and the entry
        // is passed over.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses, so from the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // For "412 (my (odd) app) S 87 ..." the scan begins after the last parenthesis and reads
        // state 'S' and parent 87. The number 412 comes from the folder name instead.
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            children.push_back(pid_t(std::stol(name)));
    }
    return children;
}

// Ends a child of this process: politely, then for certain.
void stop_and_wait(pid_t pid) {
    // SIGTERM gives the process about five seconds (500 rounds of 10 ms) to clean up before
    // SIGKILL.
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        // With WNOHANG, 0 means the child is still running. Its pid means it has just been reaped,
        // and -1 that there is no such child to wait for; either way nothing is left to do.
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(10ms);
    }
    // SIGKILL cannot be caught or ignored, so the wait after it may block without a limit.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The QProcess counterpart of `stop_and_wait`. A process that was never started counts as
// NotRunning, so the destructor can call this for helpers that a run did not use.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

// A title as an anchored extended regular expression, which is what xdotool matches names with.
QString exactly(const std::string& title) {
    // "Save (1)?" becomes "^Save \(1\)\?$". Going byte by byte is fine for UTF-8, because the
    // bytes of a letter beyond ASCII are all 0x80 or above and match none of the special
    // characters.
    std::string pattern = "^";
    for (const char c : title) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return QString::fromStdString(pattern + "$");
}

}  // namespace

// `done` runs in this thread and is not interrupted, so a slow check can overrun `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline: it catches what came true during the final sleep, and
    // means that a limit of zero still checks once.
    return done();
}

OrphanReaper::OrphanReaper() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::runtime_error("cannot become a subreaper");
}

OrphanReaper::~OrphanReaper() {
    // Ending one may orphan its own children, which then come here too.
    for (std::vector<pid_t> left = children_of(getpid()); !left.empty();
         left = children_of(getpid()))
        for (const pid_t pid : left)
            stop_and_wait(pid);
    // The role is given up after the loop has found no child left. Any earlier, processes orphaned
    // by the loop would go to another ancestor and never be seen here.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

Desktop::Desktop(const std::string& typed) {
    if (!folder_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    const QDir root(folder_.path());
    for (const char* sub : {"home/Desktop", "home/.config", "home/.local/share", "home/.cache",
                            "runtime", "tmp", "bus"})
        root.mkpath(QString::fromLatin1(sub));
    // The XDG base directory specification wants the runtime folder open to its owner alone, mode
    // 0700, and programs may refuse it or complain otherwise.
    QFile::setPermissions(root.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    screen_ = std::make_unique<XScreen>(WIDTH, HEIGHT, false);
    std::vector<unsigned> letters;
    // toUcs4 gives one value per code point, so a letter outside the basic plane is not split into
    // two surrogates. 'a' (0x61) is passed over, while 'é' (0xe9) is above 0x7e and gets a key.
    // `type` later checks its text against `keys_` with the same bound.
    for (const uint letter : QString::fromStdString(typed).toUcs4())
        if (letter > 0x7e) {
            letters.push_back(letter);
            keys_.push_back(char32_t(letter));
        }
    if (!add_keys_for(screen_->display(), letters))
        throw std::runtime_error("the X server has too few spare keys");

    environment_ = QProcessEnvironment::systemEnvironment();
    // An inherited platform choice, such as offscreen, would keep a Qt program off the private X
    // server.
    environment_.remove("QT_QPA_PLATFORM");
    environment_.insert("DISPLAY", QString::fromStdString(screen_->display()));
    // A UTF-8 session: file names and typed text beyond ASCII.
    environment_.insert("LC_ALL", "C.UTF-8");
    // Home, settings, data, cache, runtime and temporary files all point into `folder_`, so a run
    // neither reads nor changes those of the real user.
    environment_.insert("HOME", root.filePath("home"));
    environment_.insert("XDG_CONFIG_HOME", root.filePath("home/.config"));
    environment_.insert("XDG_DATA_HOME", root.filePath("home/.local/share"));
    environment_.insert("XDG_CACHE_HOME", root.filePath("home/.cache"));
    environment_.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment_.insert("TMPDIR", root.filePath("tmp"));
    // Comes last because the daemon needs the folders and the environment above, and because it
    // adds its own address to `environment_` for whatever starts later.
    start_session_bus();
}

// The program goes first, while the services it talks to are still up. The session bus follows its
// clients, and the screen goes after the processes that draw on it.
Desktop::~Desktop() {
    stop(program_);
    stop(clipboard_owner_);
    stop(tray_host_);
    stop(notification_service_);
    stop(accessibility_bus_);
    stop(session_bus_);
    screen_.reset();
}

fs::path Desktop::home() const {
    return fs::u8path(QDir(folder_.path()).filePath("home").toStdString());
}

fs::path Desktop::temp_folder() const {
    return fs::u8path(QDir(folder_.path()).filePath("tmp").toStdString());
}

void Desktop::start_session_bus() {
    session_bus_.setProcessEnvironment(environment_);
    session_bus_.setProcessChannelMode(QProcess::SeparateChannels);
    // With unix:dir= the daemon picks the socket's name itself, so the real address has to be read
    // from its output. --nofork keeps it as the direct child that `session_bus_` can stop.
    session_bus_.start("dbus-daemon", {"--config-file=" SNIP_E2E_SESSION_BUS_CONFIG,
                                       "--address=unix:dir=" + QDir(folder_.path()).filePath("bus"),
                                       "--nofork", "--print-address=1"});
    if (!session_bus_.waitForStarted(10000))
        throw std::runtime_error("cannot start dbus-daemon");
    QByteArray address;
    // The address may arrive in pieces, and the newline marks it as complete. The ten seconds
    // apply to each wait for more output, not to the whole loop.
    while (!address.contains('\n') && session_bus_.waitForReadyRead(10000))
        address += session_bus_.readAllStandardOutput();
    if (!address.contains('\n'))
        throw std::runtime_error("dbus-daemon gave no address");
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address).trimmed());
}

std::optional<unsigned long> Desktop::start(const std::string& program,
                                            const std::string& title,
                                            const QStringList& arguments) {
    if (!launch(program, arguments))
        return std::nullopt;
    return attach(title, 60s);
}

// `program_` holds one process at a time, so an earlier program must have ended before this is
// called again. The accessibility variable makes Qt switch its support on without being asked by
// an assistive tool; it goes into a copy, so processes started through `run` do not get it.
bool Desktop::launch(const std::string& program, const QStringList& arguments) {
    QProcessEnvironment environment = environment_;
    environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(QString::fromStdString(program), arguments);
    return program_.waitForStarted(10000);
}

std::optional<unsigned long> Desktop::attach(const std::string& title,
                                             std::chrono::milliseconds limit) {
    // `limit` covers the window alone; joining the accessibility bus may take up to 60 seconds
    // more.
    const std::optional<unsigned long> window = wait_for_window(title, limit);
    if (!window)
        return std::nullopt;
    // A program started again on this desktop finds the bus that is already there.
    if (accessibility_bus_.state() == QProcess::Running)
        return wait_for_widget("application", {}, 60s) ? window : std::nullopt;
    // Both this way and the one above end by waiting for the program's "application" entry, so a
    // returned id also means that its widgets can be looked up.
    if (!start_accessibility_bus())
        return std::nullopt;
    return window;
}

// After the program: it watches for the bus to appear and joins it then.
bool Desktop::start_accessibility_bus() {
    QProcessEnvironment environment = environment_;
    // Keeps GSettings values in memory, so that the launcher neither depends on stored desktop
    // settings nor changes them.
    environment.insert("GSETTINGS_BACKEND", "memory");
    accessibility_bus_.setProcessEnvironment(environment);
    accessibility_bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    accessibility_bus_.setStandardOutputFile(QProcess::nullDevice());
    accessibility_bus_.start(SNIP_E2E_AT_SPI_BUS_LAUNCHER, {"--launch-immediately"});
    if (!accessibility_bus_.waitForStarted(10000))
        return false;
    return wait_for_widget("application", {}, 60s);
}

// Goes through `run`, so `program_` is left untouched, and a second start that lasts longer than
// the default 30 seconds is killed and reported as nothing.
std::optional<int> Desktop::run_again(const std::string& program, const QStringList& arguments) {
    const Output output = run(QString::fromStdString(program), arguments);
    if (output.exit_code < 0)
        return std::nullopt;
    return output.exit_code;
}

bool Desktop::start_notification_service() {
    notification_service_.setProcessEnvironment(environment_);
    notification_service_.setProcessChannelMode(QProcess::SeparateChannels);
    notification_service_.start(
        SNIP_E2E_PYTHON, {SNIP_E2E_NOTIFICATIONS, QDir(folder_.path()).filePath("notified")});
    if (!notification_service_.waitForStarted(10000))
        return false;
    // A started process is not yet a service on the bus. The script's "ready" line is awaited, so
    // that a notification sent after this returns true finds it there.
    QByteArray said;
    while (!said.contains('\n') && notification_service_.waitForReadyRead(20000))
        said += notification_service_.readAllStandardOutput();
    return said.trimmed() == "ready";
}

bool Desktop::start_keyring() {
    QProcess keyring;
    keyring.setProcessEnvironment(environment_);
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.setStandardOutputFile(QProcess::nullDevice());
    // --unlock reads the new keyring's password from standard input; the daemon stays behind as
    // an orphan, which the reaper ends with the desktop.
    keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
    if (!keyring.waitForStarted(10000))
        return false;
    keyring.write("snip-e2e-keyring");
    // Ends the daemon's input. Qt closes the channel after the pending bytes have been written, so
    // the password is not cut off.
    keyring.closeWriteChannel();
    return keyring.waitForFinished(30000) && keyring.exitStatus() == QProcess::NormalExit &&
           keyring.exitCode() == 0;
}

bool Desktop::start_tray_host() {
    tray_host_.setProcessEnvironment(environment_);
    tray_host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tray_host_.setStandardOutputFile(QProcess::nullDevice());
    tray_host_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                "--heighttype", "pixel", "--height", "32", "--SetDockType", "false",
                                "--SetPartialStrut", "false"});
    if (!tray_host_.waitForStarted(10000))
        return false;
    // The process runs before it has claimed the tray, so the screen itself is asked.
    return wait_until([&] { return has_system_tray(display()); }, 30s);
}

std::optional<QRect> Desktop::tray_icon(std::chrono::milliseconds limit) {
    ScreenBox box;
    // `box` is read only after the probe has succeeded, so its initial contents never reach the
    // caller.
    if (!wait_until([&] { return embedded_icon_of(display(), program_.processId(), &box); }, limit))
        return std::nullopt;
    return QRect(box.x, box.y, box.width, box.height);
}

// The listener must be listening before `open` runs, or it could miss the menu appearing; hence
// the wait for its "ready" line. A listener that fails, an `open` that returns false and a menu
// that does not come in time all give an empty list.
std::vector<Desktop::MenuItem> Desktop::popup_menu(const std::function<bool()>& open) {
    QProcess listener;
    listener.setProcessEnvironment(environment_);
    listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listener.start(SNIP_E2E_PYTHON,
                   {SNIP_E2E_POPUP_MENU, QString::number(program_.processId()), "30"});
    std::vector<MenuItem> items;
    QByteArray said;
    while (!said.contains('\n') && listener.waitForReadyRead(20000))
        said += listener.readAllStandardOutput();
    if (said.startsWith("ready\n") && open() && listener.waitForFinished(40000)) {
        said += listener.readAllStandardOutput();
        // mid(1) drops the "ready" line. "10 20 180 24 Save as PNG" then splits into seven fields:
        // four for the box, and the rest joined again into the name "Save as PNG".
        for (const QByteArray& line : said.split('\n').mid(1)) {
            const QByteArrayList fields = line.split(' ');
            // The text after the final newline is an empty line with a single field, and is
            // dropped here.
            if (fields.size() < 5)
                continue;
            items.push_back(
                {QRect(fields[0].toInt(), fields[1].toInt(), fields[2].toInt(), fields[3].toInt()),
                 fields.mid(4).join(' ').toStdString()});
        }
    }
    // Needed on the failing paths, where the listener may still be waiting for a menu.
    stop(listener);
    return items;
}

std::vector<std::string> Desktop::notifications() const {
    std::vector<std::string> lines;
    // Reads the whole file afresh on each call. If it does not exist yet, the loop does not run
    // and the list is empty.
    std::ifstream in(QDir(folder_.path()).filePath("notified").toStdString());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::optional<int> Desktop::wait_for_exit(std::chrono::milliseconds limit) {
    if (!program_.waitForFinished(int(limit.count())) ||
        program_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return program_.exitCode();
}

// `exit_code` keeps its -1 when the program cannot start, runs out of time or crashes, so callers
// can tell these from a failure that the program reported itself. Standard output is captured;
// error output goes to the test's own.
Desktop::Output Desktop::run(const QString& program,
                             const QStringList& arguments,
                             std::chrono::milliseconds limit) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    Output output;
    if (!process.waitForStarted(10000))
        return output;
    if (!process.waitForFinished(int(limit.count()))) {
        // Killed and then waited for, so that a command out of time does not linger on the
        // desktop.
        process.kill();
        process.waitForFinished(-1);
        return output;
    }
    output.out = process.readAllStandardOutput().toStdString();
    if (process.exitStatus() == QProcess::NormalExit)
        output.exit_code = process.exitCode();
    return output;
}

bool Desktop::xdotool(const QStringList& arguments) {
    return run("xdotool", arguments).exit_code == 0;
}

bool Desktop::focus(unsigned long window) {
    // With --sync xdotool returns once the window has the focus, so keys sent next go to it.
    return xdotool({"windowfocus", "--sync", QString::number(window)});
}

bool Desktop::type(const std::string& text) {
    // A letter without a key is a mistake in the test, not in the program, so it throws instead of
    // returning false.
    for (const char32_t letter : QString::fromStdString(text).toStdU32String())
        if (letter > 0x7e && keys_.find(letter) == std::u32string::npos)
            throw std::logic_error("no key for a letter of \"" + text + "\": give it to Desktop");
    // The "--" ends the options, so a text that begins with a dash is typed and not parsed.
    return xdotool({"type", "--", QString::fromStdString(text)});
}

bool Desktop::key(const std::string& name) {
    return xdotool({"key", QString::fromStdString(name)});
}

bool Desktop::drag(QPoint from, QPoint to) {
    // One xdotool call carries out the whole chain in order: button 1 goes down at `from` and
    // comes up at `to`.
    return xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown",
                    "1", "mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup",
                    "1"});
}

std::optional<QRect> Desktop::widget(const std::string& role, const std::string& name) {
    QStringList arguments{SNIP_E2E_WIDGETS, QString::number(program_.processId()),
                          QString::fromStdString(role)};
    if (!name.empty())
        arguments << QString::fromStdString(name);
    const Output found = run(SNIP_E2E_PYTHON, arguments);
    int x = 0, y = 0, width = 0, height = 0;
    // The script must both succeed and print four numbers, such as "40 60 200 30" for x, y, width
    // and height; anything else counts as no such widget.
    if (found.exit_code != 0 ||
        std::sscanf(found.out.c_str(), "%d %d %d %d", &x, &y, &width, &height) != 4)
        return std::nullopt;
    return QRect(x, y, width, height);
}

bool Desktop::wait_for_widget(const std::string& role,
                              const std::string& name,
                              std::chrono::milliseconds limit) {
    return wait_until([&] { return widget(role, name).has_value(); }, limit);
}

bool Desktop::click(const std::string& role, const std::string& name) {
    std::optional<QRect> box;
    // The lookup that ends the wait also leaves its result in `box`, so the click uses the latest
    // position without asking again.
    if (!wait_until([&] { return (box = widget(role, name)).has_value(); }, 60s))
        return false;
    // For a box at 100,50 of size 80x20 this is 139,59, since QRect's right and bottom edges are
    // the last pixels inside it.
    const QPoint middle = box->center();
    return xdotool(
        {"mousemove", QString::number(middle.x()), QString::number(middle.y()), "click", "1"});
}

std::optional<unsigned long> Desktop::wait_for_window(const std::string& title,
                                                      std::chrono::milliseconds limit) {
    // --sync makes xdotool itself wait for a match, and `run` enforces the limit by killing it.
    const Output found =
        run("xdotool", {"search", "--sync", "--onlyvisible", "--name", exactly(title)}, limit);
    if (found.exit_code != 0 || found.out.empty())
        return std::nullopt;
    // xdotool prints one id per line, and the first is taken if several windows share the title:
    // "4194311\n4194320\n" gives 4194311.
    return std::stoul(found.out.substr(0, found.out.find('\n')));
}

bool Desktop::wait_until_closed(unsigned long window,
                                const std::string& title,
                                std::chrono::milliseconds limit) {
    const std::string id = std::to_string(window);
    return wait_until(
        [&] {
            const Output shown =
                run("xdotool", {"search", "--onlyvisible", "--name", exactly(title)});
            // Any normal exit is an answer, even one that reports no match, but a search that
            // failed to run proves nothing and is tried again. The newlines around the id make it
            // match a whole line: 123 is not found in "\n41234\n".
            return shown.exit_code >= 0 &&
                   ("\n" + shown.out).find("\n" + id + "\n") == std::string::npos;
        },
        limit);
}

// Looks at direct children only, and lists them anew on each poll, because the child may not exist
// yet when the wait begins.
bool Desktop::wait_for_window_of_child(std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
            for (const pid_t child : children_of(pid_t(program_.processId())))
                if (screen_->window_of_is_viewable(child))
                    return true;
            return false;
        },
        limit);
}

std::vector<pid_t> Desktop::children_with(const std::string& argument) const {
    std::vector<pid_t> found;
    for (const pid_t child : children_of(pid_t(program_.processId()))) {
        // NUL-separated; empty for a child that has ended and not yet been waited for.
        std::ifstream file("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
        // Compares whole arguments, so "--snip" does not match "--snip-now".
        for (std::string word; std::getline(file, word, '\0');)
            if (word == argument) {
                found.push_back(child);
                // Keeps a child that was given the argument twice from being listed twice.
                break;
            }
    }
    return found;
}

bool Desktop::shows_window_of(pid_t pid) {
    return screen_->window_of_is_viewable(pid);
}

std::optional<std::string> Desktop::clipboard() {
    const Output pasted = run("xclip", {"-selection", "clipboard", "-o"});
    if (pasted.exit_code != 0)
        return std::nullopt;
    return pasted.out;
}

bool Desktop::put_on_clipboard(const std::string& type, const std::string& bytes) {
    // `clipboard_owner_` is reused for the new owner, so the previous xclip must have ended first.
    stop(clipboard_owner_);
    const QString file = QDir(folder_.path()).filePath("clipboard.bin");
    {
        // The bytes travel through a file, opened as binary, so zero bytes and line ends arrive
        // unchanged. The inner block closes it before xclip opens it.
        std::ofstream out(file.toStdString(), std::ios::binary);
        out << bytes;
        if (!out.flush())
            return false;
    }
    // In the foreground (-quiet), so that it is this desktop's to stop.
    clipboard_owner_.setProcessEnvironment(environment_);
    clipboard_owner_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clipboard_owner_.setStandardOutputFile(QProcess::nullDevice());
    clipboard_owner_.start("xclip", {"-quiet", "-selection", "clipboard", "-t",
                                     QString::fromStdString(type), "-i", file});
    if (!clipboard_owner_.waitForStarted(10000))
        return false;
    return wait_until(
        [&] {
            // A running xclip may not own the clipboard yet. Asking for TARGETS, the list of types
            // on offer, shows when it does.
            const Output targets = run("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
            return targets.exit_code == 0 && targets.out.find(type) != std::string::npos;
        },
        30s);
}

}  // namespace snip::test
