// altiscope: a radar altimeter.  A needle shows the height above the ground over a non-linear
// dial from 0 to 2500 ft; a bug shows the decision height, set with a two-halved knob; an armed
// decision-height alert fires once, sending a key event and switching from the green lamp to the
// red one.
#include "dial.h"
#include "gauge.h"
#include "layout.h"

using namespace altiscope;

namespace {

constexpr uint32_t altitude_var = 0x49;       // meters
constexpr uint32_t ground_elevation_var = 2;  // meters x 256
constexpr uint32_t decision_height_event = 0x1002C;

constexpr double max_height_m = 762.0;  // 2500 ft, the end of the dial
constexpr double feet_per_meter = 3.28083989501312;
constexpr int32_t max_decision_height_ft = 2500;

constexpr uint32_t needle_flags = IMAGE_BIT_0 | IMAGE_TRANSPARENT;
constexpr uint32_t lamp_flags = IMAGE_TRANSPARENT | IMAGE_BIT_2;

// Module state: 0 at load, kept across a kill and a later install.
constinit int32_t ground_elevation_m = 0;     // written by the ground needle, read by the height needle
constinit int32_t height_above_ground_m = 0;  // at most 762; read by the alert at the next update
constinit int32_t decision_height_ft = 0;     // one of the bug's positions, 0 to 2500
constinit int32_t armed = 0;

// Whole units of v / 2^halvings, dropping the fraction (99.9 gives 99, -3.9 gives -3).  The host
// may hand over any 64-bit value, and converting one whose whole part does not fit 32 bits is
// undefined (x87 code would store 0x80000000 even for a huge positive value): beyond the range it
// saturates, and NaN counts as 0.  It works on the bits, which spares the two x87 control-word
// switches of a truncating conversion; and dividing by a power of two is exact, so cutting
// v / 256 is cutting v with its exponent lowered by 8.  Inlined, so that the variable's bits are
// read as two integers, not passed through an x87 load and store.
[[gnu::always_inline]] inline int32_t truncate(const double &v, int halvings = 0) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, v);
    const uint32_t high = uint32_t(bits >> 32), low = uint32_t(bits);
    const uint32_t biased_exponent = high >> 20 & 0x7FF;
    if (biased_exponent == 0x7FF && ((high & 0xFFFFF) | low) != 0) return 0;  // NaN
    const int exponent = int(biased_exponent) - 1023 - halvings;              // |v| / 2^halvings = 1.f x 2^exponent
    if (exponent < 0) return 0;                                               // below 1: zeros and subnormals too
    const bool negative = high >> 31;
    if (exponent >= 31) return negative ? INT32_MIN : INT32_MAX;    // -2^31 itself included; infinities
    const uint32_t significand_high = (high & 0xFFFFF) | 0x100000;  // 1.f x 2^20, the top 21 bits
    const uint32_t magnitude = exponent <= 20 ? significand_high >> (20 - exponent)
                                              : significand_high << (exponent - 20) | low >> (52 - exponent);
    return negative ? int32_t(0u - magnitude) : int32_t(magnitude);
}

double __stdcall height_callback(MODULE_VAR *var) {
    const int32_t altitude_m = truncate(var->value);
    // The ground elevation is the one the ground needle stored during the previous update.  Two
    // 32-bit values differ by less than 2^33, which a double holds exactly: each is converted
    // from 32 bits, so no 64-bit integer is stored in halves and read back whole by the x87.
    double height_m = double(altitude_m) - double(ground_elevation_m);
    if (height_m > max_height_m) height_m = max_height_m;  // no lower bound
    var->value = height_m;
    // The stored height is the value field cut to 32 bits; it is whole already, so cutting it is
    // clamping the difference, in integers.  A difference beyond 32 bits has the altitude's sign.
    int32_t difference;
    if (__builtin_sub_overflow(altitude_m, ground_elevation_m, &difference))
        difference = altitude_m < 0 ? INT32_MIN : INT32_MAX;
    height_above_ground_m = difference > int32_t(max_height_m) ? int32_t(max_height_m) : difference;
    return height_m;
}

