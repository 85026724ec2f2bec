// Paints pitchnudge's five bitmaps: the lettered panel and each button raised and pressed.
#include "layout.h"
#include "pictures/canvas.h"

using namespace pictures;
using namespace pitchnudge;

namespace {

constexpr rgb panel_grey = hex(0x666666);
constexpr rgb edge_grey = hex(0xCCCCCC);
constexpr rgb up_blue = hex(0x000099);
constexpr rgb down_green = hex(0x006600);

// Six rows: capitals fill them, small letters sit on rows 2 to 5.
const pixel_font lettering(6, 1,
                           {
                               { 'E', { "###", "#..", "###", "#..", "#..", "###" } },
                               { 'T', { "###", ".#.", ".#.", ".#.", ".#.", ".#." } },
                               { 'l', { "#", "#", "#", "#", "#", "#" } },
                               { 'e', { "...", "...", ".#.", "###", "#..", ".##" } },
                               { 'v', { "...", "...", "#.#", "#.#", "#.#", ".#." } },
                               { 'a', { "...", "...", "##.", ".##", "#.#", "###" } },
                               { 't', { "...", ".#.", "###", ".#.", ".#.", ".##" } },
                               { 'o', { "...", "...", ".#.", "#.#", "#.#", ".#." } },
                               { 'r', { "...", "...", "#.#", "##.", "#..", "#.." } },
                               { 'i', { "#", ".", "#", "#", "#", "#" } },
                               { 'm', { ".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#" } },
                           });

void centred(canvas &c, int y, const std::string &text) {
    lettering.draw(c, (c.width() - lettering.text_width(text)) / 2, y, text, white);
}

canvas panel() {
    canvas c(panel_width, panel_height);
    centred(c, 0, "Elevator");
    centred(c, 9, "Trim");
    c.frame(3, 18, panel_width - 4, panel_height - 6, white);
    c.fill(4, 19, panel_width - 5, panel_height - 7, panel_grey);
    // The strip's mark: a small bracket with a centre line, as wide as its click box less a
    // pixel each side.
    const int x0 = 8, x1 = 23, y0 = strip_y, y1 = strip_y + strip_height - 1;
    c.frame(x0, y0, x1, y1, white);
    c.row((y0 + y1) / 2, x0 + 3, x1 - 3, white);
    return c;
}

// A triangle of rows 1, 3, 5, 7 pixels wide, pointing up or down, its apex column `centre`.
void triangle(canvas &c, int top, int centre, bool up) {
    for (int i = 0; i < 4; ++i) {
        int half = up ? i : 3 - i;
        c.row(top + i, centre - half, centre + half, white);
    }
}

canvas raised(rgb face, bool up) {
    canvas c(button_size, button_size);
    const int last = button_size - 1;
    for (int y = 0; y < button_size; ++y)
        for (int x = 0; x < button_size; ++x) {
            rgb p = face;
            if (x == last || y == last)
                p = black;
            else if (x == last - 1 || y == last - 1)
                p = panel_grey;  // shadow
            else if (x == 0 || y == 0)
                p = edge_grey;
            else if (x == 1 || y == 1)
                p = white;  // highlight
            c.set(x, y, p);
        }
    triangle(c, 6, 7, up);
    return c;
}

// Pressed: sunk into the panel, its border the panel's own grey, the arrow one pixel lower right.
canvas pressed(rgb face, bool up) {
    canvas c(button_size, button_size, face);
    c.frame(0, 0, button_size - 1, button_size - 1, panel_grey);
    triangle(c, 7, 8, up);
    return c;
}

void make(const std::string &dir) {
    write_bitmap(dir, background_bitmap, panel(), 8);
    write_bitmap(dir, up_button_bitmap, raised(up_blue, true), 8);
    write_bitmap(dir, up_button_bitmap + 3, pressed(up_blue, true), 8);
    write_bitmap(dir, down_button_bitmap, raised(down_green, false), 8);
    write_bitmap(dir, down_button_bitmap + 3, pressed(down_green, false), 8);
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv, make); }
