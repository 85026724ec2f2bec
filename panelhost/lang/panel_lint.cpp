/*
 * Checks a parsed panel.cfg against the files it names and returns every finding, the reader's own
 * included. linter::run first collects every placed file name in lower case, then walks each
 * window. For each window it takes the background's size through panel_environment and works out
 * the window's size in units. It then checks each gauge line against its module, which is looked
 * up once per lower-case name and cached; it also checks the module's imports, its click areas and
 * the window's bounds, and finally compares the gauge boxes pairwise for overlaps. lint_panel
 * catches whatever the run throws and sorts the findings by line.
 */
#include "lang/panel_lint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "base/limits.h"
#include "base/text.h"

namespace panel {
namespace {

using text::escaped;
using text::lower;
using text::quote;

// For example, numbered("gauge", 3) gives gauge03; numbers of three digits or more are written in
// full.
std::string numbered(const char *word, long long n) {
    char out[40];
    std::snprintf(out, sizeof out, "%s%02lld", word, n);
    return out;
}

// A file name as a finding shows it: a gauge line's FILE holds no control bytes, so only its length matters.
std::string shown(const std::string &file) { return file.size() > 48 ? file.substr(0, 48) + "..." : file; }

// The number is printed with one decimal, and a trailing .0 is dropped: 12.0 shows as 12, and
// 12.34 shows as 12.3.
std::string decimal(double v) {
    char out[48];
    std::snprintf(out, sizeof out, "%.1f", v);
    std::string s = out;
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

// Each part is escaped, and parts are separated by a comma and a space; an empty list gives an
// empty string.
std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : ", ") + escaped(p);
    return out;
}

// A gauge as placed, in its window's units.  Its height is width * shape_height / shape_width, a
// fraction, so every comparison that involves it is made exactly, multiplied out.
struct gauge_box {
    // This points into the panel_cfg being linted, so the box must not outlive it.
    const gauge_placement *placement;
    std::string label;  // gauge03 (altiscope)
    // These are long long so that products of a coordinate and a bitmap side fit without overflow.
    long long x, y, width, shape_width, shape_height;

    // Used only to show the bottom edge in a message; the comparisons use the exact integer forms
    // below.
    double height() const { return double(width) * double(shape_height) / double(shape_width); }
    // v < y + height
    bool above_bottom(long long v) const { return v * shape_width < y * shape_width + width * shape_height; }
    // y + height <= v
    bool bottom_within(long long v) const { return y * shape_width + width * shape_height <= v * shape_width; }
};

// The intervals are half-open, so boxes that only touch do not overlap: a box at x 0 of width 10
// and one at x 10 share no column.
bool overlap(const gauge_box &a, const gauge_box &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && b.above_bottom(a.y) && a.above_bottom(b.y);
}

class linter {
public:
    linter(const panel_cfg &panel, panel_environment &environment) : panel_(panel), environment_(environment) {}

    std::vector<finding> out;

    void run() {
        // The reader's findings go first, so the single list that is sorted later holds both
        // kinds.
        out = panel_.findings;
        for (const window_section &w : panel_.windows)
            for (const gauge_placement &g : w.gauges) files_placed_.insert(lower(g.file));
        for (const window_section &w : panel_.windows) window(w);
    }

private:
    const panel_cfg &panel_;
    panel_environment &environment_;
    std::map<std::string, module_lookup> modules_;  // by file name in lower case: Windows' names ignore case
    // Holds the first gauge line that places each lower-case file name, so that a repeat can point
    // back to it.
    std::map<std::string, const gauge_placement *> first_placement_;
    // Holds every file name placed anywhere in the panel, in lower case, for copy_name to avoid.
    std::set<std::string> files_placed_;

    void add(int line, severity level, std::string message) { out.push_back({ line, level, std::move(message) }); }

    const module_lookup &module(const std::string &file) {
        const std::string key = lower(file);
        auto it = modules_.find(key);
        // Each module is looked up once however many lines name it. The reference returned stays
        // valid as more entries are added, since std::map does not move its elements.
        if (it == modules_.end()) it = modules_.emplace(key, environment_.module(file)).first;
        return it->second;
    }

    // The name of a copy for a second placement: FILE2, FILE3, ... that the panel does not place yet.
    std::string copy_name(const std::string &file) {
        // For example, with ALT and ALT2 already placed, a second ALT is told to use ALT3. The
        // loop ends because the set of placed names is finite.
        for (int n = 2;; ++n) {
            std::string name = file + std::to_string(n);
            if (!files_placed_.count(lower(name))) return name;
        }
    }

