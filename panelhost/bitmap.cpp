/*
 * Checks one bitmap resource and decodes it into top-to-bottom RGB rows, accepting only 8-bit
 * paletted or 24-bit uncompressed data. Every size is checked against the resource before any
 * pixel is read, and `out` is written only on success.
 */
#include "bitmap.h"

#include <cstring>

#include "common.h"

namespace {
// The top byte is cast before shifting, because a promoted int shifted by 24 could overflow its
// sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

std::string decode_dib(const uint8_t *d, size_t size, decoded_bitmap &out) {
    if (size < 40) return format("%u bytes is too short for a BITMAPINFOHEADER", unsigned(size));
    uint32_t header_size = le32(d);
    if (header_size != 40 && header_size != 108 && header_size != 124)
        return format("header size %u is not that of a BITMAPINFOHEADER (40, 108 or 124)", header_size);
    if (header_size > size) return format("header of %u bytes in a %u-byte resource", header_size, unsigned(size));
    int32_t width = int32_t(le32(d + 4)), height = int32_t(le32(d + 8));
    uint16_t planes = le16(d + 12), bits = le16(d + 14);
    uint32_t compression = le32(d + 16), colours = le32(d + 32);
    if (planes != 1) return format("%u planes, not 1", planes);
    if (bits != 8 && bits != 24) return format("%u bits a pixel, not 8 or 24", bits);
    if (compression != 0) return format("compression %u, not uncompressed (0)", compression);
    if (width <= 0 || width > 0x4000) return format("width %d", width);
    // A negative height marks a top-down picture; `0u - uint32_t(height)` gives its size without
    // signed overflow, so -3 gives 3 rows.
    uint32_t rows = height < 0 ? 0u - uint32_t(height) : uint32_t(height);
    if (rows == 0 || rows > 0x4000) return format("height %d", height);
    if (bits == 8 && colours == 0) colours = 256;
    if (colours > 256) return format("a palette of %u colours, more than 256", colours);
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
    uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    // Computed in 64 bits so that 0x4000 by 0x4000 at 24 bits cannot wrap before the comparison.
    uint64_t need = header_size + 4ull * colours + stride * rows;
    if (need > size)
        return format("%dx%d at %u bits needs %llu bytes with its %u-colour palette, the resource has %u", width,
                      height, bits, (unsigned long long)need, colours, unsigned(size));
    const uint8_t *palette = d + header_size;
    const uint8_t *pixels = palette + 4 * colours;
    decoded_bitmap b;
    b.width = width;
    b.height = int32_t(rows);
    b.rgb.resize(size_t(width) * rows * 3);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t *src = pixels + stride * (height > 0 ? rows - 1 - r : r);  // bottom-up unless negative
        uint8_t *dst = &b.rgb[size_t(r) * width * 3];
        for (int32_t x = 0; x < width; ++x, dst += 3) {
            const uint8_t *bgr;
            if (bits == 8) {
                // A palette smaller than 256 colours leaves byte values that would index past it.
                if (src[x] >= colours)
                    return format("pixel (%d, %u) uses colour %u of a %u-colour palette", x, r, src[x], colours);
                bgr = palette + 4 * src[x];
            } else {
                bgr = src + 3 * x;
            }
            // The stored order is blue, green, red, so it is reversed into R, G, B.
            dst[0] = bgr[2], dst[1] = bgr[1], dst[2] = bgr[0];
        }
    }
    // Any earlier refusal returns without touching `out`, so a failed decode leaves it as it was.
    out = std::move(b);
    return "";
}
