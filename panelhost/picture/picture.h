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

// A picture as last laid somewhere scaled: which picture (its version, a number that changes
// whenever the picture does) at which size, and that picture scaled, ready to blend. Kept while
// the picture stays the same, so that laying it again costs no scaling.
struct scaled_copy {
    uint64_t version = 0;  // 0: nothing kept
    picture source;        // the picture of that version, to find what a new one changed
    int32_t width = 0, height = 0;
    bool transparent = false;
    // A pixel as 4 values: each colour times its alpha plus 127 (the rounding), then 255 - alpha.
    std::vector<uint16_t> premultiplied;
};
