// modeplate: a one-line strip that reads AUTOBRAKE and the autobrake selector's setting, in
// blue while the autobrake is not in use and in red while it is.  Both come from decelunit,
// which exports them as integers; the loader binds them when it loads this module.
#include "gauge.h"
#include "layout.h"

// decelunit's integers, read through their imported addresses at every callback.
extern "C" __declspec(dllimport) int32_t autobrakes;
extern "C" __declspec(dllimport) int32_t ab_in_use;

using namespace modeplate;

namespace {

// The image for decelunit's values of this moment; nothing is remembered between calls.
double __stdcall mode_image(MODULE_VAR *) {
    const int32_t in_use = ab_in_use;
    const int32_t selected = autobrakes;
    if (selected < 0 || selected >= setting_count) return unknown_setting_image;
    const setting &s = settings[selected];
    return in_use == 1 ? s.in_use_image : s.idle_image;
}

constinit ELEMENT_ICON mode_icon = {
    .header = {
        .kind = ELEMENT_KIND_ICON,
        .resource = first_image,
        .gauge = &gauge_header,
        .image_flags = IMAGE_BIT_2,
    },
    .callback = mode_image,
    .icon_count = image_count,
};

constinit ELEMENT_HEADER *strip_elements[] = { &mode_icon.header, nullptr };

// The background is image 0's bitmap; the icon covers it exactly.
constinit ELEMENT_STATIC_IMAGE background = {
    .header = {
        .kind = ELEMENT_KIND_STATIC_IMAGE,
        .resource = first_image,
        .gauge = &gauge_header,
        .next = strip_elements,
        .image_flags = IMAGE_BIT_2,
    },
};

}  // namespace

// The host reads only the root pointer, so the list has no end marker.
constinit ELEMENT_HEADER *modeplate_elements[] = { &background.header };
