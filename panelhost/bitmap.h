// Bitmap resources as a module carries them: a device-independent bitmap without file header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture, kept for drawing: rows top to bottom, 3 bytes (R, G, B) a pixel.
struct decoded_bitmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // For turning needles, made at their first drawing: one 32-bit pixel each, 0 where black
    // (transparent), else 0xFFRRGGBB, with a transparent border one pixel wide; and the box of
    // columns x0..x1 and rows y0..y1 that holds every pixel that is not black (x0 > x1: none).
    struct needle_cache {
        std::vector<uint32_t> padded;
        int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };
    mutable needle_cache needle;
};

// Checks and decodes one resource: a BITMAPINFOHEADER, one plane, uncompressed, 8 bits a pixel
// with a palette of at most 256 colours, or 24 bits. Returns "" or why the data was refused.
std::string decode_dib(const uint8_t *data, size_t size, decoded_bitmap &out);
