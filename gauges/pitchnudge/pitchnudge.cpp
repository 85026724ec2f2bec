// pitchnudge: an up and a down trim button that send the trim key events, repeating while
// held, and show their pressed image for 8 icon updates after the last click; and a strip
// between them for which the host sends its own key event.
#include "gauge.h"
#include "layout.h"

using namespace pitchnudge;

namespace {

constexpr uint32_t trim_up_event = 0x1004F;
constexpr uint32_t trim_down_event = 0x10047;
constexpr uint32_t strip_event = 0x100AA;
constexpr uint32_t elevator_trim_help = 0xA124;
constexpr uint8_t pressed_updates = 8;

// Icon updates for which each button still shows its pressed image.
constinit uint8_t up_press_count = 0;
constinit uint8_t down_press_count = 0;

double show_press(uint8_t &press_count) {
    if (press_count == 0) return 0.0;  // raised image
    --press_count;
    return 1.0;  // pressed image
}

double __stdcall up_icon(MODULE_VAR *) { return show_press(up_press_count); }
double __stdcall down_icon(MODULE_VAR *) { return show_press(down_press_count); }

uint32_t __stdcall up_pressed(PIXPOINT *, uint32_t) {
    down_press_count = 0;
    up_press_count = pressed_updates;
    frame::host()->trigger_key_event(trim_up_event, 0);
    return 1;
}

uint32_t __stdcall down_pressed(PIXPOINT *, uint32_t) {
    up_press_count = 0;
    down_press_count = pressed_updates;
    frame::host()->trigger_key_event(trim_down_event, 0);
    return 1;
}

constinit ELEMENT_ICON up_button = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = up_button_bitmap,
        .position = {button_x, up_button_y},
        .gauge = &gauge_header,
        .image_flags = IMAGE_TRANSPARENT,
    },
    .callback = up_icon,
    .icon_count = 2,
};

constinit ELEMENT_ICON down_button = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = down_button_bitmap,
        .position = {button_x, down_button_y},
        .gauge = &gauge_header,
        .image_flags = IMAGE_TRANSPARENT,
    },
    .callback = down_icon,
    .icon_count = 2,
};

constinit ELEMENT_HEADER *buttons[] = { &up_button.header, &down_button.header, nullptr };

constinit ELEMENT_STATIC_IMAGE background = {
    .header = {
        .kind = ELEMENT_KIND_STATIC_IMAGE,
        .resource = background_bitmap,
        .gauge = &gauge_header,
        .next = buttons,
        .image_flags = IMAGE_BIT_0,
    },
};

}  // namespace

constinit ELEMENT_HEADER *pitchnudge_elements[] = { &background.header, nullptr };

constinit MOUSERECT pitchnudge_mouse_rects[] = {
    frame::mouse_parent(elevator_trim_help),
    frame::mouse_child({ button_x, down_button_y, button_size, button_size }, CURSOR_DOWN_ARROW,
                       MOUSE_LEFT_CLICK | MOUSE_REPEAT_WHILE_HELD, down_pressed),
    frame::mouse_child_event({ button_x, strip_y, button_size, strip_height }, CURSOR_HAND, MOUSE_LEFT_CLICK,
                             strip_event),
    frame::mouse_child({ button_x, up_button_y, button_size, button_size }, CURSOR_UP_ARROW,
                       MOUSE_LEFT_CLICK | MOUSE_REPEAT_WHILE_HELD, up_pressed),
    frame::mouse_end_of_parent,
    frame::mouse_end_of_list,
};
