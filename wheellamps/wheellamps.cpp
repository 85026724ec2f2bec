// wheellamps: a large centre lamp and two small side lamps, each lit while its simulator
// variable is above zero, and two click areas that each send one key event.
#include "gauge.h"
#include "layout.h"

using namespace wheellamps;

namespace {

constexpr uint32_t CENTRE_LAMP_VAR = 0x143;
constexpr uint32_t LEFT_LAMP_VAR = 0x140;
constexpr uint32_t RIGHT_LAMP_VAR = 0x141;
constexpr uint32_t LEFT_AREA_EVENT = 0x100D8;
constexpr uint32_t RIGHT_AREA_EVENT = 0x10034;

constexpr uint32_t BACKGROUND_FLAGS = 0x4001;
constexpr uint32_t LAMP_FLAGS = 0x4003;

// What a lamp icon shows: its one image, or none so that the unlit lamp painted on the
// background shows through.
constexpr double LIT = 0.0;
constexpr double UNLIT = -1.0;

double __stdcall centre_lamp_callback(MODULE_VAR *);
double __stdcall left_lamp_callback(MODULE_VAR *);
double __stdcall right_lamp_callback(MODULE_VAR *);
uint32_t __stdcall left_area_function(PIXPOINT *, uint32_t);
uint32_t __stdcall right_area_function(PIXPOINT *, uint32_t);

extern ELEMENT_ICON centre_lamp_icon, left_lamp_icon, right_lamp_icon;
extern FAILURE_RECORD no_failures[];

// The elements form a chain, each next-element list holding one element: background, centre
// lamp, left lamp, right lamp.
constinit ELEMENT_HEADER *after_background[] = {&centre_lamp_icon.header, nullptr};
constinit ELEMENT_HEADER *after_centre_lamp[] = {&left_lamp_icon.header, nullptr};
constinit ELEMENT_HEADER *after_left_lamp[] = {&right_lamp_icon.header, nullptr};

constinit ELEMENT_STATIC_IMAGE background = {
    .header = {
        .kind = ELEMENT_KIND_STATIC_IMAGE,
        .resource = background_bitmap,
        .position = {0, 0},
        .previous_position = {},
        .pivot = {},
        .gauge = &gauge_header,
        .previous = nullptr,
        .next = after_background,
        .failures = nullptr,
        .image_flags = BACKGROUND_FLAGS,
        .special_flags = 0,
        .reserved = 0,
    },
    .host_image = {},
};

constinit ELEMENT_ICON centre_lamp_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = centre_lamp_bitmap,
        .position = {centre_lamp.x, centre_lamp.y},
        .previous_position = {},
        .pivot = {},
        .gauge = &gauge_header,
        .previous = nullptr,
        .next = after_centre_lamp,
        .failures = no_failures,
        .image_flags = LAMP_FLAGS,
        .special_flags = 0,
        .reserved = 0,
    },
    .source = {.id = CENTRE_LAMP_VAR, .host_4 = 0, .host_8 = 0, .value = 0.0, .host_20 = 0.0},
    .callback = centre_lamp_callback,
    .zero_92 = {},
    .icon_count = 1,
    .host_116 = {},
};

constinit ELEMENT_ICON left_lamp_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = left_lamp_bitmap,
        .position = {left_lamp.x, left_lamp.y},
        .previous_position = {},
        .pivot = {},
        .gauge = &gauge_header,
        .previous = nullptr,
        .next = after_left_lamp,
        .failures = no_failures,
        .image_flags = LAMP_FLAGS,
        .special_flags = 0,
        .reserved = 0,
    },
    .source = {.id = LEFT_LAMP_VAR, .host_4 = 0, .host_8 = 0, .value = 0.0, .host_20 = 0.0},
    .callback = left_lamp_callback,
    .zero_92 = {},
    .icon_count = 1,
    .host_116 = {},
};

constinit ELEMENT_ICON right_lamp_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = right_lamp_bitmap,
        .position = {right_lamp.x, right_lamp.y},
        .previous_position = {},
        .pivot = {},
        .gauge = &gauge_header,
        .previous = nullptr,
        .next = nullptr,
        .failures = no_failures,
        .image_flags = LAMP_FLAGS,
        .special_flags = 0,
        .reserved = 0,
    },
    .source = {.id = RIGHT_LAMP_VAR, .host_4 = 0, .host_8 = 0, .value = 0.0, .host_20 = 0.0},
    .callback = right_lamp_callback,
    .zero_92 = {},
    .icon_count = 1,
    .host_116 = {},
};

// Each lamp looks its variable up itself, into a record of its own, and never reads the
// record the host hands its callback.
constinit MODULE_VAR centre_lamp_record = {.id = CENTRE_LAMP_VAR, .host_4 = 0, .host_8 = 0, .value = 0.0, .host_20 = 0.0};
constinit MODULE_VAR left_lamp_record = {.id = LEFT_LAMP_VAR, .host_4 = 0, .host_8 = 0, .value = 0.0, .host_20 = 0.0};
constinit MODULE_VAR right_lamp_record = {.id = RIGHT_LAMP_VAR, .host_4 = 0, .host_8 = 0, .value = 0.0, .host_20 = 0.0};

// No failure is attached to the lamps: the table is its end marker alone.
constinit FAILURE_RECORD no_failures[] = {{.key = 0, .action = 0, .zero = 0}};

constexpr MOUSERECT area(const box &b, mouse_cursor cursor, mouse_function function) {
    return {
        .kind = MOUSE_CHILD,
        .box = {b.x, b.y, b.width, b.height},
        .cursor = cursor,
        .help_id = 0,
        .mouse_flags = MOUSE_LEFT_CLICK,
        .event_id = 0,  // the functions send their key events themselves
        .function = function,
        .host_40 = 0,
    };
}

}  // namespace

constinit ELEMENT_HEADER *wheellamps_elements[] = {&background.header, nullptr};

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
    static constexpr double lamp_result[2] = {UNLIT, LIT};
    const uint64_t bits = __builtin_bit_cast(uint64_t, record.value);
    return lamp_result[bits - 1 < 0x7FF0000000000000u];
}

double __stdcall centre_lamp_callback(MODULE_VAR *) { return lamp(centre_lamp_record); }
double __stdcall left_lamp_callback(MODULE_VAR *) { return lamp(left_lamp_record); }
double __stdcall right_lamp_callback(MODULE_VAR *) { return lamp(right_lamp_record); }

uint32_t __stdcall left_area_function(PIXPOINT *, uint32_t) {
    frame::host()->trigger_key_event(LEFT_AREA_EVENT, 0);
    return 0;
}

uint32_t __stdcall right_area_function(PIXPOINT *, uint32_t) {
    frame::host()->trigger_key_event(RIGHT_AREA_EVENT, 0);
    return 0;
}

}  // namespace