    // Gives the extension of the file actually found, so the copy advice names the real file: a
    // path gauges/alt.GAU gives .GAU. Without facts, or when the last dot lies in a folder name,
    // .gau is assumed; the result is escaped and cut to 8 characters.
    static std::string extension(const module_lookup &m) {
        if (!m.facts) return ".gau";
        const std::string &path = m.facts->path;
        const std::size_t dot = path.rfind('.'), slash = path.find_last_of("/\\");
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".gau";
        return escaped(path.substr(dot), 8);
    }

    void window(const window_section &w) {
        // For example, window 2 is named [Window02].
        const std::string name = "[" + numbered("Window", w.number) + "]";
        std::optional<pixel_size> background;
        if (w.file) {
            const background_lookup b = environment_.background(w.file->value);
            // A background is used only when both sides are positive and at most max_coordinate,
            // which keeps the later cross products within 64 bits.
            if (b.size && b.size->width > 0 && b.size->height > 0 && b.size->width <= max_coordinate &&
                b.size->height <= max_coordinate) {
                background = b.size;
            } else {
                // The reason given is the size when one was read but refused, and otherwise the
                // lookup's problem text; an empty reason adds nothing to the message.
                const std::string why = b.size ? "it is " + std::to_string(b.size->width) + " x " +
                                                     std::to_string(b.size->height) + " pixels"
                                               : escaped(b.problem);
                add(w.file->line, severity::error,
                    "the background " + quote(w.file->value) + " cannot be read" +
                        (b.path.empty() ? "" : " (" + escaped(b.path) + ")") + (why.empty() ? "" : ": " + why));
            }
        }
        if (background) {
            // A non-empty text from limits::beyond is the reason the bitmap is too large, and it
            // becomes an error on the file line.
            const std::string why =
                limits::beyond(background->width, background->height, limits::window_side, "window panelhost draws");
            if (!why.empty())
                add(w.file->line, severity::error,
                    name + ": the background " + quote(w.file->value) + " is " + why + ": use a smaller bitmap");
        }
        std::optional<window_size> units;
        // A height of 0 marks the width-only form of size_mm. Without a usable background that
        // height is unknown, so the window has no units, and neither the bounds checks nor the
        // drawing checks run.
        if (w.size_mm && w.size_mm->value.height == 0) {
            // The width alone: the height follows the background's proportions.
            if (background)
                units = window_size{ w.size_mm->value.width, height_for(w.size_mm->value.width, *background) };
        } else if (w.size_mm) {
            units = w.size_mm->value;
            if (background) {
                // The shapes are compared by cross multiplication, bitmap width over height
                // against size width over height. For example, 800 x 600 pixels with size_mm
                // 400,300 gives 240,000 both ways and no warning; a gap above 1% warns.
                const long long across = (long long)background->width * units->height,
                                down = (long long)background->height * units->width;
                if (std::max(across, down) * 100 > std::min(across, down) * 101)
                    add(w.size_mm->line, severity::warning,
                        name + ": the background is " + std::to_string(background->width) + " x " +
                            std::to_string(background->height) + " pixels, not of the shape of size_mm " +
                            std::to_string(units->width) + "," + std::to_string(units->height) +
                            ": it is stretched more one way than the other");
            }
        } else if (background) {
            // Without size_mm, the window's units are its background's pixels.
            units = window_size{ background->width, background->height };
        }

        std::vector<gauge_box> boxes;
        for (const gauge_placement &g : w.gauges)
            if (std::optional<gauge_box> box = gauge(g, units, background)) boxes.push_back(std::move(*box));

        // The pairwise check grows with the square of the count: 4096 boxes mean about 8.4 million
        // comparisons at most.
        constexpr std::size_t most_compared = 4096;
        if (boxes.size() > most_compared) {
            add(w.line, severity::warning,
                name + " places " + std::to_string(boxes.size()) + " gauges; only the first " +
                    std::to_string(most_compared) + " are checked for overlaps");
            boxes.resize(most_compared);
        }
        // Each gauge is compared only with the gauges before it, so an overlap is reported once,
        // on the later line.
        for (std::size_t j = 1; j < boxes.size(); ++j)
            for (std::size_t i = 0; i < j; ++i)
                if (overlap(boxes[i], boxes[j])) {
                    add(boxes[j].placement->line, severity::warning,
                        boxes[j].label + " overlaps " + boxes[i].label + " at line " +
                            std::to_string(boxes[i].placement->line));
                    break;  // one finding a gauge is enough to show where to look
                }
    }

