// Design mode's state for a panel window: its gauges as placed, the selection, moves and resizes in
// whole units, and their undo. Plain C++ with no window in it: the live window turns keys and drags
// into these calls and draws what they leave, and rewrite_placements writes the changes back.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "lang/panel_cfg.h"
#include "lang/panel_lint.h"
#include "lang/panel_write.h"

namespace panel {

// A gauge's line as placed: what panel.cfg holds for it.
struct placement {
    int x = 0, y = 0;          // in the window's units
    std::optional<int> width;  // empty: the module's default width
    bool operator==(const placement &) const = default;
};

struct design_gauge {
    int number = 0;  // gaugeNN
    placement now, as_read;
    int default_width = 0;  // the module's, in the window's units
    pixel_size shape{};     // its background bitmap, which sets its height
};

// A gauge's box in the window's units. The panel system draws a gauge `width` units wide and of its
// background's shape, so its height is a fraction, as the lint takes it.
struct design_box {
    int x = 0, y = 0, width = 0;
    double height = 0;
};
design_box box_of(const design_gauge &g);

struct design_state {
    int window = 0;              // the [WindowNN] shown
    double pixels_per_unit = 1;  // window pixels a unit, each way
    std::vector<design_gauge> gauges;
    std::size_t selected = 0;  // into gauges, while there are any
    struct undo_step {
        std::size_t gauge;
        placement before;
    };
    std::vector<undo_step> undo;  // the last move or resize last
};

// The window's gauges as read, `modules` giving each one's default width and background shape (one for
// each of window.gauges, in its order); the first selected.
design_state start_design(const window_section &window, double pixels_per_unit,
                          const std::vector<module_facts> &modules);

// Window pixels to whole units, to the nearest, halves away from zero: a drag of some pixels left
// moves as far as the same drag right.
int units_for(int pixels, double pixels_per_unit);

// dragged, resized and place act on the selected gauge: a state without gauges has none (they
// throw std::out_of_range); nudge does nothing then.

// The selected gauge as a drag of (dx, dy) window pixels from where it stands would leave it: by
// the whole units nearest the drag. The window draws it so while the drag lasts.
placement dragged(const design_state &s, int dx, int dy);
// The same for a drag of its lower right corner: only its width changes, its height following in
// proportion; the width follows the direction the corner moved further (across, or down scaled by
// the gauge's shape), and is at least 1 unit.
placement resized(const design_state &s, int dx, int dy);

// Puts the selected gauge at `p`, with an undo step; false, and no step, when it stands there
// already. Positions and widths outside what panel.cfg holds are brought within it.
bool place(design_state &s, placement p);
// An arrow key: one unit, ten with Shift.
enum class arrow { left, right, up, down };
bool nudge(design_state &s, arrow a, bool shift);
// Tab: the next gauge, the first after the last.
void select_next(design_state &s);
// Ctrl+Z: the last move or resize taken back, its gauge selected; false when there is none.
bool undo(design_state &s);

// What a point of the window is on, in window pixels: the topmost gauge whose box holds it (the
// last in panel order, as drawn), or the selected gauge's lower right corner, within `grip` pixels
// of it each way, which comes before any box.
struct design_hit {
    std::optional<std::size_t> gauge;
    bool corner = false;
};
design_hit hit_at(const design_state &s, double x, double y, double grip);

// Whether any gauge stands elsewhere than panel.cfg placed it (so leaving asks first).
bool changed_since_read(const design_state &s);
// What rewrite_placements writes: each gauge that stands elsewhere than read.
std::vector<placement_change> changes(const design_state &s);
// After those were written: what the gauges stand at is what panel.cfg holds.
void written(design_state &s);

}  // namespace panel
