#include "show/mouse.h"

#include <windowsx.h>

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "module/host.h"
#include "show/canvas.h"
#include "show/design.h"
#include "show/session.h"

namespace live {
namespace {

int32_t mouse_x = -1, mouse_y = -1;  // the picture pixel under the mouse, or -1
rectangle_under hover;
bool held = false, held_repeats = false;  // the button held, on a rectangle that repeats
double pressed_at = 0, next_repeat = 0;
// A held button repeats as the simulator's panels do for a rectangle with the repeat flag: the
// first repeat 0.4 s after the press, then 8 a second.
constexpr double repeat_delay = 0.4, repeat_interval = 0.125;

const char *cursor_name(int32_t kind) {
    switch (kind) {
        case rec::up_arrow: return "up arrow";
        case rec::down_arrow: return "down arrow";
        case rec::hand: return "hand";
        case rec::no_cursor: return "no cursor";
    }
    return nullptr;
}

// Windows has no stock down arrow: the up arrow's shape, drawn pointing down, made here.
HCURSOR made_down_arrow() {
    static HCURSOR made = [] {
        uint8_t and_mask[32 * 4], xor_mask[32 * 4];
        std::memset(and_mask, 0xFF, sizeof and_mask);
        std::memset(xor_mask, 0, sizeof xor_mask);
        auto inside = [](int x, int y) {
            const bool shaft = y >= 2 && y < 18 && x >= 13 && x <= 18;
            const bool head = y >= 16 && y <= 29 && std::abs(2 * x - 31) <= 2 * (29 - y) + 1;
            return shaft || head;
        };
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) edge |= inside(x + dx, y + dy);
                if (!edge) continue;
                and_mask[y * 4 + x / 8] &= uint8_t(~(0x80 >> (x % 8)));  // black outline, white inside
                if (inside(x, y)) xor_mask[y * 4 + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        return CreateCursor(GetModuleHandleW(nullptr), 15, 30, 32, 32, and_mask, xor_mask);
    }();
    return made;
}

HCURSOR cursor_for(int32_t kind) {
    if (kind == rec::up_arrow) return LoadCursorA(nullptr, IDC_UPARROW);
    if (kind == rec::down_arrow) return made_down_arrow();
    if (kind == rec::hand) return LoadCursorA(nullptr, IDC_HAND);
    return LoadCursorA(nullptr, IDC_ARROW);
}

bool to_picture(LPARAM l, int32_t &x, int32_t &y) {
    const int cx = GET_X_LPARAM(l), cy = GET_Y_LPARAM(l);
    if (cx < 0 || cy < 0 || cx >= picture_width * options.scale || cy >= picture_height * options.scale) return false;
    x = cx / options.scale, y = cy / options.scale;
    return true;
}

}  // namespace

void find_hover() {
    const rectangle_under before = hover;
    hover = mouse_x < 0 ? rectangle_under{} : rectangle_at(mouse_x, mouse_y);
    if (mouse_x >= 0 && !designing() &&
        (hover.gauge != before.gauge || hover.index != before.index || hover.cursor != before.cursor))
        SetCursor(cursor_for(hover.gauge ? hover.cursor : 0));
}

std::string hover_text() {
    if (!hover.gauge) return "";
    const char *cursor = cursor_name(hover.cursor);
    // A rectangle without a help id of its own shows its parent's.
    const std::string help = hover.help || !hover.parent_help ? "help id " + hex(hover.help)
                                                              : "help id " + hex(hover.parent_help) + " (its parent's)";
    return format("%s rectangle %d, %s, %s%s", hover.gauge->name.c_str(), hover.index,
                  cursor ? cursor : format("cursor %d", hover.cursor).c_str(), help.c_str(),
                  hover.flags & rec::repeat ? ", repeats while held" : "");
}

bool mouse_moved(LPARAM l) {
    int32_t x, y;
    if (!to_picture(l, x, y)) x = y = -1;
    if (x == mouse_x && y == mouse_y) return false;
    mouse_x = x, mouse_y = y;
    find_hover();
    return true;
}

void mouse_left() {
    mouse_x = mouse_y = -1;
    find_hover();
}

void set_cursor() { SetCursor(cursor_for(hover.gauge ? hover.cursor : 0)); }

bool button_down(HWND h, LPARAM l) {
    int32_t x, y;
    if (!to_picture(l, x, y) || held) return false;
    SetCapture(h);
    held = true;
    pressed_at = seconds_now();
    next_repeat = pressed_at + repeat_delay;
    note(format("press at (%d, %d)", x, y));
    held_repeats = (rectangle_at(x, y).flags & rec::repeat) != 0;
    press_at(x, y);
    return true;
}

void button_up(bool up) {
    if (!held) return;
    held = false;
    release_press();
    // How long the window saw it held: a repeat is due only from repeat_delay on.
    note(format("release after %.3f s", seconds_now() - pressed_at));
    if (up) ReleaseCapture();
}

void repeat_held(double now) {
    if (!held) return;
    // Repeats due since the last frame, but never a burst after a stall.
    if (now - next_repeat > 4 * repeat_interval) next_repeat = now;
    for (; now >= next_repeat; next_repeat += repeat_interval) {
        repeat_press();
        if (held_repeats) note(format("repeat after %.3f s", now - pressed_at));
    }
}

}  // namespace live
