// Where things are on the radar altimeter: shared by the gauge's records and the code that paints
// its bitmaps, so that a picture, its element and its click box cannot drift apart.
#pragma once

#include "frame/host.h"

namespace altiscope {

inline constexpr int dial_size = 302;                 // the background is square
inline constexpr int centre_x = 151, centre_y = 151;  // every needle turns about this point

inline constexpr unsigned background_bitmap = 0x1000;
inline constexpr unsigned height_needle_bitmap = 0x2000;
inline constexpr unsigned ground_needle_bitmap = 0x2003;
inline constexpr unsigned bug_bitmap = 0x2006;
inline constexpr unsigned red_lamp_bitmap = 0x2009;
inline constexpr unsigned green_lamp_bitmap = 0x2012;

// Both needle bitmaps: the hub is centred on the pivot, the pointer's tip is the last column.
inline constexpr int needle_width = 125, needle_height = 49;
inline constexpr int needle_pivot_x = 24, needle_pivot_y = 24;
// The bug turns about its left edge; its triangle fills the last 17 columns, so it rides on the
// rim outside the height needle's tip.
inline constexpr int bug_width = 128, bug_height = 17;
inline constexpr int bug_pivot_x = 0, bug_pivot_y = 8;
inline constexpr int bug_triangle_x = 111;

// The two lamps lie on the same spot, over the lamp window of the background.
inline constexpr int lamp_size = 19;
inline constexpr int lamp_x = 215, lamp_y = 130;

// Click boxes.  The knob's halves overlap in three columns; the decrease half stands first.
inline constexpr PIXBOX knob_decrease_box = { 0, 210, 33, 45 };
inline constexpr PIXBOX knob_increase_box = { 30, 210, 33, 45 };
inline constexpr PIXBOX arm_box = { 30, 10, 26, 15 };
inline constexpr PIXBOX off_box = { 43, 258, 26, 15 };

}  // namespace altiscope