double __stdcall ground_callback(MODULE_VAR *var) {
    ground_elevation_m = truncate(var->value, 8);  // meters x 256
    return static_cast<double>(ground_elevation_m);
}

double __stdcall bug_callback(MODULE_VAR *var) {
    var->value = static_cast<double>(decision_height_ft);
    return var->value;
}

// The knob's steps: 10 ft up to 100, 20 ft up to 500, 100 ft above.  Going down, each threshold
// lies one step higher, so that both directions walk the same values.
constexpr int32_t raised(int32_t feet) {
    const int32_t step = feet < 100 ? 10 : feet < 500 ? 20 : 100;
    return feet + step > max_decision_height_ft ? max_decision_height_ft : feet + step;
}

constexpr int32_t lowered(int32_t feet) {
    const int32_t step = feet < 120 ? 10 : feet < 600 ? 20 : 100;
    return feet - step < 0 ? 0 : feet - step;
}

// Every setting the knob reaches, up from 0 and down from 2500, is a position of the bug, in
// order, and the knob stops at both ends.
constexpr bool knob_walks_the_bug_marks() {
    int32_t feet = 0;
    for (const dial::bug_mark &m : dial::bug_marks) {
        if (m.feet != feet) return false;
        feet = raised(feet);
    }
    if (feet != max_decision_height_ft) return false;
    for (int i = dial::bug_mark_count - 1; i >= 0; --i) {
        if (dial::bug_marks[i].feet != feet) return false;
        feet = lowered(feet);
    }
    return feet == 0;
}
static_assert(knob_walks_the_bug_marks());

uint32_t __stdcall increase(PIXPOINT *, uint32_t) {
    decision_height_ft = raised(decision_height_ft);
    return 0;
}

uint32_t __stdcall decrease(PIXPOINT *, uint32_t) {
    decision_height_ft = lowered(decision_height_ft);
    return 0;
}

template <int N>
struct calibration {
    NONLINEARITY entries[N];
};

constexpr calibration<dial::height_mark_count> height_calibration_from_dial() {
    calibration<dial::height_mark_count> c{};
    for (int i = 0; i < dial::height_mark_count; ++i) {
        const dial::height_mark &m = dial::height_marks[i];
        c.entries[i] = { .point = { m.at.x, m.at.y }, .value = m.meters };
    }
    return c;
}

constexpr calibration<dial::bug_mark_count> bug_calibration_from_dial() {
    calibration<dial::bug_mark_count> c{};
    for (int i = 0; i < dial::bug_mark_count; ++i) {
        const dial::bug_mark &m = dial::bug_marks[i];
        c.entries[i] = { .point = { m.at.x, m.at.y }, .value = double(m.feet) };
    }
    return c;
}

constinit calibration<dial::height_mark_count> height_calibration = height_calibration_from_dial();
constinit calibration<dial::bug_mark_count> bug_calibration = bug_calibration_from_dial();

// Every element names this table.
constinit FAILURE_RECORD failures[] = {
    { .key = 1, .action = 1 },
    {},
};

constinit ELEMENT_NEEDLE height_needle = {
    .header = {
        .kind = ELEMENT_KIND_NEEDLE,
        .resource = height_needle_bitmap,
        .position = {centre_x, centre_y},
        .pivot = {needle_pivot_x, needle_pivot_y},
        .gauge = &gauge_header,
        .failures = failures,
        .image_flags = needle_flags,
    },
    .source = {.id = altitude_var},
    .callback = height_callback,
    .constant_a = NEEDLE_CONSTANT_A,
    .constant_b = NEEDLE_CONSTANT_B,
    .calibration = height_calibration.entries,
    .calibration_count = dial::height_mark_count,
};

// Shows nothing: its bitmap is black throughout.  It stands after the height needle, so the
// height needle always works with the ground elevation of the previous update.
constinit ELEMENT_NEEDLE ground_needle = {
    .header = {
        .kind = ELEMENT_KIND_NEEDLE,
        .resource = ground_needle_bitmap,
        .position = {centre_x, centre_y},
        .pivot = {needle_pivot_x, needle_pivot_y},
        .gauge = &gauge_header,
        .failures = failures,
        .image_flags = needle_flags,
    },
    .source = {.id = ground_elevation_var},
    .callback = ground_callback,
    .constant_a = NEEDLE_CONSTANT_A,
    .constant_b = NEEDLE_CONSTANT_B,
};

