// The key events the gauges send, as the window logs and lists them.
#pragma once
#include <vector>

#include "lang/scenario_steps.h"

namespace live {

extern std::vector<key_event> recent_events;  // most recent last
// Logs the events sent since the last look and keeps the latest 64 for the status line.
void take_events();

}  // namespace live
