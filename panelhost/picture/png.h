// Pictures of frames as PNG files, laid out by stb_image_write and compressed by libdeflate.
#pragma once
#include <string>
#include <vector>

#include "picture/picture.h"

// Writes the frame with each pixel as a zoom x zoom square, replacing the file only once the
// whole picture is written. Returns "" or why the file could not be written.
std::string write_png(const std::string &path, const picture &f, int zoom);

// Whether the file starts with the PNG signature: a picture of an earlier run.
bool holds_png(const std::string &path);

// The frames in rows of `columns`, on a dark ground with a gap around each. Returns "" or why the
// sheet would hold more than a picture file may (limits::picture_file_pixels).
std::string contact_sheet(const std::vector<picture> &frames, int columns, picture &sheet);
