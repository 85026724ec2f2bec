// Design mode's state without a window: drags in window pixels to whole units, a corner drag that
// changes the width alone, nudges, Tab, undo, and what it hands rewrite_placements.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_environment.h"
#include "lang/panel_cfg.h"
#include "read_file.h"
#include "lang/panel_design.h"
#include "lang/panel_lint.h"
#include "lang/panel_write.h"

namespace {

using panel::arrow;
using panel::placement;

// altiscope 57 units wide by default (302 x 302), pitchnudge 30 wide (32 x 72), wheellamps at its
// default 13 (127 x 71): two window pixels a unit.
const std::string text =
    "[Window Titles]\nwindow00=Main\n[Window00]\nfile=panel.bmp\nsize_mm=320,240\n"
    "gauge00=altiscope, 100, 50\ngauge01=pitchnudge, 10, 20, 30\ngauge02=wheellamps, 200, 150\n";

panel::design_state design(double pixels_per_unit = 2) {
    fake_environment env = fake_environment::from_table(TEST_SOURCE_DIR "/modules.table");
    const panel::panel_cfg p = panel::read_panel_cfg(text);
    std::vector<panel::module_facts> modules;
    for (const panel::gauge_placement &g : p.windows.at(0).gauges) modules.push_back(*env.module(g.file).facts);
    return panel::start_design(p.windows.at(0), pixels_per_unit, modules);
}

TEST(panel_design, starts_as_read) {
    const panel::design_state s = design();
    ASSERT_EQ(s.gauges.size(), 3u);
    EXPECT_EQ(s.gauges[1].now, (placement{ 10, 20, 30 }));
    EXPECT_EQ(s.gauges[2].now, (placement{ 200, 150, std::nullopt }));
    EXPECT_EQ(s.selected, 0u);
    EXPECT_FALSE(panel::changed_since_read(s));
    EXPECT_TRUE(panel::changes(s).empty());
}

struct rounding_case {
    int pixels;
    double pixels_per_unit;
    int units;
};

// To the nearest unit, halves away from zero, the same either way.
TEST(panel_design, pixels_to_units) {
    const rounding_case cases[] = {
        { 0, 2, 0 },   { 1, 2, 1 },     { -1, 2, -1 }, { 2, 2, 1 },   { 3, 2, 2 },
        { -3, 2, -2 }, { 1, 4, 0 },     { 2, 4, 1 },   { -2, 4, -1 }, { 5, 4, 1 },
        { 7, 1.5, 5 }, { -7, 1.5, -5 }, { 3, 0.5, 6 }, { 1, 0.3, 3 }, { 2000000000, 0.001, 2000000 },
    };
    for (const rounding_case &c : cases)
        EXPECT_EQ(panel::units_for(c.pixels, c.pixels_per_unit), c.units)
            << c.pixels << " pixels at " << c.pixels_per_unit;
}

struct drag_case {
    double pixels_per_unit;
    int dx, dy;
    placement to;  // altiscope's, from 100, 50
};

TEST(panel_design, drag_moves_by_whole_units) {
    const drag_case cases[] = {
        { 2, 21, -9, { 111, 45, std::nullopt } },
        { 2, 0, 0, { 100, 50, std::nullopt } },
        { 3, 1, -1, { 100, 50, std::nullopt } },
        { 3, 2, -2, { 101, 49, std::nullopt } },
        { 0.5, 3, 7, { 106, 64, std::nullopt } },
        { 2, -300, -200, { -50, -50, std::nullopt } },
        { 0.001, 2000000000, -2000000000, { 1000000, -1000000, std::nullopt } },
    };
    for (const drag_case &c : cases) {
        panel::design_state s = design(c.pixels_per_unit);
        const placement to = panel::dragged(s, c.dx, c.dy);
        EXPECT_EQ(to, c.to) << c.dx << ", " << c.dy << " at " << c.pixels_per_unit;
        EXPECT_EQ(s.gauges[0].now, (placement{ 100, 50, std::nullopt })) << "a drag under way moves nothing yet";
        const bool moved = to != s.gauges[0].now;
        EXPECT_EQ(panel::place(s, to), moved);
        EXPECT_EQ(s.gauges[0].now, c.to);
        EXPECT_EQ(s.undo.size(), moved ? 1u : 0u) << "one step a move, none for a drag that moved nothing";
    }
}

struct resize_case {
    std::size_t gauge;
    int dx, dy;
    std::optional<int> width;
    double height;
};

// At two pixels a unit: the corner follows the way it moved further, the height in proportion.
TEST(panel_design, corner_changes_the_width_alone) {
    const resize_case cases[] = {
        { 0, 20, 0, 67, 67 },           // square: across
        { 0, 0, 20, 67, 67 },           // square: down
        { 0, 20, 40, 77, 77 },          // further down than across
        { 0, -20, 0, 47, 47 },          // narrower
        { 0, 1, 0, 58, 58 },            // half a unit, up
        { 0, 0, 0, std::nullopt, 57 },  // let go where taken: still no width on the line
        { 0, -200, 0, 1, 1 },           // never under a unit
        { 1, 0, 20, 34, 76.5 },         // 10 units down on 32 x 72: 4.4 across
        { 1, 10, 20, 35, 78.75 },       // 5 across beats 4.4
        { 1, 0, -20, 26, 58.5 },       { 2, 6, 0, 16, 16.0 * 71 / 127 },
    };
    for (const resize_case &c : cases) {
        panel::design_state s = design();
        s.selected = c.gauge;
        const placement was = s.gauges[c.gauge].now, to = panel::resized(s, c.dx, c.dy);
        EXPECT_EQ(to, (placement{ was.x, was.y, c.width })) << "gauge " << c.gauge << " by " << c.dx << ", " << c.dy;
        panel::place(s, to);
        const panel::design_box box = panel::box_of(s.gauges[c.gauge]);
        EXPECT_EQ(box.x, was.x);
        EXPECT_EQ(box.y, was.y);
        EXPECT_DOUBLE_EQ(box.height, c.height) << "gauge " << c.gauge << " by " << c.dx << ", " << c.dy;
    }
}

struct nudge_case {
    arrow key;
    bool shift;
    int x, y;
};

TEST(panel_design, nudges) {
    const nudge_case cases[] = {
        { arrow::left, false, 99, 50 },  { arrow::right, false, 101, 50 }, { arrow::up, false, 100, 49 },
        { arrow::down, false, 100, 51 }, { arrow::left, true, 90, 50 },    { arrow::right, true, 110, 50 },
        { arrow::up, true, 100, 40 },    { arrow::down, true, 100, 60 },
    };
    for (const nudge_case &c : cases) {
        panel::design_state s = design();
        EXPECT_TRUE(panel::nudge(s, c.key, c.shift));
        EXPECT_EQ(s.gauges[0].now, (placement{ c.x, c.y, std::nullopt }))
            << int(c.key) << (c.shift ? " with Shift" : "");
        EXPECT_EQ(s.gauges[1].now, (placement{ 10, 20, 30 }));
    }
}

TEST(panel_design, nudge_stops_at_what_panel_cfg_holds) {
    panel::design_state s = design();
    panel::place(s, { panel::max_coordinate, -panel::max_coordinate, std::nullopt });
    EXPECT_FALSE(panel::nudge(s, arrow::right, true));
    EXPECT_FALSE(panel::nudge(s, arrow::up, false));
    EXPECT_EQ(s.undo.size(), 1u);
}

TEST(panel_design, tab_wraps) {
    panel::design_state s = design();
    std::vector<std::size_t> seen;
    for (int i = 0; i < 4; ++i) {
        panel::select_next(s);
        seen.push_back(s.selected);
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{ 1, 2, 0, 1 }));
    panel::nudge(s, arrow::down, false);
    EXPECT_EQ(s.gauges[1].now, (placement{ 10, 21, 30 }));
}

