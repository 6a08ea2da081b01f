// snip_sandbox: a local stand-in of the OCR web service, for development and end-to-end runs of
// snip_app. See README.md, "The sandbox service".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "documents.h"
#include "ocr.h"
#include "sandbox.h"
#include "state_folder.h"

namespace {

// After a stop signal the process ends within this time, whatever is still running.
constexpr std::chrono::milliseconds STOP_LIMIT{1500};

const char* const USAGE =
    "Usage: snip_sandbox [options]\n"
    "  --state DIR           state folder (default: $XDG_STATE_HOME/snip_sandbox,\n"
    "                        or ~/.local/state/snip_sandbox)\n"
    "  --host ADDRESS        address to listen on (default: 127.0.0.1, this machine only)\n"
    "  --port N              port to listen on (default: 8443)\n"
    "  --ocr-workers N       conversions that run at once (default: half the cores)\n"
    "  --tessdata DIR        Tesseract's language folder (default: Tesseract's own)\n"
    "  --languages L         Tesseract's languages (default: vie; vie+eng for mostly English)\n"
    "  --pandoc PATH         the pandoc to run (default: found along $PATH)\n"
    "  --max-upload-mib N    largest upload request (default: 64)\n"
    "  --add-account USER --max-pages N\n"
    "                        add an account whose password is read from standard input,\n"
    "                        then end (the sandbox must not be running on that state folder)\n"
    "  --demo-login          print the demo account's user name and password, then end\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "snip_sandbox: %s\n", message.c_str());
    return 1;
}

// Parses a whole decimal number within min..max, both included, and writes `out` only on success.
// strtoll reports overflow through errno alone and never clears it, hence the reset. Empty text
// needs its own test, because there `end` also points at the terminating zero; "80x" fails because
// `end` stops at the x.
bool to_number(const std::string& text, long long min, long long max, long long& out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
        return false;
    out = value;
    return true;
}

bool is_loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost" ||
           host.rfind("127.", 0) == 0;
}

