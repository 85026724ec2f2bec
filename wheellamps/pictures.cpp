// Paints wheellamps's four bitmaps: the panel with its lamps unlit, the lit centre lamp and
// the lit side lamp, which both side lamps show.
#include <cmath>

#include "layout.h"
#include "pictures/canvas.h"

using namespace pictures;
using namespace wheellamps;

namespace {

// The panel's lines are near-black, not black: black is what lies outside the shapes.
constexpr rgb near_black{6, 6, 6};
constexpr rgb highlight_grey{150, 150, 150};
constexpr rgb unlit_red{90, 0, 0};
constexpr rgb unlit_red_core{170, 24, 24};
constexpr rgb unlit_blue{16, 24, 112};
constexpr rgb lit_orange{255, 136, 0};
constexpr rgb lit_yellow{255, 232, 40};
constexpr rgb lit_blue{166, 202, 240};
constexpr rgb rim_red{128, 0, 0};

// The outline round the panel, its corners cut and its edges broken in a few places.
constexpr box outline = {4, 5, 119, 62};
constexpr int corner_cut = 4;
constexpr int gap_half = 3;  // each gap is 7 pixels, centred on an edge

// The letter S at the top left, under the left click area.
constexpr int letter_x = 16, letter_y = 15;
const std::vector<std::string> letter_s = {
    "...######...",
    ".##########.",
    "###......###",
    "##........##",
    "##..........",
    "###.........",
    ".#########..",
    "..#########.",
    ".........###",
    "..........##",
    "##........##",
    "###......###",
    ".##########.",
    "...######...",
};

// The unlit lamps painted on the background.
constexpr box unlit_centre = {46, 20, 36, 36};
constexpr box unlit_left = {13, 42, 18, 15};
constexpr box unlit_right = {94, 42, 18, 15};

// The lit centre lamp within its icon: a disc 31 pixels across.
constexpr double lit_centre_x = 25, lit_centre_y = 18, lit_centre_radius = 15.5;

// Fills the ellipse inscribed in box b (pixel centres inside it), so that the shape reaches
// every edge of the box.
void oval(canvas &c, const box &b, rgb colour) {
    const double cx = b.x + (b.width - 1) / 2.0, cy = b.y + (b.height - 1) / 2.0;
    const double a = b.width / 2.0, r = b.height / 2.0;
    for (int y = b.y; y <= b.bottom(); ++y)
        for (int x = b.x; x <= b.right(); ++x) {
            const double dx = (x - cx) / a, dy = (y - cy) / r;
            if (dx * dx + dy * dy <= 1.0) c.set(x, y, colour);
        }
}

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

void unlit_side_lamp(canvas &c, const box &b) {
    oval(c, b, unlit_blue);
    c.fill(b.x + 5, b.y + 3, b.x + 6, b.y + 4, highlight_grey);
}

canvas panel() {
    canvas c(panel_width, panel_height);
    draw_outline(c);
    draw_letter(c);

    const box &u = unlit_centre;
    const double cx = u.x + (u.width - 1) / 2.0, cy = u.y + (u.height - 1) / 2.0;
    c.disc(cx, cy, u.width / 2.0, unlit_red);
    c.disc(cx, cy, u.width / 4.0, unlit_red_core);
    c.disc(cx - 7, cy - 7, 2, highlight_grey);

    unlit_side_lamp(c, unlit_left);
    unlit_side_lamp(c, unlit_right);
    return c;
}

canvas lit_centre_lamp() {
    canvas c(centre_lamp.width, centre_lamp.height);
    c.disc(lit_centre_x, lit_centre_y, lit_centre_radius, lit_orange);
    c.disc(lit_centre_x, lit_centre_y, lit_centre_radius - 3, lit_yellow);
    c.disc(lit_centre_x - 5, lit_centre_y - 5, 2.5, white);
    return c;
}

// One picture for both side lamps, so that the two resources hold the same bytes.
canvas lit_side_lamp() {
    canvas c(left_lamp.width, left_lamp.height);
    const double centre = (left_lamp.width - 1) / 2.0;
    c.disc(centre, centre, left_lamp.width / 2.0, lit_blue);
    c.fill(9, 5, 11, 7, white);
    for (auto [x, y] : {std::pair{12, 14}, {13, 13}, {14, 12}}) c.set(x, y, rim_red);
    return c;
}

void make(const std::string &dir) {
    static_assert(left_lamp.width == right_lamp.width && left_lamp.height == right_lamp.height);
    write_bmp(panel(), 8, bitmap_path(dir, background_bitmap));
    write_bmp(lit_centre_lamp(), 8, bitmap_path(dir, centre_lamp_bitmap));
    const canvas side = lit_side_lamp();
    write_bmp(side, 8, bitmap_path(dir, left_lamp_bitmap));
    write_bmp(side, 8, bitmap_path(dir, right_lamp_bitmap));
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv, make); }
