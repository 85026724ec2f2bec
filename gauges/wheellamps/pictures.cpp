// Paints wheellamps's four bitmaps: the panel with its lamps unlit, the lit centre lamp and
// the lit side lamp, which both side lamps show.
#include <cmath>

#include "layout.h"
#include "pictures/canvas.h"

using namespace pictures;
using namespace wheellamps;

namespace {

// The panel's lines are near-black, not black: black is what lies outside the shapes.
constexpr rgb near_black{ 6, 6, 6 };
constexpr rgb highlight_grey{ 150, 150, 150 };
constexpr rgb unlit_red{ 90, 0, 0 };
constexpr rgb unlit_red_core{ 170, 24, 24 };
constexpr rgb unlit_blue{ 16, 24, 112 };
constexpr rgb lit_orange{ 255, 136, 0 };
constexpr rgb lit_yellow{ 255, 232, 40 };
constexpr rgb lit_blue{ 166, 202, 240 };
constexpr rgb rim_red{ 128, 0, 0 };

// The outline round the panel, its corners cut and its edges broken in a few places.
constexpr box outline = { 4, 5, 119, 62 };
constexpr int corner_cut = 4;
constexpr int gap_half = 3;  // each gap is 7 pixels, centred on an edge

// The letter S at the top left, under the left click area.
constexpr int letter_x = 16, letter_y = 15;
const std::vector<std::string> letter_s = {
    "...######...", ".##########.", "###......###", "##........##", "##..........", "###.........", ".#########..",
    "..#########.", ".........###", "..........##", "##........##", "###......###", ".##########.", "...######...",
};

// A lamp's disc: its centre and radius.  The lit pictures' discs are given within their icons;
// each unlit lamp is the same disc on the panel, under its lit picture, so that a lit lamp
// covers its unlit one exactly and no unlit edge shows beside it.
struct disc_shape {
    double x, y, radius;
};
constexpr disc_shape lit_centre = { 25, 18, 15.5 };
constexpr disc_shape lit_side = { (left_lamp.width - 1) / 2.0, (left_lamp.height - 1) / 2.0, left_lamp.width / 2.0 };

constexpr disc_shape on_panel(const disc_shape &d, const box &icon) { return { icon.x + d.x, icon.y + d.y, d.radius }; }

void draw_outline(canvas &c) {
    const box &o = outline;
    const int mid_x = o.x + o.width / 2, mid_y = o.y + o.height / 2;
    auto broken_row = [&](int y) {
        c.row(y, o.x + corner_cut, mid_x - gap_half - 1, near_black);
        c.row(y, mid_x + gap_half + 1, o.right() - corner_cut, near_black);
    };
    auto broken_column = [&](int x) {
        c.column(x, o.y + corner_cut, mid_y - gap_half - 1, near_black);
        c.column(x, mid_y + gap_half + 1, o.bottom() - corner_cut, near_black);
    };
    broken_row(o.y);
    broken_row(o.bottom());
    broken_column(o.x);
    broken_column(o.right());
    for (int i = 1; i < corner_cut; ++i) {
        c.set(o.x + i, o.y + corner_cut - i, near_black);
        c.set(o.right() - i, o.y + corner_cut - i, near_black);
        c.set(o.x + i, o.bottom() - corner_cut + i, near_black);
        c.set(o.right() - i, o.bottom() - corner_cut + i, near_black);
    }
}

void draw_letter(canvas &c) {
    for (size_t row = 0; row < letter_s.size(); ++row)
        for (size_t col = 0; col < letter_s[row].size(); ++col)
            if (letter_s[row][col] == '#') c.set(letter_x + int(col), letter_y + int(row), near_black);
}

void unlit_side_lamp(canvas &c, const box &icon) {
    const disc_shape d = on_panel(lit_side, icon);
    c.disc(d.x, d.y, d.radius, unlit_blue);
    c.fill(icon.x + 4, icon.y + 4, icon.x + 5, icon.y + 5, highlight_grey);
}

void unlit_centre_lamp(canvas &c) {
    const disc_shape d = on_panel(lit_centre, centre_lamp);
    c.disc(d.x, d.y, d.radius, unlit_red);
    c.disc(d.x, d.y, d.radius / 2, unlit_red_core);
    c.disc(d.x - 6, d.y - 6, 2, highlight_grey);
}

canvas panel() {
    canvas c(panel_width, panel_height);
    draw_outline(c);
    draw_letter(c);

    unlit_centre_lamp(c);
    unlit_side_lamp(c, left_lamp);
    unlit_side_lamp(c, right_lamp);
    return c;
}

canvas lit_centre_lamp() {
    canvas c(centre_lamp.width, centre_lamp.height);
    const disc_shape &d = lit_centre;  // 31 pixels across
    c.disc(d.x, d.y, d.radius, lit_orange);
    c.disc(d.x, d.y, d.radius - 3, lit_yellow);
    c.disc(d.x - 5, d.y - 5, 2.5, white);
    return c;
}

// One picture for both side lamps, so that the two resources hold the same bytes.
canvas lit_side_lamp() {
    canvas c(left_lamp.width, left_lamp.height);
    c.disc(lit_side.x, lit_side.y, lit_side.radius, lit_blue);
    c.fill(9, 5, 11, 7, white);
    for (auto [x, y] : { std::pair{ 12, 14 }, { 13, 13 }, { 14, 12 } }) c.set(x, y, rim_red);
    return c;
}

void make(const std::string &dir) {
    static_assert(left_lamp.width == right_lamp.width && left_lamp.height == right_lamp.height);
    write_bitmap(dir, background_bitmap, panel(), 8);
    write_bitmap(dir, centre_lamp_bitmap, lit_centre_lamp(), 8);
    const canvas side = lit_side_lamp();
    write_bitmap(dir, left_lamp_bitmap, side, 8);
    write_bitmap(dir, right_lamp_bitmap, side, 8);
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv, make); }
