/*
 * Carries out design mode's edits on one window's gauges. start_design copies each placement into
 * both now and as_read. dragged and resized turn a drag in window pixels into a proposed placement
 * in whole units. place, nudge and undo then apply a placement to the selected gauge and keep a
 * stack of the placements it replaced. Every placement that place, dragged or resized returns
 * passes through held first, so it stays within the bounds panel.cfg holds. changes compares now
 * with as_read to list what is written, and written makes the two agree again afterwards.
 */
#include "lang/panel_design.h"

#include <algorithm>
#include <cmath>

namespace panel {
namespace {

// A width written on the gauge's line wins; otherwise the module's default is used, so a gauge
// without a written width still has a box.
int width_of(const design_gauge &g) { return g.now.width.value_or(g.default_width); }

// Within what panel.cfg holds, so that what is written reads back as placed.
placement held(placement p) {
    p.x = std::clamp(p.x, -max_coordinate, max_coordinate);
    p.y = std::clamp(p.y, -max_coordinate, max_coordinate);
    // An empty width stays empty; a written one is kept at 1 unit at least, so a resize can never
    // leave a gauge with no width or a reversed one.
    if (p.width) p.width = std::clamp(*p.width, 1, max_coordinate);
    return p;
}

// Halves away from zero; cut to twice the widest panel before the conversion, which `held` then
// brings within it.
int nearest_units(double units) {
    // The value is clamped while still a double, so a huge drag or a tiny pixels_per_unit cannot
    // overflow the int conversion: 3,000,000 units becomes 2,000,000, and held later cuts a
    // position to 1,000,000. The sum with a position stays within int.
    return int(std::clamp(std::round(units), -2.0 * max_coordinate, 2.0 * max_coordinate));
}

}  // namespace

design_box box_of(const design_gauge &g) {
    const int width = width_of(g);
    // The height follows the background's proportions: width 100 on a 200 x 50 bitmap gives 25.0.
    // A bitmap of zero width gives height 0, an empty box.
    const double height = g.shape.width > 0 ? double(width) * g.shape.height / g.shape.width : 0;
    return { g.now.x, g.now.y, width, height };
}

design_state start_design(const window_section &window, double pixels_per_unit,
                          const std::vector<module_facts> &modules) {
    design_state s;
    s.window = window.number;
    s.pixels_per_unit = pixels_per_unit;
    // The loop stops at the shorter of the two lists, so a gauge line without module facts has no
    // gauge in design mode.
    for (std::size_t i = 0; i < window.gauges.size() && i < modules.size(); ++i) {
        const gauge_placement &g = window.gauges[i];
        const placement p{ g.x, g.y, g.width };
        // now and as_read start equal, so changed_since_read stays false until some placement
        // changes.
        s.gauges.push_back({ g.number, p, p, modules[i].default_width, modules[i].background });
    }
    return s;
}

// For example, 15 pixels at 2 pixels a unit is 7.5, which rounds to 8 units; -15 pixels gives -8.
int units_for(int pixels, double pixels_per_unit) { return nearest_units(pixels / pixels_per_unit); }

placement dragged(const design_state &s, int dx, int dy) {
    placement p = s.gauges.at(s.selected).now;
    p.x += units_for(dx, s.pixels_per_unit);
    p.y += units_for(dy, s.pixels_per_unit);
    return held(p);
}

placement resized(const design_state &s, int dx, int dy) {
    const design_gauge &g = s.gauges.at(s.selected);
    const double across = dx / s.pixels_per_unit;
    // A vertical drag becomes the width change that would give that height: at 2 pixels a unit on
    // a 100 x 50 shape, dy 20 is 10 units down and so 20 units of width. A shape of zero height
    // makes the vertical part 0.
    const double down = g.shape.height > 0 ? dy / s.pixels_per_unit * g.shape.width / g.shape.height : 0;
    // The axis that asks for the larger change wins, so a corner dragged mostly downward still
    // resizes the gauge.
    const double by = std::abs(down) > std::abs(across) ? down : across;
    const int width = width_of(g);
    placement p = g.now;
    const int to = width + nearest_units(by);
    // A corner let go at its width leaves a line without one as it is: nothing moved. `held` keeps
    // the width at a unit at least.
    if (to != width) p.width = to;
    return held(p);
}

bool place(design_state &s, placement p) {
    design_gauge &g = s.gauges.at(s.selected);
    p = held(p);
    // The comparison is made after clamping, so a move pushed against a bound that lands where the
    // gauge already stands adds no undo step.
    if (p == g.now) return false;
    s.undo.push_back({ s.selected, g.now });
    g.now = p;
    return true;
}

bool nudge(design_state &s, arrow a, bool shift) {
    static constexpr struct {
        arrow key;
        int dx, dy;
    } steps[] = { { arrow::left, -1, 0 }, { arrow::right, 1, 0 }, { arrow::up, 0, -1 }, { arrow::down, 0, 1 } };
    // The check is needed here because the indexing below uses [], which does not throw the way
    // place's at does.
    if (s.gauges.empty()) return false;
    const int units = shift ? 10 : 1;
    placement p = s.gauges[s.selected].now;
    for (const auto &step : steps)
        if (step.key == a) p.x += step.dx * units, p.y += step.dy * units;
    return place(s, p);
}

void select_next(design_state &s) {
    // The index wraps around the count: with 3 gauges, index 2 goes to 0.
    if (!s.gauges.empty()) s.selected = (s.selected + 1) % s.gauges.size();
}

bool undo(design_state &s) {
    if (s.undo.empty()) return false;
    const design_state::undo_step step = s.undo.back();
    s.undo.pop_back();
    // The earlier placement is put back without pushing a new step, so an undo cannot itself be
    // undone.
    s.gauges.at(step.gauge).now = step.before;
    s.selected = step.gauge;
    return true;
}

design_hit hit_at(const design_state &s, double x, double y, double grip) {
    const double ppu = s.pixels_per_unit;
    // The corner is tested first, and only for the selected gauge, so it wins over any box, even
    // one drawn above it.
    if (s.selected < s.gauges.size()) {
        const design_box b = box_of(s.gauges[s.selected]);
        // The box is in units and is multiplied by pixels_per_unit to compare with the point in
        // pixels; the grip area is a square of side 2 * grip centred on the corner.
        if (std::abs(x - (b.x + b.width) * ppu) <= grip && std::abs(y - (b.y + b.height) * ppu) <= grip)
            return { s.selected, true };
    }
    // The walk goes from the last gauge down, so the topmost gauge as drawn is found first. Boxes
    // are half-open, so a point on a box's right or bottom edge is not in it.
    for (std::size_t i = s.gauges.size(); i-- > 0;) {
        const design_box b = box_of(s.gauges[i]);
        if (x >= b.x * ppu && x < (b.x + b.width) * ppu && y >= b.y * ppu && y < (b.y + b.height) * ppu)
            return { i, false };
    }
    // An empty gauge in the result means the point lies on no gauge.
    return {};
}

bool changed_since_read(const design_state &s) {
    return std::any_of(s.gauges.begin(), s.gauges.end(), [](const design_gauge &g) { return g.now != g.as_read; });
}

std::vector<placement_change> changes(const design_state &s) {
    std::vector<placement_change> out;
    for (const design_gauge &g : s.gauges)
        if (g.now != g.as_read) out.push_back({ s.window, g.number, g.now.x, g.now.y, g.now.width });
    return out;
}

void written(design_state &s) {
    // as_read is set to now, so changed_since_read turns false and a second changes call lists
    // nothing; the undo stack is kept.
    for (design_gauge &g : s.gauges) g.as_read = g.now;
}

}  // namespace panel
