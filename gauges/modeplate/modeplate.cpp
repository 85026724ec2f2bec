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

// Each setting's image as the host takes it, [in use][setting]: the callback loads its result
// straight from here, with no integer passed through the stack to reach the x87.
struct image_table {
    float image[2][setting_count];
};

constexpr image_table images_of_settings() {
    image_table table{};
    for (int i = 0; i < setting_count; ++i) {
        table.image[0][i] = settings[i].idle_image;
        table.image[1][i] = settings[i].in_use_image;
    }
    return table;
}

constexpr image_table mode_images = images_of_settings();

// The image for decelunit's values of this moment; nothing is remembered between calls.
double __stdcall mode_image(MODULE_VAR *) {
    const int32_t in_use = ab_in_use;
    const int32_t selected = autobrakes;
    if (selected < 0 || selected >= setting_count) return unknown_setting_image;
    return mode_images.image[in_use == 1][selected];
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
