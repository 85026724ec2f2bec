// The largest pictures panelhost draws, stated once. Every size computed from a panel.cfg, a
// module, a step or the command line is computed in 64 bits and held against these before any
// memory is taken for it; beyond them it is refused with one line naming the value and the limit.
// Plain C++: the panel.cfg lint, also built natively for its tests, checks against them too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace limits {

// A panel window's picture (its background bitmap), and show's window (its picture at --scale).
// A 1998 panel window filled a screen of at most 1600 x 1200 pixels: this is more than twice that
// each way. Such a picture takes 48 MB, 3 bytes a pixel.
inline constexpr int64_t window_side = 4096;
// A gauge's picture: each bitmap of its module, and its picture as scaled onto its window.
inline constexpr int64_t gauge_side = 4096;
// A picture file (png, sheet, a flight's frames), its zoom included: 8192 x 8192 pixels, 192 MB as
// RGB. It also bounds the pictures `snap` keeps for the next sheet, which holds them all.
inline constexpr int64_t picture_file_pixels = int64_t(8192) * 8192;

// "" when a picture of width x height fits `side` pixels a side, or "W x H pixels, more than the
// largest WHAT, S x S" ("window panelhost draws").
inline std::string beyond(int64_t width, int64_t height, int64_t side, const char *what) {
    if (width <= side && height <= side) return "";
    char out[160];
    std::snprintf(out, sizeof out, "%lld x %lld pixels, more than the largest %s, %lld x %lld", (long long)width,
                  (long long)height, what, (long long)side, (long long)side);
    return out;
}

}  // namespace limits
