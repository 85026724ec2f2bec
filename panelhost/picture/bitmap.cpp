/*
 * Decodes a device-independent bitmap, either a module resource or a .bmp file, into RGB rows
 * ordered top to bottom. read_header checks the header and fills a dib_header with the shape,
 * colour shifts, palette size and row stride. Each public entry point then checks that the palette
 * and pixels fit the buffer before decode_pixels walks every row through read_pixel. Every step
 * returns a one-line reason for refusal, or "" on success.
 */
#include "picture/bitmap.h"

#include <algorithm>
#include <iterator>

#include "base/common.h"

namespace {

// The last byte is widened to uint32_t before its shift, so a byte of 0x80 or more does not shift
// into the sign bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t uncompressed = 0, colour_masks = 3;
constexpr size_t file_header_size = 14;

// A BITMAPINFOHEADER and the later versions that only add fields after it: V2 and V3 (the colour
// masks inside the header), V4 and V5 (colour space, then profile).
constexpr uint32_t header_sizes[] = { 40, 52, 56, 108, 124 };

// The header read: the bitmap's shape and where its parts lie, from the header's start.
struct dib_header {
    uint32_t size = 0, compression = 0, colours = 0;
    int32_t width = 0, height = 0;
    uint32_t rows = 0;
    uint16_t bits = 0;
    int shifts[3] = { 16, 8, 0 };  // of red, green and blue in a 32-bit pixel
    uint32_t palette_at = 0;       // after the header and the masks that follow a BITMAPINFOHEADER
    uint64_t stride = 0;

    // Computed in 64 bits; read_palette_size caps colours at 256, so the palette ends at most 1024
    // bytes past palette_at.
    uint64_t palette_end() const { return palette_at + 4ull * colours; }
    // Width and rows are both capped at 0x4000, so this stays within 64 bits: 16384 pixels at 32
    // bits give a stride of 65536, times 16384 rows is 2^30 bytes.
    uint64_t pixel_bytes() const { return stride * rows; }
};

const char *compression_name(uint32_t c) {
    static const char *const names[] = { "none", "run-length, 8 bits",    "run-length, 4 bits", "colour masks", "JPEG",
                                         "PNG",  "colour and alpha masks" };
    return c < std::size(names) ? names[c] : "unknown";
}

// A colour mask of a 32-bit pixel: 8 bits in a row, as every writer sets them. Its shift, or -1.
int byte_shift(uint32_t mask) {
    // Only eight set bits in a row count, from 0xFF to 0xFF000000. For example, 0x00FF0000 gives
    // 16, while 0 or 0xFFFF give -1.
    for (int shift = 0; shift <= 24; ++shift)
        if (mask == 0xFFu << shift) return shift;
    return -1;
}

std::string read_masks(const uint8_t *d, size_t size, dib_header &h) {
    // After a BITMAPINFOHEADER the three masks follow it; the later headers hold them.
    if (h.size == 40) h.palette_at += 12;
    if (h.palette_at > size) return format("its colour masks end at byte %u, after the bitmap's end", h.palette_at);
    const uint32_t masks[3] = { le32(d + 40), le32(d + 44), le32(d + 48) };
    for (int i = 0; i < 3; ++i) h.shifts[i] = byte_shift(masks[i]);
    if (h.shifts[0] < 0 || h.shifts[1] < 0 || h.shifts[2] < 0)
        return format("colour masks 0x%08X 0x%08X 0x%08X: only masks of 8 bits each are read", masks[0], masks[1],
                      masks[2]);
    return "";
}

std::string read_palette_size(dib_header &h) {
    // Above 8 bits the palette is never read, but its colours still count toward palette_end and
    // so toward the bytes required.
    if (h.bits > 8) {  // a palette there is optional, for displays of few colours
        if (h.colours > 256) return format("a palette of %u colours, more than 256", h.colours);
        return "";
    }
    // At 4 bits most is 16, so a biClrUsed of 0 means 16 entries, or 64 palette bytes.
    const uint32_t most = 1u << h.bits;
    if (h.colours == 0) h.colours = most;
    if (h.colours > most)
        return format("a palette of %u colours, more than %u bits a pixel can use (%u)", h.colours, h.bits, most);
    return "";
}

std::string read_header(const uint8_t *d, size_t size, const char *holder, dib_header &h) {
    if (size < 40) return format("%u bytes is too short for a BITMAPINFOHEADER", unsigned(size));
    h.size = le32(d);
    if (std::find(std::begin(header_sizes), std::end(header_sizes), h.size) == std::end(header_sizes))
        return format(
            "header size %u is not that of a BITMAPINFOHEADER (40) or of its later versions (52, 56, 108 "
            "or 124)",
            h.size);
    if (h.size > size) return format("header of %u bytes in a %u-byte %s", h.size, unsigned(size), holder);
    h.width = int32_t(le32(d + 4)), h.height = int32_t(le32(d + 8));
    const uint16_t planes = le16(d + 12);
    h.bits = le16(d + 14);
    h.compression = le32(d + 16), h.colours = le32(d + 32);
    if (planes != 1) return format("%u planes, not 1", planes);
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32)
        return format("%u bits a pixel, not 1, 4, 8, 24 or 32", h.bits);
    const bool masked = h.compression == colour_masks && h.bits == 32;
    if (h.compression != uncompressed && !masked)
        return format("compression %u (%s), not uncompressed (0)%s", h.compression, compression_name(h.compression),
                      h.bits == 32 ? " or colour masks (3)" : "");
    if (h.width <= 0 || h.width > 0x4000) return format("width %d", h.width);
    // A negative height marks a top-down bitmap. For INT32_MIN, 0u - uint32_t gives 0x80000000,
    // which the next check refuses.
    h.rows = h.height < 0 ? 0u - uint32_t(h.height) : uint32_t(h.height);
    if (h.rows == 0 || h.rows > 0x4000) return format("height %d", h.height);
    h.palette_at = h.size;
    if (masked)
        if (std::string why = read_masks(d, size, h); !why.empty()) return why;
    // Rows are padded to whole 32-bit words. A width of 3 at 24 bits is 72 bits, (72 + 31) / 32 =
    // 3 words, so 12 bytes per row with 9 of them used.
    h.stride = (uint64_t(h.width) * h.bits + 31) / 32 * 4;
    return read_palette_size(h);
}