constinit ELEMENT_NEEDLE bug = {
    .header = {
        .kind = ELEMENT_KIND_NEEDLE,
        .resource = bug_bitmap,
        .position = {centre_x, centre_y},
        .pivot = {bug_pivot_x, bug_pivot_y},
        .gauge = &gauge_header,
        .failures = failures,
        .image_flags = needle_flags,
    },
    .callback = bug_callback,
    .constant_a = NEEDLE_CONSTANT_A,
    .constant_b = NEEDLE_CONSTANT_B,
    .calibration = bug_calibration.entries,
    .calibration_count = dial::bug_mark_count,
};

// The lamps have no callback: each shows its one image while its hidden bit is clear.
constinit ELEMENT_ICON green_lamp = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = green_lamp_bitmap,
        .position = {lamp_x, lamp_y},
        .gauge = &gauge_header,
        .failures = failures,
        .image_flags = lamp_flags,
    },
    .icon_count = 1,
};

constinit ELEMENT_ICON red_lamp = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = red_lamp_bitmap,
        .position = {lamp_x, lamp_y},
        .gauge = &gauge_header,
        .failures = failures,
        .image_flags = lamp_flags,
    },
    .icon_count = 1,
};

constinit ELEMENT_HEADER *dial_elements[] = {
    &height_needle.header, &ground_needle.header, &bug.header, &green_lamp.header, &red_lamp.header, nullptr,
};

constinit ELEMENT_STATIC_IMAGE background = {
    .header = {
        .kind = ELEMENT_KIND_STATIC_IMAGE,
        .resource = background_bitmap,
        .gauge = &gauge_header,
        .next = dial_elements,
        .failures = failures,
        .image_flags = IMAGE_BIT_0,
    },
};

void show(ELEMENT_ICON &lamp) { lamp.header.image_flags &= ~IMAGE_HIDDEN; }
void hide(ELEMENT_ICON &lamp) { lamp.header.image_flags |= IMAGE_HIDDEN; }

uint32_t __stdcall arm(PIXPOINT *, uint32_t) {
    show(green_lamp);
    armed = 1;
    return 0;
}

uint32_t __stdcall off(PIXPOINT *, uint32_t) {
    hide(green_lamp);
    hide(red_lamp);
    armed = 0;
    return 0;
}

// The aircraft has reached the decision height when its height above the ground, in feet, is at
// or below the setting.  Below the ground (a negative height) counts as reached.
bool decision_height_reached() { return double(height_above_ground_m) * feet_per_meter <= double(decision_height_ft); }

// Every control repeats while the button is held.
constexpr MOUSERECT control(PIXBOX box, mouse_cursor cursor, mouse_function function) {
    return frame::mouse_child(box, cursor, MOUSE_LEFT_CLICK | MOUSE_REPEAT_WHILE_HELD, function);
}

}  // namespace

// Runs at the start of every update, before the elements: so it sees the height that the height
// needle stored during the previous update.  It fires once per arming.
void altiscope_alert_check() {
    if (armed == 1 && decision_height_reached()) {
        frame::host()->trigger_key_event(decision_height_event, 0);
        hide(green_lamp);
        show(red_lamp);
        armed = 0;
    }
}

constinit ELEMENT_HEADER *altiscope_elements[1] = { &background.header };

constinit MOUSERECT altiscope_mouse_rects[] = {
    frame::mouse_parent(),
    control(knob_decrease_box, CURSOR_DOWN_ARROW, decrease),
    control(knob_increase_box, CURSOR_UP_ARROW, increase),
    control(arm_box, CURSOR_UP_ARROW, arm),
    control(off_box, CURSOR_DOWN_ARROW, off),
    frame::mouse_end_of_parent,
    frame::mouse_end_of_list,
};
