// Where things are on the trim panel: shared by the gauge's records and the code that paints
// its bitmaps, so a button's picture, its icon and its click box cannot drift apart.
#pragma once

namespace pitchnudge {

inline constexpr int panel_width = 32, panel_height = 72;
inline constexpr int button_size = 16;
inline constexpr int button_x = 9;
inline constexpr int up_button_y = 22;
inline constexpr int down_button_y = 47;
// The strip between the buttons that makes the host send its own key event.
inline constexpr int strip_y = 40, strip_height = 5;

inline constexpr unsigned background_bitmap = 0x1000;
inline constexpr unsigned up_button_bitmap = 0x2000;    // raised; pressed is + 3
inline constexpr unsigned down_button_bitmap = 0x3000;  // raised; pressed is + 3

}  // namespace pitchnudge
