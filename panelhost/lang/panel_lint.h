// The lint of a panel.cfg: what the reader found in the text, and what only the modules and the
// background bitmaps tell (modules that are missing or placed twice, gauge names, gauges outside
// their window or over each other, numbering gaps).  No Win32 here: the files are asked for through
// panel_environment, which panelhost implements with the system's loader and the tests fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/panel_cfg.h"

namespace panel {

struct pixel_size {
    int width = 0, height = 0;
};

// What a gauge module tells of itself: its gauge header, its background bitmap, the modules it
// imports from, and, once it has run, its click areas.
struct module_facts {
    std::string path;                  // the file found
    std::string gauge_name;            // the name in its gauge header
    int default_width = 0;             // its gauge header's default width, in window units (mm)
    pixel_size background{};           // its background bitmap, which sets the gauge's shape
    std::vector<std::string> imports;  // the modules it imports from, as its import table names them
    // Its mouse rectangles' sizes in its background's pixels: only its install routine names them,
    // so they are known only where the module has run; empty otherwise.
    std::vector<pixel_size> click_areas;
};

// Where a module that a gauge imports from (a companion) is found.
struct companion_lookup {
    bool found = false;
    bool stand_in = false;               // only among the bench's own stand-ins
    std::string path;                    // where, when found in a file
    std::string problem;                 // why that file is no module the loader takes
    std::vector<std::string> looked_in;  // the places looked, in order
};

struct module_lookup {
    std::optional<module_facts> facts;   // empty: no such file, or a file that is no gauge module
    std::vector<std::string> looked_in;  // every place looked, in order
    std::string problem;                 // why the file found is no gauge module (empty: none found)
};

struct background_lookup {
    std::optional<pixel_size> size;  // empty: it cannot be read
    std::string path;                // where it was looked for
    std::string problem;             // why it cannot be read
};

class panel_environment {
public:
    virtual ~panel_environment() = default;
    // The module that gaugeNN=FILE, ... names, FILE without .gau as written.  Asked once per file.
    virtual module_lookup module(const std::string &file) = 0;
    // A window's background bitmap as file= names it.
    virtual background_lookup background(const std::string &file) = 0;
    // A module that the module `importer` imports from, by the name its import table gives.
    virtual companion_lookup companion(const module_facts &importer, const std::string &name) = 0;
};

// A gauge as drawn on its window: its background bitmap (`shape`) scaled so that it spans `width`
// window units of `pixels_per_unit` window pixels each. panelhost draws it so, and the lint holds
// the size against limits::gauge_side.
struct drawn_gauge {
    double scale;          // window pixels a pixel of its background
    double width, height;  // in window pixels, rounded as they are drawn
};
drawn_gauge drawn_size(long long width, double pixels_per_unit, pixel_size shape);

// A window's height in its units when size_mm gives its width alone: width x background height /
// background width, rounded to the nearest whole unit, halves up.
int height_for(int width, pixel_size background);

// Every finding about the panel, the reader's included, by line.  Never throws: an environment
// that throws becomes an error finding.
std::vector<finding> lint_panel(const panel_cfg &panel, panel_environment &environment) noexcept;

}  // namespace panel
