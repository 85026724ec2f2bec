// Reloading the watched files that a build rewrites, each checked in a process of its own first
// (check.h); a file refused leaves the last good one running, and its refusal stands until the
// file loads or is put back as it runs.
#pragma once
#include <string>

#include "show/gauges.h"

namespace live {

// Looks at the watched files four times a second, and at the check running, if any.
void look_at_files(double now);
// The file whose refusal the window shows: the latest that still stands, or null.
const watched_file *standing();
// What the window shows of the reloads when no refusal stands.
const std::string &reload_text();
// Whether a panel's file changed on disk is held back from reloading while design mode has gauges
// moved and not written.
bool panel_change_held();

}  // namespace live
