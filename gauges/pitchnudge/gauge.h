// pitchnudge: elevator trim buttons, as the frame sees them.
#pragma once

#include "frame/frame.h"

extern ELEMENT_HEADER *pitchnudge_elements[];
extern MOUSERECT pitchnudge_mouse_rects[];

inline constexpr frame::gauge this_gauge = {
    .name = "pitchnudge",
    .default_width_mm = 40,
    .element_list = pitchnudge_elements,
    .mouse_rects = pitchnudge_mouse_rects,
    .kill = frame::kill_order::unregister_mouse_first,
};
