// `panelhost show`: a gauge, or a panel's window, in a real window that runs it live: updated and
// drawn at a steady rate, clicked with the real mouse, its simulator variables changed with keys,
// and reloaded when its files are rebuilt on disk.
#pragma once
#include "show/options.h"

// Runs the window until it is closed; returns the exit code.
int show_window(const show_options &options);
