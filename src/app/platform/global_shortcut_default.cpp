/*
 * Answers each grab with Unavailable and drops the callback, so no combination is held and release
 * has nothing to undo.
 */
#include "app/platform/global_shortcut.h"

namespace snip::app {

struct GlobalShortcut::Native {};

GlobalShortcut::GlobalShortcut(std::function<void()>) : native_(new Native) {}
GlobalShortcut::~GlobalShortcut() = default;

void GlobalShortcut::release() {}

GrabOutcome GlobalShortcut::grab(const QKeySequence&) {
    return GrabOutcome::Unavailable;
}

}  // namespace snip::app
