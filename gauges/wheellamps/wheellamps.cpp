// wheellamps: a large centre lamp and two small side lamps, each lit while its simulator
// variable is above zero, and two click areas that each send one key event.
#include "gauge.h"
#include "layout.h"

using namespace wheellamps;

namespace {

constexpr uint32_t centre_lamp_var = 0x143;
constexpr uint32_t left_lamp_var = 0x140;
constexpr uint32_t right_lamp_var = 0x141;
constexpr uint32_t left_area_event = 0x100D8;
constexpr uint32_t right_area_event = 0x10034;

constexpr uint32_t background_flags = IMAGE_BIT_14 | IMAGE_BIT_0;
constexpr uint32_t lamp_flags = IMAGE_BIT_14 | IMAGE_TRANSPARENT | IMAGE_BIT_0;

// What a lamp icon shows: its one image, or none so that the unlit lamp painted on the
// background shows through.
constexpr double lit = 0.0;
constexpr double unlit = -1.0;

double __stdcall centre_lamp_callback(MODULE_VAR *);
double __stdcall left_lamp_callback(MODULE_VAR *);
double __stdcall right_lamp_callback(MODULE_VAR *);
uint32_t __stdcall left_area_function(PIXPOINT *, uint32_t);
uint32_t __stdcall right_area_function(PIXPOINT *, uint32_t);

extern ELEMENT_ICON centre_lamp_icon, left_lamp_icon, right_lamp_icon;
extern FAILURE_RECORD no_failures[];

// The elements form a chain, each next-element list holding one element: background, centre
// lamp, left lamp, right lamp.
constinit ELEMENT_HEADER *after_background[] = { &centre_lamp_icon.header, nullptr };
constinit ELEMENT_HEADER *after_centre_lamp[] = { &left_lamp_icon.header, nullptr };
constinit ELEMENT_HEADER *after_left_lamp[] = { &right_lamp_icon.header, nullptr };

constinit ELEMENT_STATIC_IMAGE background = {
    .header = {
        .kind = ELEMENT_KIND_STATIC_IMAGE,
        .resource = background_bitmap,
        .gauge = &gauge_header,
        .next = after_background,
        .image_flags = background_flags,
    },
};

constinit ELEMENT_ICON centre_lamp_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = centre_lamp_bitmap,
        .position = {centre_lamp.x, centre_lamp.y},
        .gauge = &gauge_header,
        .next = after_centre_lamp,
        .failures = no_failures,
        .image_flags = lamp_flags,
    },
    .source = {.id = centre_lamp_var},
    .callback = centre_lamp_callback,
    .icon_count = 1,
};

constinit ELEMENT_ICON left_lamp_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = left_lamp_bitmap,
        .position = {left_lamp.x, left_lamp.y},
        .gauge = &gauge_header,
        .next = after_left_lamp,
        .failures = no_failures,
        .image_flags = lamp_flags,
    },
    .source = {.id = left_lamp_var},
    .callback = left_lamp_callback,
    .icon_count = 1,
};

constinit ELEMENT_ICON right_lamp_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = right_lamp_bitmap,
        .position = {right_lamp.x, right_lamp.y},
        .gauge = &gauge_header,
        .failures = no_failures,
        .image_flags = lamp_flags,
    },
    .source = {.id = right_lamp_var},
    .callback = right_lamp_callback,
    .icon_count = 1,
};

// Each lamp looks its variable up itself, into a record of its own, and never reads the
// record the host hands its callback.
constinit MODULE_VAR centre_lamp_record = { .id = centre_lamp_var };
constinit MODULE_VAR left_lamp_record = { .id = left_lamp_var };
constinit MODULE_VAR right_lamp_record = { .id = right_lamp_var };

// No failure is attached to the lamps: the table is its end marker alone.
constinit FAILURE_RECORD no_failures[] = { {} };

// A single click: the functions send their key events themselves.
constexpr MOUSERECT area(const box &b, mouse_cursor cursor, mouse_function function) {
    return frame::mouse_child({ b.x, b.y, b.width, b.height }, cursor, MOUSE_LEFT_CLICK, function);
}

}  // namespace

constinit ELEMENT_HEADER *wheellamps_elements[] = { &background.header, nullptr };

constinit MOUSERECT wheellamps_mouse_rects[] = {
    frame::mouse_parent(),
    area(left_area, CURSOR_DOWN_ARROW, left_area_function),
    area(right_area, CURSOR_UP_ARROW, right_area_function),
    frame::mouse_end_of_parent,
    frame::mouse_end_of_list,
};

namespace {

// Once, not in each of the three callbacks: that keeps the code within one 512-byte file unit.
[[gnu::noinline]] double lamp(MODULE_VAR &record) {
    frame::host()->lookup_var(&record);
    // Above zero, read on the bits: the positive doubles from the smallest subnormal to +infinity
    // are the bit patterns 1 to 0x7FF0000000000000; zeros, negatives and NaNs fall outside.  An
    // integer compare and one load, where a float compare and a choice of two constants take
    // half a dozen x87 instructions.
    static constexpr double lamp_result[2] = { unlit, lit };
    const uint64_t bits = __builtin_bit_cast(uint64_t, record.value);
    return lamp_result[bits - 1 < 0x7FF0000000000000u];
}

double __stdcall centre_lamp_callback(MODULE_VAR *) { return lamp(centre_lamp_record); }
double __stdcall left_lamp_callback(MODULE_VAR *) { return lamp(left_lamp_record); }
double __stdcall right_lamp_callback(MODULE_VAR *) { return lamp(right_lamp_record); }

uint32_t __stdcall left_area_function(PIXPOINT *, uint32_t) {
    frame::host()->trigger_key_event(left_area_event, 0);
    return 0;
}

uint32_t __stdcall right_area_function(PIXPOINT *, uint32_t) {
    frame::host()->trigger_key_event(right_area_event, 0);
    return 0;
}

}  // namespace
