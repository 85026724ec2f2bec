// Bitmap resources as a module carries them: a device-independent bitmap without file header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture, kept for drawing: rows top to bottom, 3 bytes (R, G, B) a pixel.
struct Bitmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Checks and decodes one resource: a BITMAPINFOHEADER, one plane, uncompressed, 8 bits a pixel
// with a palette of at most 256 colours, or 24 bits. Returns "" or why the data was refused.
std::string decodeDib(const uint8_t* data, size_t size, Bitmap& out);
