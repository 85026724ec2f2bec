// Design mode: a panel's running gauges placed and sized with the mouse and the keys, outlined
// with their click rectangles, held to the lint, and written back into panel.cfg (only the numbers
// of the gauge lines that moved). The gauges keep updating and drawing meanwhile.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace live {

bool designing();
// D, and --design at the start: on, or off (asking first when moves are not written).
void toggle_design();
// A key in design mode: true when design mode took it.
bool design_key(WPARAM k);
// The mouse in design mode, at a point of the client area: true when the window shows something
// else now.
bool design_mouse_moved(LPARAM l);
void design_mouse_left();
void design_button_down(HWND h, LPARAM l);
// The button up, or the mouse taken away while it was held (the drag is then dropped).
void design_button_up(bool up);
bool design_set_cursor();
// Whether the window may close now: with moves not written it asks first.
bool may_close();
// Gauges moved and not written: a changed panel.cfg is not reloaded over them.
bool design_unwritten();
// After a reload put new gauges or a new panel.cfg in place.
void design_reloaded();

// What the window draws over the gauges: each gauge's box, its click rectangles and the selected
// gauge's corner handle, in window pixels; compared with the last drawn to draw only a change.
struct outline {
    int left, top, right, bottom;  // right and bottom outside
    uint32_t colour;               // 0xRRGGBB
    bool filled;
    bool operator==(const outline &) const = default;
};
std::vector<outline> design_outlines();
void draw_outlines(const std::vector<outline> &outlines);

// The status lines and the title's part in design mode.
std::vector<std::string> design_status();
std::string design_title();

}  // namespace live
