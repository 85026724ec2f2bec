// Paints the example panel's background: instrument-panel grey with a bevelled edge and six screw
// heads, an 8-bit bitmap as the panels of the era used.  panel.cfg spreads its 640 x 320 pixels
// over 320 x 160 units; the screws lie in the margins the gauges leave free.
#include <cmath>
#include <string>

#include "pictures/canvas.h"
#include "pictures/palette.h"
#include "pictures/smooth.h"

using namespace pictures;

namespace {

constexpr int panel_width = 640, panel_height = 320;
constexpr int bevel = 3;
constexpr double screw_radius = 7, screw_inset = 14;

constexpr rgb panel_top{ 104, 108, 112 };
constexpr rgb panel_bottom{ 84, 88, 92 };
constexpr rgb bevel_light{ 140, 144, 148 };
constexpr rgb bevel_dark{ 52, 54, 58 };
constexpr rgb screw_rim{ 46, 48, 50 };
constexpr rgb screw_face{ 150, 152, 156 };
constexpr rgb screw_shine{ 196, 198, 202 };
constexpr rgb screw_slot{ 36, 36, 38 };

void screw(canvas &c, vec centre, double slot_degrees) {
    smooth_disc(c, centre, screw_radius, screw_rim);
    smooth_disc(c, centre, screw_radius - 1.5, screw_face);
    smooth_disc(c, centre + vec{ -2, -2 }, 1.5, screw_shine);
    const vec along = bearing(slot_degrees) * (screw_radius - 2);
    smooth_line(c, centre - along, centre + along, 1.6, screw_slot);
}

canvas background() {
    canvas c(panel_width, panel_height);
    // A faint fall of light from the top.
    for (int y = 0; y < panel_height; ++y)
        c.row(y, 0, panel_width - 1, mix(panel_top, panel_bottom, double(y) / (panel_height - 1)));
    for (int i = 0; i < bevel; ++i) {
        c.row(i, i, panel_width - 1 - i, bevel_light);
        c.column(i, i, panel_height - 1 - i, bevel_light);
        c.row(panel_height - 1 - i, i, panel_width - 1 - i, bevel_dark);
        c.column(panel_width - 1 - i, i, panel_height - 1 - i, bevel_dark);
    }
    // Each slot at its own angle, as screws are driven home.
    const double left = screw_inset, right = panel_width - 1 - screw_inset, middle = (panel_width - 1) / 2.0;
    const double top = screw_inset, bottom = panel_height - 1 - screw_inset;
    screw(c, { left, top }, 35);
    screw(c, { middle, top }, 80);
    screw(c, { right, top }, 150);
    screw(c, { left, bottom }, 120);
    screw(c, { middle, bottom }, 10);
    screw(c, { right, bottom }, 60);
    return reduce_colours(c);
}

void make(const std::string &dir) { write_bmp(background(), 8, dir + "/panel.bmp"); }

}  // namespace

int main(int argc, char **argv) { return run(argc, argv, make); }
