// A whole panel: a panel.cfg's windows and the gauges it places, in one host. The modules are
// looked for beside panel.cfg, then in each --gauges folder; so are the companion modules they
// import from.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/panel_lint.h"

struct placed_gauge;

struct panel_options {
    std::string cfg;                      // the panel.cfg
    std::vector<std::string> gauge_dirs;  // --gauges, in order
};

// `panelhost lint PANEL.CFG`: prints each finding, one line with its line number; 0 clean, 1
// warnings only, 2 errors.
int lint_panel_file(const panel_options &options);

// The files a panel is made of, as found where it looks for them (show copies and watches them):
// panel.cfg, each window's background, each module it places and each module those import from
// that the panel's folders hold (a companion). Files it names but cannot find are left out.
struct panel_file {
    enum kind_of { cfg, background, module, companion } kind;
    std::string name;  // as the panel names it: the cfg's and a module's file name, a background's file=
    std::string path;  // where it was found
};

// Why panelhost refuses the panel: the line that says it cannot read panel.cfg, or the first error
// the lint finds (`panelhost: PANEL.CFG:LINE: error: ...`); "" when it takes it, and then the
// files it is made of in `made_of`, from the files as the lint read them. `panel` and `show` refuse
// a panel with this line, and `lint` lists the same finding.
std::string panel_refusal(const panel_options &options, std::vector<panel_file> &made_of);

// A gauge that runs already, which a panel coming up again places in place of loading its module
// (show keeps a gauge whose module did not change, with its state): given the module file the
// panel places, the gauge, or null to load the file.
using running_gauge = std::function<std::unique_ptr<placed_gauge>(const std::string &module)>;

// Reads and lints the panel (refusing it with panel_refusal's line), loads every
// module it places in panel order, each file once, places the gauges on their windows and starts
// them. The picture steps then show window 0 (the lowest number), until `window N`.
void load_panel(const panel_options &options, const running_gauge &take_running = nullptr);

// `panelhost panel PANEL.CFG` without a scenario: loads the panel, updates every gauge once and
// writes each window's picture as windowNN.png (its [WindowNN]) into `out`, or beside panel.cfg,
// by the rules a png step keeps; prints each file's name. Returns the exit code.
int write_panel_pictures(const panel_options &options, const std::string &out, bool force);

// The gauge placed at (x, y) on a window of `pixels_per_unit`, `width` units wide, as a panel
// places it: its background's pixels scaled to span the width (`shape` where it has none loaded).
void place_gauge(placed_gauge &g, int x, int y, int width, double pixels_per_unit, panel::pixel_size shape);

// The panel loaded last, as its load read it: what a module named gaugeNN=FILE told of itself (as
// the lint has it), and the lint of a text in place of its panel.cfg, over the same files and the
// gauges' click areas as they run. The live window's design mode holds what it places to it.
std::optional<panel::module_facts> loaded_module(const std::string &file);
std::vector<panel::finding> lint_loaded_panel(std::string_view text);
