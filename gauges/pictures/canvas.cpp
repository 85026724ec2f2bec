/*
 * Implements the pictures library behind canvas.h: an RGB canvas with clipped drawing, a BMP
 * writer, a font drawn from rows of '#', and the generators' driver. run calls make, which paints
 * canvases and hands each to write_bitmap; write_bitmap writes the file through write_bmp and
 * appends it to a file-scope manifest. Only if make returns without throwing does run write
 * bitmaps.rc and bitmaps.txt from that manifest, sorted by resource. The manifest is shared
 * process-wide, so every write_bitmap call must come before write_manifest.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace pictures {

canvas::canvas(int width, int height, rgb fill)
    : width_(width), height_(height), pixels_(size_t(width) * height, fill) {}

// Pixels outside the canvas are dropped silently, which disc and pixel_font::draw rely on near the
// edges.
void canvas::set(int x, int y, rgb c) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[size_t(y) * width_ + x] = c;
}

// The ranges are clamped to the canvas instead of each pixel being tested; with x0 > x1 or y0 > y1
// nothing is painted. For example, fill(-2, 0, 3, 0) on a 96-wide canvas paints columns 0 to 3.
void canvas::fill(int x0, int y0, int x1, int y1, rgb c) {
    for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x) pixels_[size_t(y) * width_ + x] = c;
}

void canvas::frame(int x0, int y0, int x1, int y1, rgb c) {
    row(y0, x0, x1, c);
    row(y1, x0, x1, c);
    column(x0, y0, y1, c);
    column(x1, y0, y1, c);
}

// Scans the bounding box and sets each integer pixel within radius of the centre. With centre (0,
// 0) and radius 1, (1, 0) is set but (1, 1), at √2, is not.
void canvas::disc(double cx, double cy, double radius, rgb c) {
    for (int y = int(std::floor(cy - radius)); y <= int(std::ceil(cy + radius)); ++y)
        for (int x = int(std::floor(cx - radius)); x <= int(std::ceil(cx + radius)); ++x)
            if (std::hypot(x - cx, y - cy) <= radius) set(x, y, c);
}

namespace {

// Little-endian, as BMP headers are; char(v) keeps only the low byte.
void put16(std::string &out, uint32_t v) { out += char(v), out += char(v >> 8); }
void put32(std::string &out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }

}  // namespace

void write_bmp(const canvas &picture, int bits_per_pixel, const std::string &path) {
    if (bits_per_pixel != 8 && bits_per_pixel != 24) throw std::invalid_argument("only 8 or 24 bits");
    const int w = picture.width(), h = picture.height();
    // Each BMP row is padded to a multiple of 4 bytes: 10 pixels at 24 bits take 30 bytes, so (30
    // + 3) & ~3 gives 32.
    const uint32_t stride = (uint32_t(w) * bits_per_pixel / 8 + 3) & ~3u;

    std::vector<rgb> palette;
    std::string pixels;
    for (int y = h - 1; y >= 0; --y) {  // bottom-up rows
        std::string line;
        for (int x = 0; x < w; ++x) {
            rgb c = picture.at(x, y);
            if (bits_per_pixel == 24) {
                line += char(c.b), line += char(c.g), line += char(c.r);
                continue;
            }
            // Palette indices follow the order in which colours first appear, found by linear
            // search.
            auto it = std::find(palette.begin(), palette.end(), c);
            if (it == palette.end()) {
                if (palette.size() == 256) throw std::runtime_error(path + ": more than 256 colours");
                it = palette.insert(palette.end(), c);
            }
            line += char(it - palette.begin());
        }
        line.resize(stride, '\0');
        pixels += line;
    }
    const uint32_t colours = bits_per_pixel == 8 ? 256 : 0;
    // An 8-bit palette is padded to 256 entries with black. For 24 bits, colours is 0 and the
    // palette stays empty.
    palette.resize(colours, black);

    std::string header;
    // A 14-byte file header and a 40-byte info header, then 4 bytes per palette entry: 1078 for 8
    // bits, 54 for 24.
    const uint32_t offset = 14 + 40 + colours * 4;
    header += "BM";
    put32(header, offset + uint32_t(pixels.size()));
    put32(header, 0);
    put32(header, offset);
    put32(header, 40);  // BITMAPINFOHEADER
    put32(header, uint32_t(w));
    put32(header, uint32_t(h));
    put16(header, 1);
    put16(header, uint16_t(bits_per_pixel));
    put32(header, 0);  // uncompressed
    put32(header, uint32_t(pixels.size()));
    // 2835 pixels per metre in each direction.
    put32(header, 2835), put32(header, 2835);  // 72 dpi
    put32(header, colours);
    put32(header, 0);
    for (rgb c : palette) header += char(c.b), header += char(c.g), header += char(c.r), header += '\0';

    std::ofstream out(path, std::ios::binary);
    out << header << pixels;
    if (!out.flush()) throw std::runtime_error(path + ": cannot write");
}

pixel_font::pixel_font(int height, int spacing, std::vector<glyph> glyphs)
    : height_(height), spacing_(spacing), glyphs_(std::move(glyphs)) {
    for (const glyph &g : glyphs_)
        if (int(g.rows.size()) != height_)
            throw std::invalid_argument(std::string("glyph ") + g.letter + ": wrong height");
}

const glyph &pixel_font::find(char letter) const {
    for (const glyph &g : glyphs_)
        if (g.letter == letter) return g;
    throw std::invalid_argument(std::string("no glyph for '") + letter + "'");
}

int pixel_font::text_width(const std::string &text) const {
    int w = 0;
    // Each glyph's width is taken from its first row, and the spacing after the last glyph is
    // taken off. A letter with no glyph throws.
    for (char c : text) w += int(find(c).rows[0].size()) + spacing_;
    return text.empty() ? 0 : w - spacing_;
}

// Example: AUTOBRAKE has two 7-wide A's and seven 6-wide letters, so 56 columns plus 8 gaps make
// 64. Drawn from x = 1, it returns 65.
int pixel_font::draw(canvas &on, int x, int y, const std::string &text, rgb c) const {
    for (char letter : text) {
        const glyph &g = find(letter);
        for (int r = 0; r < height_; ++r)
            for (size_t col = 0; col < g.rows[r].size(); ++col)
                if (g.rows[r][col] == '#') on.set(x + int(col), y + r, c);
        x += int(g.rows[0].size()) + spacing_;
    }
    return x - spacing_;
}

namespace {
struct written {
    unsigned resource;
    int width, height, bits;
    std::string path;
};
std::vector<written> manifest;

void write_manifest(const std::string &dir) {
    // With nothing written, no manifest files are created.
    if (manifest.empty()) return;
    std::sort(manifest.begin(), manifest.end(),
              [](const written &a, const written &b) { return a.resource < b.resource; });
    std::ofstream rc(dir + "/bitmaps.rc", std::ios::binary), list(dir + "/bitmaps.txt", std::ios::binary);
    for (const written &w : manifest) {
        rc << w.resource << " BITMAP \"" << w.path << "\"\n";
        char line[64];
        // bitmaps.rc gets the resource in decimal, while this line gets it in hex with at least
        // four digits.
        std::snprintf(line, sizeof line, "0x%04X %dx%d:%d\n", w.resource, w.width, w.height, w.bits);
        list << line;
    }
    if (!rc.flush() || !list.flush()) throw std::runtime_error(dir + ": cannot write the bitmap manifest");
}
}  // namespace

void write_bitmap(const std::string &dir, unsigned resource, const canvas &picture, int bits_per_pixel) {
    const std::string path = bitmap_path(dir, resource);
    write_bmp(picture, bits_per_pixel, path);
    manifest.push_back({ resource, picture.width(), picture.height(), bits_per_pixel, path });
}

std::string bitmap_path(const std::string &dir, unsigned resource) {
    char name[32];
    // Matches the hex naming of bitmaps.txt, so a resource's file and its list line share a
    // number.
    std::snprintf(name, sizeof name, "/0x%04X.bmp", resource);
    return dir + name;
}

// Returns 64 on a wrong argument count, 1 when make or the manifest throws, and 0 otherwise.
int run(int argc, char **argv, void (*make)(const std::string &dir)) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 64;
    }
    try {
        make(argv[1]);
        write_manifest(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}

}  // namespace pictures
