// A small RGB canvas for painting the gauges' bitmaps in code, and the writer that stores one
// as a Windows device-independent bitmap (8 bits with a 256-colour palette, or 24 bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

struct rgb {
    uint8_t r, g, b;
    friend bool operator==(rgb, rgb) = default;
};

constexpr rgb hex(uint32_t v) { return { uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) }; }

inline constexpr rgb black{ 0, 0, 0 };
inline constexpr rgb white{ 255, 255, 255 };

class canvas {
public:
    canvas(int width, int height, rgb fill = black);

    int width() const { return width_; }
    int height() const { return height_; }
    rgb at(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }

    // Drawing outside the canvas is clipped.
    void set(int x, int y, rgb c);
    // Columns x0..x1 and rows y0..y1, both ends included.
    void fill(int x0, int y0, int x1, int y1, rgb c);
    void frame(int x0, int y0, int x1, int y1, rgb c);
    void row(int y, int x0, int x1, rgb c) { fill(x0, y, x1, y, c); }
    void column(int x, int y0, int y1, rgb c) { fill(x, y0, x, y1, c); }
    void disc(double cx, double cy, double radius, rgb c);

private:
    int width_, height_;
    std::vector<rgb> pixels_;
};

// Stores the canvas as a bottom-up BMP file.  An 8-bit file gets a palette of exactly 256
// entries (the colours used, then black); more than 256 colours is an error.
void write_bmp(const canvas &picture, int bits_per_pixel, const std::string &path);

// Letters drawn from rows of '#' and '.', one string per glyph row.
struct glyph {
    char letter;
    std::vector<std::string> rows;
};

class pixel_font {
public:
    pixel_font(int height, int spacing, std::vector<glyph> glyphs);
    int height() const { return height_; }
    int text_width(const std::string &text) const;
    // Draws text with its top-left corner at (x, y); returns the column after the last glyph.
    int draw(canvas &on, int x, int y, const std::string &text, rgb c) const;

private:
    const glyph &find(char letter) const;
    int height_, spacing_;
    std::vector<glyph> glyphs_;
};

// Writes each named picture as <dir>/<resource in hex, e.g. 0x2003>.bmp.
std::string bitmap_path(const std::string &dir, unsigned resource);

// Writes a module's bitmap resource: <dir>/<resource in hex>.bmp, noted for the manifest.
void write_bitmap(const std::string &dir, unsigned resource, const canvas &picture, int bits_per_pixel);

// The generators' main: pictures-tool OUTPUT_DIR.  Calls make(dir) and reports failures.  The
// bitmap resources it wrote are listed beside them, so that nobody lists them a second time:
// bitmaps.rc, the resource script's BITMAP lines, and bitmaps.txt, a line ID WIDTHxHEIGHT:BITS
// for each, which the tests hold the built module to.
int run(int argc, char **argv, void (*make)(const std::string &dir));

}  // namespace pictures
