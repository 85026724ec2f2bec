// modeplate: the autobrake mode strip, as the frame sees it.
#pragma once

#include "frame/frame.h"

extern ELEMENT_HEADER *modeplate_elements[];

inline constexpr frame::gauge this_gauge = {
    .name = "Decelpanel",
    .default_width_mm = 80,
    .element_list = modeplate_elements,
    .one_module_routine = true,
};
