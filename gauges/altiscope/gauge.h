// altiscope: the radar altimeter, as the frame sees them.
#pragma once

#include "frame/frame.h"

// The root list is the root element alone: the host reads nothing after it.
extern ELEMENT_HEADER *altiscope_elements[1];
extern MOUSERECT altiscope_mouse_rects[];

void altiscope_alert_check();

inline constexpr frame::gauge this_gauge = {
    .name = "Altiscope Radar Altimeter",
    .default_width_mm = 57,
    .element_list = altiscope_elements,
    .mouse_rects = altiscope_mouse_rects,
    .before_update = altiscope_alert_check,
    .kill = frame::kill_order::kill_elements_first,
};
