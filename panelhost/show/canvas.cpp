/*
 * Keeps an off-screen 32-bit bitmap the size of the window's client area and copies the gauges'
 * picture into it, each pixel scaled up by --scale. draw_picture first checks the picture's size:
 * a new size is held to the window limit, then the window is resized and the canvas rebuilt. A
 * rebuild clears last_picture and last_status, so what was drawn before is drawn again.
 */
#include "show/canvas.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/limits.h"
#include "module/host.h"
#include "run/shown.h"
#include "picture/render.h"
#include "show/session.h"

namespace live {

HWND window = nullptr;
int32_t picture_width = 0, picture_height = 0;
canvas_bits canvas;
std::string last_status;

namespace {

constexpr int status_lines = 8, least_width = 640;
// Eight lines of 15 pixels plus 8 gives a status area 128 pixels high.
int status_height() { return status_lines * line_height + 8; }

uint64_t last_picture = 0;  // the version of what the canvas shows of the gauges, to draw only a change

void fit_window() {
    RECT r{ 0, 0, client_width(), client_height() };
    const DWORD style = DWORD(GetWindowLongW(window, GWL_STYLE));
    AdjustWindowRect(&r, style, FALSE);
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    make_canvas();
}

}  // namespace

// The width never falls below 640: a picture 200 wide at scale 2 still gets 640, not 400.
int client_width() { return std::max(picture_width * options.scale, least_width); }
int client_height() { return picture_height * options.scale + status_height(); }

void hold_to_window(int64_t width, int64_t height) {
    const int s = options.scale;
    const std::string why = limits::beyond(width * s, height * s, limits::window_side, "window panelhost shows");
    if (why.empty()) return;
    // The largest scale at which the longer side still fits, by integer division and never below
    // 1.
    const int64_t most = std::max<int64_t>(1, limits::window_side / std::max<int64_t>({ 1, width, height }));
    fail(exit_error, format("show: at --scale %d the picture of %lld x %lld pixels is %s: give --scale %lld at most", s,
                            (long long)width, (long long)height, why.c_str(), (long long)most));
}

void make_canvas() {
    if (canvas.dc) DeleteDC(canvas.dc), DeleteObject(canvas.bitmap);
    canvas.width = client_width(), canvas.height = client_height();
    BITMAPINFO info{};
    // The negative height makes rows run top down, so row y starts at pixels[y * width].
    info.bmiHeader = { sizeof(BITMAPINFOHEADER), canvas.width, -canvas.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    void *bits = nullptr;
    canvas.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // It leaves the last error code as another call set it: what it wants is what there is to say.
    if (!canvas.bitmap)
        fail(exit_error,
             format("cannot make the window's picture of %d x %d pixels (%lld MB): the system has no memory "
                    "for it",
                    canvas.width, canvas.height, (long long)canvas.width * canvas.height * 4 >> 20));
    canvas.pixels = static_cast<uint32_t *>(bits);
    canvas.dc = CreateCompatibleDC(nullptr);
    SelectObject(canvas.dc, canvas.bitmap);
    std::fill(canvas.pixels, canvas.pixels + size_t(canvas.width) * canvas.height, 0x202020u);
    // Zero matches no later version unless the shown version is 0, so the next draw_picture fills
    // the blank canvas.
    last_picture = 0;
    last_status.clear();
}

bool draw_picture(bool again) {
    const picture &p = shown_picture();
    if (p.width != picture_width || p.height != picture_height) {
        hold_to_window(p.width, p.height);
        picture_width = p.width, picture_height = p.height;
        fit_window();
    }
    if (shown_picture_version() == last_picture && !again) return false;
    last_picture = shown_picture_version();
    const int s = options.scale;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t *c = p.at(x, y);
            // c[0] goes to the red bits, as the bitmap holds 0x00RRGGBB.
            const uint32_t pixel = uint32_t(c[0]) << 16 | c[1] << 8 | c[2];
            for (int dy = 0; dy < s; ++dy)
                std::fill_n(&canvas.pixels[size_t(y * s + dy) * canvas.width + size_t(x) * s], s, pixel);
        }
    return true;
}

}  // namespace live