// Pixel x of a row, as R, G, B: from the palette at up to 8 bits (the leftmost pixel in the highest
// bits of its byte), else stored blue first.
std::string read_pixel(const dib_header &h, const uint8_t *palette, const uint8_t *row, int32_t x, uint32_t r,
                       uint8_t *rgb) {
    if (h.bits <= 8) {
        const uint32_t bit = uint32_t(x) * h.bits;
        // The leftmost pixel sits in the high bits. At 4 bits, x = 3 is bit 12: byte 1, shifted by
        // 8 - 4 - 4 = 0, which is its low nibble. At 1 bit, x = 0 is shifted by 7.
        const uint32_t index = row[bit / 8] >> (8 - h.bits - bit % 8) & ((1u << h.bits) - 1);
        // Only the first colours entries were checked to lie within the data, so any higher index
        // is refused rather than read.
        if (index >= h.colours)
            return format("pixel (%d, %u) uses colour %u of a %u-colour palette", x, r, index, h.colours);
        const uint8_t *bgr = palette + 4 * index;
        rgb[0] = bgr[2], rgb[1] = bgr[1], rgb[2] = bgr[0];
    } else if (h.bits == 24) {
        const uint8_t *bgr = row + 3 * x;
        rgb[0] = bgr[2], rgb[1] = bgr[1], rgb[2] = bgr[0];
    } else {
        // The fourth byte is ignored. Without masks, the default shifts take blue from the low
        // byte.
        const uint32_t v = le32(row + 4 * x);
        for (int i = 0; i < 3; ++i) rgb[i] = uint8_t(v >> h.shifts[i]);
    }
    return "";
}

std::string decode_pixels(const dib_header &h, const uint8_t *palette, const uint8_t *pixels, decoded_bitmap &out) {
    // The bitmap is built in a local, so out keeps its earlier contents when a pixel is refused.
    decoded_bitmap b;
    b.width = h.width;
    b.height = int32_t(h.rows);
    b.rgb.resize(size_t(h.width) * h.rows * 3);
    for (uint32_t r = 0; r < h.rows; ++r) {
        // A positive height stores rows bottom-up, so output row 0 reads the last stored row, rows
        // - 1.
        const uint8_t *row = pixels + h.stride * (h.height > 0 ? h.rows - 1 - r : r);  // bottom-up unless negative
        uint8_t *rgb = &b.rgb[size_t(r) * h.width * 3];
        for (int32_t x = 0; x < h.width; ++x, rgb += 3)
            if (std::string why = read_pixel(h, palette, row, x, r, rgb); !why.empty()) return why;
    }
    out = std::move(b);
    return "";
}

}  // namespace

std::string decode_dib(const uint8_t *d, size_t size, decoded_bitmap &out) {
    dib_header h;
    if (std::string why = read_header(d, size, "resource", h); !why.empty()) return why;
    // In a resource the pixels follow the palette directly, so the header, palette and pixels must
    // all fit within size.
    const uint64_t need = h.palette_end() + h.pixel_bytes();
    if (need > size)
        return format("%dx%d at %u bits needs %llu bytes with its %u-colour palette, the resource has %u", h.width,
                      h.height, h.bits, (unsigned long long)need, h.colours, unsigned(size));
    return decode_pixels(h, d + h.palette_at, d + h.palette_end(), out);
}

std::string decode_bmp_file(const uint8_t *d, size_t size, decoded_bitmap &out) {
    // The 14-byte file header starts with 'B' and 'M', and holds bfOffBits at byte 10.
    if (size < file_header_size || d[0] != 'B' || d[1] != 'M') return "it is no BMP file (it does not start with BM)";
    const uint32_t pixels_at = le32(d + 10);  // bfOffBits
    dib_header h;
    if (std::string why = read_header(d + file_header_size, size - file_header_size, "file after its file header", h);
        !why.empty())
        return why;
    // The palette end is measured from the start of the file, so the file header's 14 bytes are
    // added.
    const uint64_t palette_end = file_header_size + h.palette_end();
    if (pixels_at < palette_end)
        return format(
            "its pixels start at byte %u (bfOffBits), inside its headers and %u-colour palette, which end "
            "at byte %llu",
            pixels_at, h.colours, (unsigned long long)palette_end);
    const uint64_t need = pixels_at + h.pixel_bytes();
    if (need > size)
        return format("%dx%d at %u bits needs %llu bytes with its pixels at byte %u, the file has %u", h.width,
                      h.height, h.bits, (unsigned long long)need, pixels_at, unsigned(size));
    // The palette follows the info header, while the pixels start at bfOffBits, which may leave a
    // gap after the palette.
    return decode_pixels(h, d + file_header_size + h.palette_at, d + pixels_at, out);
}
