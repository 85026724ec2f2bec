// What the steps and the live window see: a gauge's picture as it would show now, drawn by its own
// draw routine, and a panel window's picture made of its gauges' pictures.
#pragma once
#include "module/gauge.h"
#include "picture/picture.h"

// The frame as the gauge would show it now: the last one plotted, after calling the gauge's draw
// routine first when module code has run since (or nothing was plotted yet).
const picture &current_frame(placed_gauge &g);
// What the steps see: a single gauge's frame, or on a panel the current window: its background
// with every gauge's whole picture laid scaled on its place (lay_scaled), in panel order.
const picture &shown_picture();
// A number that changes whenever the picture shown_picture() last returned does (never 0 once it
// has returned one): what the live window compares to draw only a change.
uint64_t shown_picture_version();
