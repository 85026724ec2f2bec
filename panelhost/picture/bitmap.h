// Bitmaps: the resources a module carries (a device-independent bitmap without file header) and
// the .bmp files a panel's windows show.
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

// Checks and decodes one resource: a BITMAPINFOHEADER or a later version of it (V2 to V5), one
// plane, bottom-up or top-down (a negative height), uncompressed: 1, 4 or 8 bits a pixel with a
// palette (as many colours as biClrUsed says, all that the bits can tell when 0), 24 bits, or 32
// (with colour masks of 8 bits each, or none); its palette after the header (and after the masks
// that follow a BITMAPINFOHEADER), its pixels right after the palette. Returns "" or why the data
// was refused, in one line.
std::string decode_dib(const uint8_t *data, size_t size, decoded_bitmap &out);

// A .bmp file: its 14-byte file header, then the bitmap as decode_dib reads it, but its pixels
// where the file header says (bfOffBits), which may leave a gap after the palette.
std::string decode_bmp_file(const uint8_t *data, size_t size, decoded_bitmap &out);
