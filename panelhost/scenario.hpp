// Scenario files: one step a line, run against a loaded gauge module.
#pragma once
#include <string>

// Loads the module, runs the scenario; returns the exit code (0: every expectation held).
// Pictures with a relative path go to `pictures`, or with "" to the scenario's folder.
int runScenario(const std::string& module, const std::string& file, const std::string& pictures = "");
// Runs one step against the module already started; `name` and `line` say where in messages.
// The caller keeps the order the steps need (a press before repeat and release).
void runStepLine(const std::string& name, int line, const std::string& text);
