// The autobrake strip's pictures and the rule that picks one: shared by the gauge's records,
// its callback and the code that paints its bitmaps, so an image index and its picture cannot
// drift apart.
#pragma once

#include <stdint.h>

namespace modeplate {

inline constexpr int strip_width = 96, strip_height = 10;

// Image k of the mode icon is resource first_image + 3k; the background is image 0's bitmap.
inline constexpr uint32_t first_image = 2000;
inline constexpr uint32_t image_count = 14;

// decelunit's `autobrakes` runs from 0 to 7; each setting has its label and the images that
// show it while the autobrake is not in use (blue) and while it is (red).
struct setting {
    const char *label;
    int8_t idle_image;
    int8_t in_use_image;
};

inline constexpr int setting_count = 8;

// OFF and DIS have no red image: an autobrake that is switched off or disarmed cannot be in
// use, and if decelunit says it is anyway, the strip still names the selector's real setting
// (in blue) rather than some other setting in red.
inline constexpr setting settings[setting_count] = {
    { "RTO", 0, 8 }, { "OFF", 1, 1 }, { "DIS", 2, 2 }, { "1", 3, 9 },
    { "2", 4, 10 },  { "3", 5, 11 },  { "4", 6, 12 },  { "MAX", 7, 13 },
};

// A setting outside 0 to 7 is none decelunit defines.  The strip cannot blank (the background
// is image 0, RTO), and no setting must be claimed that nobody selected: it shows DIS in blue,
// the autobrake is not to be relied on.
inline constexpr int setting_dis = 2;
inline constexpr int8_t unknown_setting_image = settings[setting_dis].idle_image;

}  // namespace modeplate
