// The parts of the Linux autostart entry that do not depend on the running process.
#pragma once

#include <string>

namespace snip::app {

// `program` with --background as a desktop entry's Exec value: the bare name when `program` is
// the snip_app that PATH finds (`found_on_path`, empty when none), so that the entry survives an
// update of the package; else its absolute path, quoted and escaped as desktop entries want.
std::string autostart_exec(const std::string& program, const std::string& found_on_path);

// The whole entry starting `exec`.
std::string autostart_entry_text(const std::string& exec);

// ${XDG_CONFIG_HOME:-~/.config}/autostart/<the package's desktop entry id>.desktop
std::string autostart_entry_path();

}  // namespace snip::app
