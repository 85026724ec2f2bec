// What every part of the live window shares: the options it runs with, its log and its clock.
#pragma once
#include <string>

#include "show/options.h"

namespace live {

extern show_options options;
extern bool panel_mode;  // a panel's window, not a single gauge's

// The log on standard output: each key event, each reload and its outcome, as they happen.
void note(const std::string &line);
double seconds_now();

}  // namespace live
