// Scenario files: one step a line, run against a loaded gauge module.
#pragma once
#include <functional>
#include <string>

#include "lang/scenario_steps.h"

struct picture;

// Checks --out's folder (`pictures`, or "" for the scenario's folder) and reads the scenario file
// whole, every line parsed, the order of its steps checked and its pictures' names held to that
// folder, before anything is loaded: the first fault stops the run with one line. `force`: a
// picture may replace a file that is no PNG.
void read_scenario_file(const std::string &file, const std::string &pictures = "", bool force = false);
// Pictures written without a scenario (a panel's windows), by the rules of a png step: into
// `folder` (which must exist) or below it, replacing only a picture unless `force`; a refusal
// names `name` and the line given.
void set_picture_folder(const std::string &name, const std::string &folder, bool force);
void check_picture_file(const std::string &picture_name, int line);
std::string write_picture_file(const std::string &picture_name, int line, const picture &p);  // the path written
// Loads the module, runs the scenario read; returns the exit code (0: every expectation held).
// Quiet: no transcript, only what print steps print, a failure's line and the summary.
int run_scenario(const std::string &module, bool quiet = false);
// The same on gauges that `start` loads and starts (a panel's).
int run_scenario_on(const std::function<void()> &start, bool quiet = false);
// Where the scenario read leaves the order of the routines and the button: what a live run after
// it (show) starts from.
step_order scenario_end_order();
// Runs one step against the module already started; `name` and `line` say where in messages.
// The caller keeps the order the steps need (a press before repeat and release).
void run_step_line(const std::string &name, int line, const std::string &text);
