// Where things are on the brake lamp panel: shared by the gauge's records and the code that
// paints its bitmaps, so a lit lamp, the unlit lamp under it and the click areas cannot drift
// apart.
#pragma once

namespace wheellamps {

struct box {
    int x, y, width, height;
    constexpr int right() const { return x + width - 1; }
    constexpr int bottom() const { return y + height - 1; }
};

inline constexpr int panel_width = 127, panel_height = 71;

// The lit lamps: icons over the unlit lamps painted on the background.
inline constexpr box centre_lamp = { 39, 16, 47, 37 };
inline constexpr box left_lamp = { 15, 41, 16, 16 };
inline constexpr box right_lamp = { 97, 41, 16, 16 };

// The click areas: the left one lies over the letter S, the right one over blank panel.
inline constexpr box left_area = { 12, 12, 19, 19 };
inline constexpr box right_area = { 95, 12, 19, 19 };

inline constexpr unsigned background_bitmap = 0x1000;
inline constexpr unsigned centre_lamp_bitmap = 0x2003;
inline constexpr unsigned left_lamp_bitmap = 0x2000;
inline constexpr unsigned right_lamp_bitmap = 0x2006;

}  // namespace wheellamps
