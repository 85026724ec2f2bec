// The window and its client area, drawn off screen (the gauges' picture at --scale above the
// status lines) and put on the screen whole.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace live {

extern HWND window;
extern int32_t picture_width, picture_height;  // the picture shown, in picture pixels
constexpr int line_height = 15;

struct canvas_bits {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    uint32_t *pixels = nullptr;
    int width = 0, height = 0;
};
extern canvas_bits canvas;

int client_width();
int client_height();
// A picture of width x height at --scale within the largest window panelhost shows, or the run
// ends saying so: refused before the window opens, and when a rebuild or another of the panel's
// windows brings a larger picture.
void hold_to_window(int64_t width, int64_t height);
void make_canvas();
// The gauges' picture as `png` writes it: each pixel `scale` x `scale`, at the top left; false
// when it is the same as last drawn, unless drawn `again` (what lies over it changed).
bool draw_picture(bool again = false);
// The status lines drawn last, to draw only a change; cleared with a new canvas.
extern std::string last_status;

}  // namespace live
