// The live window opened on the gauges: its messages go to the mouse, the keys and the painting.
#pragma once

namespace live {

// Opens it at the size of the picture shown, at --scale; the run ends saying why when it cannot.
void open_window();

}  // namespace live
