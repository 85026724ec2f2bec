// Drawing the element tree into a frame, as element_list_plot does: the background, then every
// element in tree order. Needles turn about their pivot towards the point their calibration
// table gives for their value; black is transparent in needles, and in icons whose image flags
// carry 0x2 (rec::Transparent).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "picture/bitmap.h"

// A picture: rows top to bottom, 3 bytes (R, G, B) a pixel.
struct picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int32_t x, int32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// element_list_plot: draws the tree under `root` into the host's frame. A record that cannot be
// drawn (no bitmap loaded, an icon index outside its images, a needle value that gives no
// direction) stops the run naming the element.
void plot_elements(uint32_t root);

// The frame as the gauge would show it now: the last one plotted, after calling the gauge's draw
// routine first when module code has run since (or nothing was plotted yet).
const picture &current_frame();

// What the steps see: a single gauge's frame, or on a panel the current window: its background
// with every gauge placed on it, each gauge's whole picture scaled to its place with a
// Mitchell filter (stb_image_resize). A gauge covers its place but where its background is black
// and drawn transparent, as black is within one gauge.
const picture &shown_picture();

// The drawing itself, on plain pictures.
// A bitmap with its top-left corner at (x, y); with `transparent`, black pixels are not drawn.
void draw_image(picture &to, const decoded_bitmap &b, int32_t x, int32_t y, bool transparent);
// A needle bitmap whose pixel (px, py) lies on frame pixel (x, y) and whose +x axis points along
// (dx, dy) (any length but 0). Each frame pixel takes the bitmap at its centre, mapped back and
// bilinearly filtered; black is transparent and only its share of a pixel shows the frame below.
void draw_needle(picture &to, const decoded_bitmap &b, int32_t px, int32_t py, int32_t x, int32_t y, double dx,
                 double dy);

// Where a needle points for `value`: from its position (x, y) towards the point its calibration
// table gives (linear between neighbouring entries, held at the first and last), or with no table
// at `value` degrees clockwise from straight up. Returns "" and the direction, or why not.
struct calibration_point {
    int32_t x, y;
    double value;
};
std::string needle_direction(const std::vector<calibration_point> &table, int32_t x, int32_t y, double value,
                             double &dx, double &dy);
