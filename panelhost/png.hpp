// Pictures of frames as PNG files, written with stb_image_write.
#pragma once
#include <string>
#include <vector>

#include "render.hpp"

// Writes the frame with each pixel as a zoom x zoom square, replacing the file only once the
// whole picture is written. Returns "" or why the file could not be written.
std::string writePng(const std::string& path, const Frame& f, int zoom);

// The frames in rows of `columns`, on a dark ground with a gap around each.
Frame contactSheet(const std::vector<Frame>& frames, int columns);