int add_account(const std::string& state, const std::string& username, long long max_pages) {
    if (const sandbox::Status made = sandbox::make_private_folder(state); !made.ok())
        return fail(made.error());
    // Held until the function returns, so it covers both the loading of the accounts and the
    // change to them. Taking it before the password is read lets a folder in use fail without
    // waiting for input.
    auto lock = sandbox::StateLock::acquire(state);
    if (!lock.ok())
        return fail(lock.error() + "; stop it first");
    std::string password;
    // Takes one line without its newline. If the input ends at once, the password stays empty and
    // is handed to add like that.
    std::getline(std::cin, password);
    auto accounts = sandbox::Accounts::open(state + "/accounts.json");
    if (!accounts.ok())
        return fail(accounts.error());
    const sandbox::Status added = accounts.value()->add(username, password, max_pages);
    if (!added.ok())
        return fail(added.error());
    std::printf("snip_sandbox: added the account %s with %lld pages\n", username.c_str(),
                max_pages);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before option parsing, because the arguments of a page-rendering process are not
    // options this program lists. Zero is a valid exit status, so only a negative result means an
    // ordinary start.
    if (const int rendered = sandbox::render_pdf_page_if_asked(argc, argv); rendered >= 0)
        return rendered;
    sandbox::restart_with_one_openmp_thread(argv);
    sandbox::SandboxOptions options;
    std::string new_account;
    // Marks the option as not given; 0 can't serve for that, since it is an accepted page count.
    long long max_pages = -1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // An option that takes a value moves `i` past it. Numeric options parse within the condition
    // and advance only on success, so a bad value falls through to the last branch: "--port 70000"
    // is reported as an incomplete --port. When an option is repeated, the last value wins.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        long long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--demo-login") {
            std::printf("%s %s\n", sandbox::DEMO_USERNAME, sandbox::DEMO_PASSWORD);
            return 0;
        } else if (arg == "--state" && has_value) {
            options.state_folder = args[++i];
        } else if (arg == "--host" && has_value) {
            options.host = args[++i];
        } else if (arg == "--port" && has_value && to_number(args[i + 1], 1, 65535, number)) {
            options.port = static_cast<int>(number);
            ++i;
        } else if (arg == "--ocr-workers" && has_value && to_number(args[i + 1], 1, 64, number)) {
            options.ocr_workers = static_cast<int>(number);
            ++i;
        } else if (arg == "--tessdata" && has_value) {
            options.tessdata = args[++i];
        } else if (arg == "--languages" && has_value) {
            options.languages = args[++i];
        } else if (arg == "--pandoc" && has_value) {
            options.pandoc = args[++i];
        } else if (arg == "--max-upload-mib" && has_value &&
                   to_number(args[i + 1], 1, 1024, number)) {
            // MiB to bytes: 64 becomes 67,108,864. The cast comes first, so the shift is done in
            // the type of the result.
            options.max_upload_bytes = static_cast<std::size_t>(number) << 20;
            ++i;
        } else if (arg == "--add-account" && has_value) {
            new_account = args[++i];
        } else if (arg == "--max-pages" && has_value &&
                   to_number(args[i + 1], 0, 1'000'000'000, number)) {
            max_pages = number;
            ++i;
        } else {
            std::fputs(USAGE, stderr);
            return fail("unknown or incomplete option: " + arg);
        }
    }
    if (options.state_folder.empty())
        options.state_folder = sandbox::default_state_folder();
    // Adding an account ends the program here, before any signal setup or service start. Without
    // --add-account, a --max-pages value has no effect.
    if (!new_account.empty())
        return max_pages < 0 ? fail("--add-account needs --max-pages N")
                             : add_account(options.state_folder, new_account, max_pages);

    // Every thread started from here on leaves these signals to the sigwait below; a client
    // that hangs up mid-reply must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // The mask is inherited by threads created later, so it has to be set before the service
    // exists. A blocked signal stays pending: Ctrl+C during startup isn't lost but ends the
    // sigwait as soon as that is reached.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (const sandbox::Status made = sandbox::make_private_folder(options.state_folder); !made.ok())
        return fail(made.error());
    // Declared before `created` and so destroyed after it: the folder stays locked until the
    // service object is gone.
    auto lock = sandbox::StateLock::acquire(options.state_folder);
    if (!lock.ok())
        return fail(lock.error());
    // Copied because `options` is moved into the service below, while these two are still needed
    // for the messages.
    const std::string state = options.state_folder;
    const std::string host = options.host;
    auto created = sandbox::Sandbox::create(std::move(options));
    if (!created.ok())
        return fail(created.error());
    sandbox::Sandbox& service = *created.value();
    service.start();

    std::printf("snip_sandbox: listening on %s (state: %s)\n", service.base_url().c_str(),
                state.c_str());
    std::printf("snip_sandbox: development builds of snip_app trust %s\n",
                service.tls().ca_cert.c_str());
    if (service.made_demo_account())
        std::printf("snip_sandbox: made the demo account: user %s, password %s\n",
                    sandbox::DEMO_USERNAME, sandbox::DEMO_PASSWORD);
    if (!is_loopback(host))
        std::printf(
            "snip_sandbox: warning: %s can be reached from other machines, and the demo "
            "account's password is no secret\n",
            host.c_str());
    // Standard output is fully buffered when it goes to a pipe or file; without the flush, a
    // script waiting for these lines would see nothing while main sleeps in sigwait.
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    std::printf("snip_sandbox: stopping\n");
    std::fflush(stdout);
    // Stopping abandons the running recognitions and ends the idle connections at once; a
    // request that a client keeps sending, or a PDF page still being drawn, is not waited for
    // longer than STOP_LIMIT. Every state file is written to a new file and renamed into place,
    // so ending in the middle leaves each one whole, as it was before or after.
    std::thread([] {
        // The countdown starts before stop() is called, since stop() may block. If main returns
        // sooner, the process ends and takes this detached thread with it; otherwise the thread
        // ends the process itself. The countdown also covers the destructors that run after stop()
        // returns.
        std::this_thread::sleep_for(STOP_LIMIT);
        std::fputs("snip_sandbox: stopped with requests still open\n", stderr);
        // _exit skips the flushing of stdio buffers as well as destructors and exit handlers, so
        // pending output has to be written here. Skipping the destructors is what lets the process
        // end while other threads are still busy.
        std::fflush(nullptr);
        _exit(0);
    }).detach();
    service.stop();
    return 0;
}
