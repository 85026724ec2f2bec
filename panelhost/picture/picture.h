// A picture as panelhost draws, scales and writes it.
#pragma once
#include <cstdint>
#include <vector>

// A picture: rows top to bottom, 3 bytes (R, G, B) a pixel.
struct picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int32_t x, int32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// A picture as last laid somewhere scaled, and that picture scaled (RGBA): kept while the picture
// stays the same, so that laying it again costs no scaling.
struct scaled_copy {
    picture source;
    bool transparent = false;
    std::vector<uint8_t> rgba;
};
