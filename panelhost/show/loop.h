// The window's main loop: every gauge updated and drawn at the rate given, the messages between.
#pragma once
#include <cstdint>

namespace live {

// Runs until the window is closed or --seconds pass; returns the seconds it ran.
double run_window();
extern uint64_t frames;  // updates made
// Updates the schedule had due while the run was behind, and skipped: with those made, they account
// for the rate on a machine that stalls the window.
extern double skipped;

}  // namespace live
