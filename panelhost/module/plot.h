// What a gauge's elements draw: its records turned into draw items and drawn. Calls no module code.
#pragma once
#include <cstdint>

#include "module/gauge.h"
#include "picture/picture.h"

// element_list_plot: the tree under `root` drawn, the background first (it gives the picture its
// size), then every element shown, in tree order. A record that cannot be drawn (no bitmap
// loaded, an icon index outside its images, a needle value that gives no direction) stops the run
// naming the element. The gauge's `frame` is drawn again, and its version changed, only where
// something in it changed.
void plot_elements(placed_gauge &g, uint32_t root);
