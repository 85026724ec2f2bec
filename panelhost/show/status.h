// What the window says under the gauges and in its title: the rectangle under the mouse, the
// variables, the latest key events, the reloads; drawn only when it changes.
#pragma once
#include <string>

namespace live {

std::string title_text();
void make_status_font();

// The picture and the status lines drawn again where they changed, and the window told to show them.
void repaint();

}  // namespace live
