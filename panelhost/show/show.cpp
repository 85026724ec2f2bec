/*
 * Runs the whole live window. A lowered ".cfg" ending on the file given picks panel mode, which
 * some checks and the gauges loaded depend on. The scenario file is read and the copies folder
 * made before any gauge starts. After that the window opens, runs until closed, and everything
 * loaded is taken down again. The run ends with one log line of frame statistics.
 */
#include "show/show.h"

#include "base/common.h"
#include "base/text.h"
#include "module/host.h"
#include "run/scenario.h"
#include "show/check.h"
#include "show/copies.h"
#include "show/design.h"
#include "show/events.h"
#include "show/gauges.h"
#include "show/loop.h"
#include "show/session.h"
#include "show/window.h"

namespace live {
namespace {

using panel::text::lower;

// Unloads the gauges before their companions, and ends the check before its copies folder is
// removed.
void close_down() {
    unload_gauges();
    unload_companions();
    end_check();
    remove_copies_folder();
}

// The gauges loaded and started, or left where the scenario given leaves them.
void start_gauges() {
    const auto start = [] { panel_mode ? load_first_panel() : load_first_module(); };
    // With no scenario the gauges just start; otherwise starting them is handed to the scenario
    // run.
    if (options.scenario.empty()) return start();
    run_scenario_on(start, true);
    const step_order end = scenario_end_order();
    if (end.killed || end.deinitialised)
        fail(exit_error, format("%s leaves the gauges %s (line %d), but the window runs installed gauges: end it "
                                "with '%s'",
                                options.scenario.c_str(), end.deinitialised ? "deinitialised" : "killed",
                                end.deinitialised ? end.deinitialised : end.killed,
                                end.deinitialised ? "init' and 'install" : "install"));
    release_press();  // the real mouse's button is up
    take_events();
}

}  // namespace
}  // namespace live

int show_window(const show_options &given) {
    using namespace live;
    options = given;
    host.quiet = true;
    const std::string name = lower(file_part(options.file));
    // Needs more than the four characters of the ending. "Main.CFG" lowers to "main.cfg" and is a
    // panel, while ".cfg" alone is not.
    panel_mode = name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0;
    // Only a single gauge's file is checked here; a panel's missing file is left to panel_refusal.
    if (!panel_mode && path_kind(options.file) != path_type::file)  // a panel's: panel_refusal says it
        fail(exit_error,
             "show: " + options.file +
                 (path_kind(options.file) == path_type::none ? ": there is no such file" : ": it is a folder"));
    if (options.design && !panel_mode)
        fail(exit_error,
             "show --design: design mode places the gauges of a panel: give a panel.cfg, not " + options.file);
    if (!options.scenario.empty()) read_scenario_file(options.scenario, options.out, options.force);
    make_copies_folder();
    start_gauges();
    host.recording = false;  // live, nothing examines the calls: the set-up's scenario is over
    open_window();
    if (options.design) toggle_design();
    const double seconds = run_window();
    close_down();
    // A run closed at once with zero seconds reports a rate of 0, not a division by zero.
    note(format("closed: %llu updates in %.1f s, %.1f a second, %.0f skipped while behind", (unsigned long long)frames,
                seconds, seconds > 0 ? double(frames) / seconds : 0.0, skipped));
    return 0;
}
