// snip_app: the main window, or with --qt-snip the screen-snip overlay.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/platform/dpi_awareness.h"
#include "app/run_mode.h"
#include "base/build_config.h"
#include "base/debug_log.h"
#include "service/session.h"
#include "snip/snip_mode.h"

namespace {

// Ends the process without running static destructors, which daemon workers may still race.
[[noreturn]] void end_process(int code) {
    snip::flush_diagnostics();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool snip_mode = snip::app::is_snip_mode(arguments);
    // Answered before anything starts: no log file, no session, no display needed.
    if (!snip_mode) {
        if (const std::optional<std::string> answer = snip::app::terminal_answer(arguments)) {
            std::fputs(answer->c_str(), stdout);
            return 0;
        }
    }
    snip::init_diagnostics(snip::config::DEBUG_MODE);
    snip::app::declare_dpi_aware();

    if (snip_mode) {
        // The overlay's result is its exit code: 0 whether or not a picture came, or the cancel.
        // It talks to no service: it holds no session, and none of the session's sockets.
        end_process(snip::overlay::run_snip_mode(argc, argv));
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread starts
    snip::service::SessionOptions options;
    options.extra_ca_file = snip::config::EXTRA_CA_FILE;
    options.trace = snip::config::DEBUG_MODE;
    snip::service::create_session(snip::config::BASE_URL, options);

    // Main mode only (the overlay needs no picture library); it starts it after the first frame.
    end_process(snip::app::run_main_mode(argc, argv));
}
