// wheellamps: the brake lamp panel, as the frame sees them.
#pragma once

#include "frame/frame.h"

extern ELEMENT_HEADER *wheellamps_elements[];
extern MOUSERECT wheellamps_mouse_rects[];

inline constexpr frame::gauge this_gauge = {
    .name = "wheellamps",
    .default_width_mm = 13,
    .element_list = wheellamps_elements,
    .mouse_rects = wheellamps_mouse_rects,
    .kill = frame::kill_order::unregister_mouse_first,
};
