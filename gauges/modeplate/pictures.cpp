// Paints modeplate's fourteen strips: AUTOBRAKE and a setting's label, in blue for each setting
// and in red for each setting that has an in-use image, at the image numbers of the settings
// table that the callback uses.
#include <stdexcept>

#include "layout.h"
#include "pictures/canvas.h"

using namespace pictures;
using namespace modeplate;

namespace {

constexpr rgb idle_blue{ 0, 128, 255 };
constexpr rgb in_use_red{ 255, 0, 0 };

// Capitals and digits on rows 1 to 8 with two-pixel strokes, readable on a strip 10 pixels high.
// The two A's are a column wider than the other letters so that AUTOBRAKE fills columns 1 to 64.
const pixel_font capitals(
    8, 1,
    {
        { 'A', { "..###..", ".##.##.", "##...##", "##...##", "#######", "##...##", "##...##", "##...##" } },
        { 'B', { "#####.", "##..##", "##..##", "#####.", "##..##", "##..##", "##..##", "#####." } },
        { 'D', { "####..", "##.##.", "##..##", "##..##", "##..##", "##..##", "##.##.", "####.." } },
        { 'E', { "######", "##....", "##....", "#####.", "##....", "##....", "##....", "######" } },
        { 'F', { "######", "##....", "##....", "#####.", "##....", "##....", "##....", "##...." } },
        { 'I', { "####", ".##.", ".##.", ".##.", ".##.", ".##.", ".##.", "####" } },
        { 'K', { "##..##", "##.##.", "####..", "###...", "####..", "##.##.", "##..##", "##..##" } },
        { 'M', { "##...##", "###.###", "#######", "##.#.##", "##...##", "##...##", "##...##", "##...##" } },
        { 'O', { ".####.", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".####." } },
        { 'R', { "#####.", "##..##", "##..##", "#####.", "####..", "##.##.", "##..##", "##..##" } },
        { 'S', { ".####.", "##..##", "##....", ".####.", "....##", "....##", "##..##", ".####." } },
        { 'T', { "######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.." } },
        { 'U', { "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".####." } },
        { 'X', { "##..##", "##..##", ".####.", "..##..", "..##..", ".####.", "##..##", "##..##" } },
        { '1', { "..##..", ".###..", "####..", "..##..", "..##..", "..##..", "..##..", "######" } },
        { '2', { ".####.", "##..##", "....##", "...##.", "..##..", ".##...", "##....", "######" } },
        { '3', { ".####.", "##..##", "....##", "..###.", "....##", "....##", "##..##", ".####." } },
        { '4', { "...##.", "..###.", ".####.", "##.##.", "######", "...##.", "...##.", "...##." } },
    });

constexpr int text_row = 1;
constexpr int word_column = 1, word_last_column = 64;
constexpr int label_column = 72, label_last_column = strip_width - 2;

canvas strip(const char *label, rgb colour) {
    canvas c(strip_width, strip_height);
    if (capitals.draw(c, word_column, text_row, "AUTOBRAKE", colour) != word_last_column + 1)
        throw std::logic_error("AUTOBRAKE does not end in its last column");
    if (capitals.draw(c, label_column, text_row, label, colour) > label_last_column + 1)
        throw std::logic_error(std::string("label ") + label + " runs past the strip's last column but one");
    return c;
}

void make(const std::string &dir) {
    bool painted[image_count] = {};
    auto paint = [&](int image, const char *label, rgb colour) {
        if (image < 0 || uint32_t(image) >= image_count || painted[image])
            throw std::logic_error("image " + std::to_string(image) + " is out of range or painted twice");
        painted[image] = true;
        write_bitmap(dir, first_image + 3 * image, strip(label, colour), 24);
    };
    for (const setting &s : settings) {
        paint(s.idle_image, s.label, idle_blue);
        if (s.in_use_image != s.idle_image) paint(s.in_use_image, s.label, in_use_red);
    }
    for (bool p : painted)
        if (!p) throw std::logic_error("an image of the mode icon has no picture");
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv, make); }
