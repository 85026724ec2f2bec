// modeplate: the autobrake mode strip, as the frame sees it.
#pragma once

#include "frame/frame.h"

extern ELEMENT_HEADER *modeplate_elements[];

inline constexpr frame::gauge this_gauge = {
    .name = "Decelpanel",
    .default_width_mm = 80,
    .element_list = modeplate_elements,
    .mouse_rects = nullptr,
    .before_update = nullptr,
    .kill = frame::kill_order::unregister_mouse_first,  // no mouse list: kill only kills the elements
    .one_module_routine = true,
};
