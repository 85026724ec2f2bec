// Scenario files: one step a line, run against a loaded gauge module.
#pragma once
#include <string>

// Loads the module, runs the scenario; returns the exit code (0: every expectation held).
int runScenario(const std::string& module, const std::string& file);
