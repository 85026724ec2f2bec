// The real mouse on the gauges: the rectangle under it, its cursor, and the left button pressed,
// held (repeating where the rectangle does) and released where a scenario's press, repeat and
// release go.
#pragma once
#include <windows.h>

#include <string>

namespace live {

// The mouse moved to a point of the client area: true when that is another picture pixel (or
// none), the rectangle under it found again.
bool mouse_moved(LPARAM l);
// The mouse left the client area.
void mouse_left();
// The cursor for the rectangle under the mouse.
void set_cursor();
// The button down at a point of the client area: true when it presses (on the picture, and not
// held already), capturing the mouse to `h`.
bool button_down(HWND h, LPARAM l);
// The button up, or the mouse taken away from the window while it was held.
void button_up(bool up);
// The repeats due by `now` while the button is held.
void repeat_held(double now);
// The rectangle under the mouse again, as the gauges may have changed their lists.
void find_hover();
// "pitchnudge rectangle 3, hand, help id 0x..., repeats while held", or "" on none.
std::string hover_text();

}  // namespace live