    // The modules a gauge imports from: the loader refuses it without them. A companion of the
    // simulator's own, found only among the bench's stand-ins, is noted: the panel is sound, and the
    // picture shows the stand-in's data.
    void companions(const gauge_placement &g, const std::string &label, const module_facts &facts) {
        for (const std::string &name : facts.imports) {
            const companion_lookup c = environment_.companion(facts, name);
            if (!c.found)
                add(g.line, severity::error,
                    label + ": it imports from " + escaped(name) + ", which is nowhere panelhost looks (" +
                        joined(c.looked_in) + "), so the module cannot be loaded: put " + escaped(name) +
                        " beside it or in a --gauges folder");
            else if (!c.problem.empty())
                add(g.line, severity::error,
                    label + ": it imports from " + escaped(name) + ", and " + escaped(c.path) +
                        " is no module the loader takes: " + escaped(c.problem));
            else if (c.stand_in)
                add(g.line, severity::note,
                    label + ": it imports from " + escaped(name) + ", found only among the bench's stand-ins (" +
                        escaped(c.path) + "): the bench draws it with the stand-in's values; in the simulator the " +
                        escaped(name) + " installed with its gauges serves");
        }
    }

    // A click area drawn smaller than a fingertip of the mouse can aim at: 8 x 8 window pixels.
    void click_areas(const gauge_placement &g, const std::string &label, const module_facts &facts,
                     const drawn_gauge &drawn, long long width) {
        // 8 pixels is the least side counted as hittable; scale turns a click area's bitmap pixels
        // into window pixels.
        constexpr int least = 8;
        int smallest = 0;
        for (const pixel_size &a : facts.click_areas)
            if (a.width > 0 && a.height > 0) {
                const int side = std::min(a.width, a.height);
                if (smallest == 0 || side < smallest) smallest = side;
            }
        // Nothing is reported when there is no click area with positive sides, or when the
        // smallest side is already drawn at 8 pixels or more.
        if (smallest == 0 || smallest * drawn.scale >= least) return;
        std::string sizes;
        // The first area that has the smallest side is the one shown, in window pixels.
        for (const pixel_size &a : facts.click_areas)
            if (a.width > 0 && a.height > 0 && std::min(a.width, a.height) == smallest) {
                sizes = decimal(a.width * drawn.scale) + " x " + decimal(a.height * drawn.scale);
                break;
            }
        // The width at which the smallest side is drawn 8 pixels: scale grows with the width.
        const long long needed = (long long)std::ceil(least * width / (smallest * drawn.scale) - 1e-9);
        // The suggested width scales the current width by 8 over the drawn smallest side, rounded
        // up; the 1e-9 keeps an exact quotient from rising by one. For example, width 50 with a
        // smallest side of 10 drawn at scale 0.5 (5 pixels) asks for 80.
        add(g.line, severity::warning,
            label + ": a click area of it is drawn " + sizes + " window pixels, under " + std::to_string(least) +
                " x " + std::to_string(least) + ", too small to hit: give it a width of at least " +
                std::to_string(needed));
    }