struct hit_case {
    double x, y;
    std::optional<std::size_t> gauge;
    bool corner;
};

// At two pixels a unit: altiscope at 200..314 x 100..214 (selected), pitchnudge at 20..80 x
// 40..175, wheellamps at 400..426 x 300..314.53 (13 x 71 / 127 units high); a grip of 4 pixels.
TEST(panel_design, hit_test) {
    panel::design_state s = design();
    const hit_case cases[] = {
        { 250, 150, 0, false },
        { 200, 100, 0, false },
        { 199.9, 150, std::nullopt, false },
        { 313.9, 213.9, 0, true },
        { 316, 216, 0, true },
        { 310, 210, 0, true },
        { 319, 214, std::nullopt, false },
        { 314, 150, std::nullopt, false },
        { 30, 50, 1, false },
        { 79.9, 174.9, 1, false },
        { 425.9, 300, 2, false },
        { 426, 300, std::nullopt, false },
        { 410, 314.5, 2, false },
        { 410, 314.6, std::nullopt, false },
    };
    for (const hit_case &c : cases) {
        const panel::design_hit hit = panel::hit_at(s, c.x, c.y, 4);
        EXPECT_EQ(hit.gauge, c.gauge) << c.x << ", " << c.y;
        EXPECT_EQ(hit.corner, c.corner) << c.x << ", " << c.y;
    }
    // Over another gauge, the later one is on top, as drawn; the selected gauge's corner stays
    // on top of any box, and only the selected gauge has one.
    panel::select_next(s);
    panel::place(s, { 150, 60, 30 });  // pitchnudge over altiscope: 300..360 x 120..255
    EXPECT_EQ(panel::hit_at(s, 305, 130, 4).gauge, 1u);
    EXPECT_EQ(panel::hit_at(s, 250, 130, 4).gauge, 0u);
    EXPECT_FALSE(panel::hit_at(s, 314, 214, 4).corner) << "altiscope is not selected";
    panel::select_next(s);
    panel::select_next(s);
    const panel::design_hit corner = panel::hit_at(s, 314, 214, 4);
    EXPECT_EQ(corner.gauge, 0u);
    EXPECT_TRUE(corner.corner) << "the selected gauge's corner, under pitchnudge";
    EXPECT_EQ(panel::hit_at(panel::design_state{}, 0, 0, 4).gauge, std::nullopt);
}

