// Drawing plain pictures: bitmaps laid and needles turned onto a frame, and frames laid scaled
// onto a window. Black is transparent in needles, and in images drawn so.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "picture/bitmap.h"
#include "picture/picture.h"

// One thing to draw, as the host reads it from a gauge's records: a bitmap with its top-left
// corner at (x, y), black left out where `transparent`; or a needle, the bitmap's pixel (pivot_x,
// pivot_y) on (x, y) and its +x axis along (dx, dy).
struct draw_item {
    enum class shape { image, needle } what = shape::image;
    const decoded_bitmap *bitmap = nullptr;
    int32_t x = 0, y = 0;
    bool transparent = false;
    int32_t pivot_x = 0, pivot_y = 0;
    double dx = 0, dy = 0;
    bool operator==(const draw_item &) const = default;
};

// A black picture of `width` x `height` with the items drawn on it in order.
picture draw_items(int32_t width, int32_t height, const std::vector<draw_item> &items);

// Where a picture is laid on a larger one: its top-left corner, the pixels of `to` a pixel of it,
// whether its black is transparent, and what to call it in a message.
struct placement {
    double x = 0, y = 0, scale = 1;
    bool transparent = false;
    std::string_view name;
};
// Lays `f` scaled with a Mitchell filter (stb_image_resize, in sRGB) onto `to`: it covers its place
// but where it is black and transparent. `kept` holds the last scaling, used again while the
// picture's `version` (never 0, and changed whenever `f` is) and its size stay the same. A picture scaled beyond the
// largest panelhost draws stops the run.
void lay_scaled(picture &to, const picture &f, uint64_t version, const placement &at, scaled_copy &kept);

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