    std::optional<gauge_box> gauge(const gauge_placement &g, const std::optional<window_size> &units,
                                   const std::optional<pixel_size> &background) {
        const std::string key = numbered("gauge", g.number);
        const std::string label = key + " (" + shown(g.file) + ")";
        const module_lookup &m = module(g.file);

        // emplace fails on a repeated lower-case name, and first then points at the earlier
        // placement. The repeated line is still checked in full below.
        const auto [first, fresh] = first_placement_.emplace(lower(g.file), &g);
        if (!fresh) {
            const std::string copy = copy_name(g.file);
            add(g.line, severity::error,
                key + " places " + shown(g.file) + " again (first by " + numbered("gauge", first->second->number) +
                    " at line " + std::to_string(first->second->line) +
                    "): Windows attaches a module file once per process, so the two would share one module and "
                    "its state, and the 1998 documentation leaves open what the panel system does then; to place "
                    "it twice, copy " +
                    shown(g.file) + extension(m) + " to " + shown(copy) + extension(m) + " and place the copy as " +
                    shown(copy));
        }

        // Without facts, no box can be formed. A non-empty problem tells a file that is there but
        // is no gauge module apart from one that was not found at all.
        if (!m.facts) {
            if (!m.problem.empty()) {
                add(g.line, severity::error, label + ": the module is no gauge module: " + escaped(m.problem));
            } else {
                // A name ending in .gau gets a hint, since a gauge line leaves the extension out.
                const bool has_extension = lower(g.file).ends_with(".gau");
                add(g.line, severity::error,
                    label + ": the module cannot be found: looked for " +
                        (m.looked_in.empty() ? std::string("it nowhere") : joined(m.looked_in)) +
                        (has_extension ? " (a gauge line names the module without .gau)" : ""));
            }
            return std::nullopt;
        }
        const module_facts &facts = *m.facts;
        // The gauge name is compared with case, so a name that differs only in case is still an
        // error, with a note saying so.
        if (g.gauge_name && *g.gauge_name != facts.gauge_name) {
            add(g.line, severity::error,
                label + ": the module carries the gauge " + quote(facts.gauge_name) + ", not " + quote(*g.gauge_name) +
                    (text::same_letters(*g.gauge_name, facts.gauge_name) ? " (they differ in case only)" : ""));
        }

        long long width = 0;
        if (g.width) {
            width = *g.width;
        } else if (facts.default_width > 0 && facts.default_width <= max_coordinate) {
            width = facts.default_width;
        } else {
            add(g.line, severity::error,
                label + ": the module's gauge header gives no default width (" + std::to_string(facts.default_width) +
                    "), so the line must give one");
            return std::nullopt;
        }
        const pixel_size shape = facts.background;
        // Without a positive shape the gauge's height cannot be formed, so the gauge is left out
        // of the bounds and overlap checks.
        if (shape.width <= 0 || shape.height <= 0) {
            add(g.line, severity::warning,
                label + ": the module's background bitmap is " + std::to_string(shape.width) + " x " +
                    std::to_string(shape.height) +
                    " pixels, so the gauge's height is unknown: it is not "
                    "checked against its window or the other gauges");
            return std::nullopt;
        }
        // Within this bound every product the placement arithmetic forms stays far inside 64 bits.
        if (const std::string why =
                limits::beyond(shape.width, shape.height, limits::gauge_side, "gauge panelhost draws");
            !why.empty()) {
            add(g.line, severity::error, label + ": the module's background bitmap is " + why);
            return std::nullopt;
        }
        // Imports are checked only after the module's facts, width and shape have passed.
        companions(g, label, facts);
        if (background && units) {
            // Pixels per unit is the background's pixels over the window's units across: a
            // 1024-pixel background over 512 units gives 2.0.
            const drawn_gauge drawn = drawn_size(width, double(background->width) / units->width, shape);
            if (const std::string why = limits::beyond(int64_t(drawn.width), int64_t(drawn.height), limits::gauge_side,
                                                       "gauge panelhost draws");
                !why.empty())
                add(g.line, severity::error, label + " is drawn " + why + ": give it a smaller width");
            click_areas(g, label, facts, drawn, width);
        }
        gauge_box box{ &g, label, g.x, g.y, width, shape.width, shape.height };
        // Each bound is exact: bottom_within compares y * shape_width + width * shape_height with
        // the window height times shape_width, so a fractional bottom is never rounded in or out.
        if (units && (box.x < 0 || box.y < 0 || box.x + box.width > units->width || !box.bottom_within(units->height)))
            add(g.line, severity::warning,
                label + " reaches outside its window: it covers x " + std::to_string(box.x) + " to " +
                    std::to_string(box.x + box.width) + " and y " + std::to_string(box.y) + " to " +
                    decimal(double(box.y) + box.height()) + ", the window x 0 to " + std::to_string(units->width) +
                    " and y 0 to " + std::to_string(units->height));
        return box;
    }
};

}  // namespace

// For example, width 100 on a 640 x 480 bitmap gives twice = 150 and a height of 75. Width 1 on a
// 3 x 2 bitmap gives twice = 1, so 0.67 rounds to 1.
int height_for(int width, pixel_size background) {
    // width * height / width of the bitmap, to the nearest whole unit, halves up; within 64 bits,
    // as each factor is at most max_coordinate.
    const long long twice = 2LL * width * background.height / background.width;
    return int((twice + 1) / 2);
}

drawn_gauge drawn_size(long long width, double pixels_per_unit, pixel_size shape) {
    // scale is window pixels per bitmap pixel: 100 units at 2 pixels a unit on a 50-pixel-wide
    // bitmap gives 4.0, so a 50 x 30 bitmap is drawn 200 x 120.
    const double scale = double(width) * pixels_per_unit / shape.width;
    return { scale, std::round(shape.width * scale), std::round(shape.height * scale) };
}

std::vector<finding> lint_panel(const panel_cfg &panel, panel_environment &environment) noexcept {
    linter l(panel, environment);
    try {
        l.run();
    } catch (const std::exception &e) {
        // Adding the finding may itself throw on allocation; it is caught so that nothing escapes
        // this noexcept function, which would end the program.
        try {
            l.out.push_back({ 0, severity::error, "the lint stopped: " + quote(e.what(), 200) });
        } catch (...) {
        }
    } catch (...) {
        try {
            l.out.push_back({ 0, severity::error, "the lint stopped on an unknown failure" });
        } catch (...) {
        }
    }
    try {
        std::stable_sort(l.out.begin(), l.out.end(),
                         [](const finding &a, const finding &b) { return a.line < b.line; });
    } catch (...) {
    }
    return std::move(l.out);
}

}  // namespace panel