// Each step taken back in turn, the last first, its gauge selected again.
TEST(panel_design, undo_takes_back_one_step_at_a_time) {
    panel::design_state s = design();
    panel::place(s, panel::dragged(s, 20, 20));  // altiscope to 110, 60
    panel::select_next(s);
    panel::select_next(s);
    panel::place(s, panel::resized(s, 10, 0));  // wheellamps to width 18
    panel::select_next(s);
    panel::nudge(s, arrow::left, true);  // altiscope to 100, 60
    const std::vector<std::vector<placement>> expected = {
        { { 110, 60, std::nullopt }, { 10, 20, 30 }, { 200, 150, 18 } },
        { { 110, 60, std::nullopt }, { 10, 20, 30 }, { 200, 150, std::nullopt } },
        { { 100, 50, std::nullopt }, { 10, 20, 30 }, { 200, 150, std::nullopt } },
    };
    const std::size_t selected[] = { 0, 2, 0 };
    for (std::size_t step = 0; step < expected.size(); ++step) {
        ASSERT_TRUE(panel::undo(s)) << "undo " << step + 1;
        std::vector<placement> now;
        for (const panel::design_gauge &g : s.gauges) now.push_back(g.now);
        EXPECT_EQ(now, expected[step]) << "undo " << step + 1;
        EXPECT_EQ(s.selected, selected[step]) << "undo " << step + 1;
    }
    EXPECT_FALSE(panel::undo(s));
    EXPECT_FALSE(panel::changed_since_read(s));
}

// Changed is where the gauges stand against what panel.cfg holds, not whether anything was done.
TEST(panel_design, changed_since_read) {
    panel::design_state s = design();
    panel::nudge(s, arrow::right, false);
    EXPECT_TRUE(panel::changed_since_read(s));
    panel::nudge(s, arrow::left, false);
    EXPECT_FALSE(panel::changed_since_read(s)) << "moved there and back";
    panel::select_next(s);
    panel::place(s, panel::resized(s, 4, 0));
    EXPECT_TRUE(panel::changed_since_read(s));
    panel::written(s);
    EXPECT_FALSE(panel::changed_since_read(s));
    EXPECT_TRUE(panel::changes(s).empty());
    ASSERT_TRUE(panel::undo(s));
    EXPECT_TRUE(panel::changed_since_read(s)) << "undone past what was written";
}

