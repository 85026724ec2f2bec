// Scenario files: one step a line, run against a loaded gauge module.
#pragma once
#include <string>

// Loads the module, runs the scenario; returns the exit code (0: every expectation held).
// Pictures with a relative path go to `pictures`, or with "" to the scenario's folder.
int runScenario(const std::string& module, const std::string& file, const std::string& pictures = "");
// The same for a scenario held in memory; `name` stands for the file in messages.
int runScenarioText(const std::string& module, const std::string& name, const std::string& text);
