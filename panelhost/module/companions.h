// The companion modules of a run: those loaded with --with, and those a gauge module imports from
// (modeplate's decelunit). A scenario writes data (poke, a timeline's export columns) into these
// alone, as the companion itself would set it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "module/loader.h"

struct placed_gauge;

// A module loaded with --with.
void add_companion(HMODULE module);
// The companions of the gauges loaded now: the --with modules, then the modules the gauges import
// from; never a gauge module, panelhost itself or a module of the system's folders.
std::vector<HMODULE> companion_modules();
// Their file names for a message, "decelunit.GAU, exports.GAU", or "none here".
std::string companion_names(const std::vector<HMODULE> &companions);
// The modules a gauge module imports from, as its file's import table names them.
const std::vector<import> &gauge_imports(const placed_gauge &g);