// What the state hands the writer, written and read back, places the gauges where they stand.
TEST(panel_design, written_reads_back_as_placed) {
    panel::design_state s = design();
    panel::place(s, panel::dragged(s, -41, 13));
    panel::select_next(s);
    panel::place(s, panel::resized(s, 0, 9));
    panel::select_next(s);
    panel::nudge(s, arrow::up, true);
    panel::place(s, panel::resized(s, -7, 0));
    std::string out;
    ASSERT_EQ(panel::rewrite_placements(text, panel::changes(s), out), "");
    const panel::panel_cfg back = panel::read_panel_cfg(out);
    ASSERT_EQ(back.windows.at(0).gauges.size(), s.gauges.size());
    for (std::size_t i = 0; i < s.gauges.size(); ++i) {
        const panel::gauge_placement &g = back.windows[0].gauges[i];
        EXPECT_EQ((placement{ g.x, g.y, g.width }), s.gauges[i].now) << "gauge " << i;
    }
    EXPECT_EQ(out,
              "[Window Titles]\nwindow00=Main\n[Window00]\nfile=panel.bmp\nsize_mm=320,240\n"
              "gauge00=altiscope, 79, 57\ngauge01=pitchnudge, 10, 20, 32\ngauge02=wheellamps, 200, 140, 9\n");
}

}  // namespace

namespace {

// `from` once in `text`, replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::runtime_error("the example panel no longer holds " + from + " once");
    return text.replace(at, from.size(), to);
}

// The example panel (its background 640 x 320 pixels over 320 x 160 units), every gauge moved or
// sized in design mode and written back: its comments and other lines as they were, the gauges
// where they were put, and the lint as clean as before.
TEST(panel_design, example_panel_written_back) {
    const std::string text = read_file(EXAMPLE_PANEL_DIR "/panel.cfg");
    const panel::panel_cfg read = panel::read_panel_cfg(text);
    fake_environment env = fake_environment::from_table(TEST_SOURCE_DIR "/modules.table");
    env.backgrounds["panel.bmp"] = { 640, 320 };
    ASSERT_EQ(panel::lint_panel(read, env).size(), 0u);
    std::vector<panel::module_facts> modules;
    for (const panel::gauge_placement &g : read.windows.at(0).gauges) modules.push_back(*env.module(g.file).facts);
    panel::design_state s = panel::start_design(read.windows.at(0), 2, modules);
    panel::place(s, panel::dragged(s, 5, -3));  // pitchnudge
    panel::select_next(s);
    panel::place(s, panel::resized(s, -20, 0));  // altiscope
    panel::select_next(s);
    panel::nudge(s, arrow::left, true);  // wheellamps
    panel::select_next(s);
    panel::place(s, panel::resized(s, 0, 2));  // modeplate: a unit down is 9.6 across
    std::string out;
    ASSERT_EQ(panel::rewrite_placements(text, panel::changes(s), out), "");
    std::string expected = replaced(text, "gauge00=pitchnudge, 20, 35\n", "gauge00=pitchnudge, 23, 33\n");
    expected = replaced(expected, "gauge01=altiscope, 80, 25, 110\n", "gauge01=altiscope, 80, 25, 100\n");
    expected = replaced(expected, "gauge02=wheellamps, 215, 30, 64\n", "gauge02=wheellamps, 205, 30, 64\n");
    expected = replaced(expected, "gauge03=modeplate, 207, 95\n", "gauge03=modeplate, 207, 95, 90\n");
    EXPECT_EQ(out, expected);
    fake_environment env_after = fake_environment::from_table(TEST_SOURCE_DIR "/modules.table");
    env_after.backgrounds["panel.bmp"] = { 640, 320 };
    const std::vector<panel::finding> findings = panel::lint_panel(panel::read_panel_cfg(out), env_after);
    EXPECT_TRUE(findings.empty()) << panel::format_finding("panel.cfg", findings.at(0));
}

}  // namespace
