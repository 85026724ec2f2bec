#include "picture/png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>

static unsigned char *deflate_rows(unsigned char *rows, int length, int *out_length, int quality);

// The encoder only: the file is written here, so that every write error is seen. stb lays out the
// rows and chunks; libdeflate compresses them, several times faster than stb's own deflate and
// smaller.
#define STBIW_ZLIB_COMPRESS deflate_rows
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "base/common.h"
#include "base/limits.h"

#include <windows.h>

// Level 7 of libdeflate's 12: below it a few of the previews came out larger than stb's level 8
// made them, above it the time grows faster than the file shrinks.
constexpr int deflate_level = 7;

// A zlib stream of the filtered rows, freed by stb with free(); nullptr when out of memory.
static unsigned char *deflate_rows(unsigned char *rows, int length, int *out_length, int) {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(deflate_level);
    if (!compressor) return nullptr;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, size_t(length));
    auto *out = static_cast<unsigned char *>(std::malloc(bound));
    const size_t size = out ? libdeflate_zlib_compress(compressor, rows, size_t(length), out, bound) : 0;
    libdeflate_free_compressor(compressor);
    if (size == 0) {
        std::free(out);
        return nullptr;
    }
    *out_length = int(size);
    return out;
}

std::string write_png(const std::string &path, const picture &f, int zoom) {
    if (f.width <= 0 || f.height <= 0) return "the picture is empty";
    const int64_t w = int64_t(f.width) * zoom, h = int64_t(f.height) * zoom;
    if (w * h > limits::picture_file_pixels)
        return format("it is %lld x %lld pixels at zoom %d, more than the %lld (8192 x 8192) a picture file holds",
                      (long long)w, (long long)h, zoom, (long long)limits::picture_file_pixels);
    std::vector<uint8_t> big;
    const uint8_t *data = f.rgb.data();
    if (zoom > 1) {
        big.resize(size_t(w) * h * 3);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                std::memcpy(&big[size_t(y * w + x) * 3], f.at(int32_t(x / zoom), int32_t(y / zoom)), 3);
        data = big.data();
    }
    // No row filter: the pictures are flat areas of a few hundred colours, which compress best
    // unfiltered, and stb's choice among the five filters tried every one on every row.
    stbi_write_force_png_filter = 0;
    int size = 0;
    unsigned char *png = stbi_write_png_to_mem(data, int(w) * 3, int(w), int(h), 3, &size);
    if (!png) return "the PNG encoder ran out of memory";
    // Encoded whole first, then written beside the target and renamed over it: a full disk or a
    // failed write leaves the old picture, or none, never a part of one.
    std::string why = replace_file(path, png, size_t(size));
    std::free(png);
    return why;
}

bool holds_png(const std::string &path) {
    static const char signature[8] = { '\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n' };
    HANDLE f = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char head[8];
    DWORD got = 0;
    const bool read = ReadFile(f, head, 8, &got, nullptr) && got == 8;
    CloseHandle(f);
    return read && std::memcmp(head, signature, 8) == 0;
}

std::string contact_sheet(const std::vector<picture> &frames, int columns, picture &sheet) {
    constexpr int gap = 4;
    constexpr uint8_t ground[3] = { 0x30, 0x30, 0x30 };
    int64_t cell_w = 0, cell_h = 0;
    for (const picture &f : frames)
        cell_w = std::max<int64_t>(cell_w, f.width), cell_h = std::max<int64_t>(cell_h, f.height);
    const int64_t n = int64_t(frames.size()), cols = std::max<int64_t>(1, std::min<int64_t>(columns, n)),
                  rows = (n + cols - 1) / cols;
    const int64_t width = gap + cols * (cell_w + gap), height = gap + rows * (cell_h + gap);
    if (width * height > limits::picture_file_pixels)
        return format(
            "%lld pictures in %lld columns make a sheet of %lld x %lld pixels, more than the %lld (8192 x "
            "8192) a picture file holds: write fewer to a sheet",
            (long long)n, (long long)cols, (long long)width, (long long)height, (long long)limits::picture_file_pixels);
    sheet.width = int32_t(width);
    sheet.height = int32_t(height);
    sheet.rgb.assign(size_t(width * height * 3), 0);
    for (size_t i = 0; i < sheet.rgb.size(); ++i) sheet.rgb[i] = ground[i % 3];
    for (int64_t i = 0; i < n; ++i) {
        const picture &f = frames[size_t(i)];
        const int64_t x0 = gap + (i % cols) * (cell_w + gap), y0 = gap + (i / cols) * (cell_h + gap);
        for (int32_t y = 0; y < f.height; ++y)
            std::memcpy(&sheet.rgb[size_t(((y0 + y) * width + x0) * 3)], f.at(0, y), size_t(f.width) * 3);
    }
    return "";
}
