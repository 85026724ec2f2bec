// Anti-aliased drawing on a canvas.  Every shape is given by the signed distance of a point from
// its edge (negative inside); a pixel, whose centre is its integer coordinate, takes the colour
// in proportion to its coverage, 0.5 - distance clamped to 0..1.  Shapes drawn as one distance
// (a glyph's strokes, a polyline) have no darker joints where their parts overlap.
//
// The result usually has more than 256 colours: see palette.h before writing an 8-bit file.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "canvas.h"

namespace pictures {

struct vec {
    double x, y;
    friend vec operator+(vec a, vec b) { return { a.x + b.x, a.y + b.y }; }
    friend vec operator-(vec a, vec b) { return { a.x - b.x, a.y - b.y }; }
    friend vec operator*(vec a, double k) { return { a.x * k, a.y * k }; }
};

inline double length(vec v) { return std::hypot(v.x, v.y); }
inline double dot(vec a, vec b) { return a.x * b.x + a.y * b.y; }

// The unit vector at `degrees` clockwise from straight up (screen y grows downwards).
inline vec bearing(double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return { std::sin(a), -std::cos(a) };
}

inline rgb mix(rgb a, rgb b, double t) {
    auto channel = [t](uint8_t p, uint8_t q) { return uint8_t(std::lround(p + (q - p) * t)); };
    return { channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b) };
}

// Lays `colour` over the pixel with the given opacity (0..1); outside the canvas nothing happens.
inline void blend(canvas &c, int x, int y, rgb colour, double opacity) {
    if (x < 0 || y < 0 || x >= c.width() || y >= c.height() || opacity <= 0) return;
    c.set(x, y, opacity >= 1 ? colour : mix(c.at(x, y), colour, opacity));
}

// Paints the shape whose signed distance is `distance(vec)` over the pixels of the box
// x0..x1, y0..y1 (the shape must lie within it, with a pixel to spare).
template <class Distance>
void paint(canvas &c, double x0, double y0, double x1, double y1, rgb colour, Distance &&distance) {
    for (int y = int(std::floor(y0)); y <= int(std::ceil(y1)); ++y)
        for (int x = int(std::floor(x0)); x <= int(std::ceil(x1)); ++x)
            blend(c, x, y, colour, std::clamp(0.5 - distance(vec{ double(x), double(y) }), 0.0, 1.0));
}

inline double segment_distance(vec p, vec a, vec b) {
    const vec ab = b - a;
    const double n = dot(ab, ab);
    const double t = n == 0 ? 0 : std::clamp(dot(p - a, ab) / n, 0.0, 1.0);
    return length(p - (a + ab * t));
}

inline void smooth_disc(canvas &c, vec centre, double radius, rgb colour) {
    paint(c, centre.x - radius - 1, centre.y - radius - 1, centre.x + radius + 1, centre.y + radius + 1, colour,
          [&](vec p) { return length(p - centre) - radius; });
}

// The band between two radii.
inline void smooth_ring(canvas &c, vec centre, double inner, double outer, rgb colour) {
    paint(c, centre.x - outer - 1, centre.y - outer - 1, centre.x + outer + 1, centre.y + outer + 1, colour,
          [&](vec p) {
              const double r = length(p - centre);
              return std::max(inner - r, r - outer);
          });
}

// A line of the given width with round ends through the points, as one shape.
inline void smooth_polyline(canvas &c, const std::vector<vec> &points, double width, rgb colour) {
    if (points.empty()) return;
    double x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (vec p : points) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    const double m = width / 2 + 1;
    paint(c, x0 - m, y0 - m, x1 + m, y1 + m, colour, [&](vec p) {
        double d = length(p - points[0]);
        for (size_t i = 1; i < points.size(); ++i) d = std::min(d, segment_distance(p, points[i - 1], points[i]));
        return d - width / 2;
    });
}

inline void smooth_line(canvas &c, vec a, vec b, double width, rgb colour) {
    smooth_polyline(c, { a, b }, width, colour);
}

// A filled polygon (any simple polygon, either winding).
inline void smooth_polygon(canvas &c, const std::vector<vec> &corners, rgb colour) {
    if (corners.size() < 3) return;
    double x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
    for (vec p : corners)
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    paint(c, x0 - 1, y0 - 1, x1 + 1, y1 + 1, colour, [&](vec p) {
        double d = 1e9;
        bool inside = false;
        for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const vec a = corners[j], b = corners[i];
            d = std::min(d, segment_distance(p, a, b));
            if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
        }
        return inside ? -d : d;
    });
}

// Points along an elliptic arc from one bearing to another (degrees clockwise from straight up,
// either direction), one every few degrees.
inline std::vector<vec> arc_points(vec centre, double rx, double ry, double from, double to) {
    const int steps = std::max(2, int(std::ceil(std::abs(to - from) / 5)));
    std::vector<vec> out;
    for (int i = 0; i <= steps; ++i) {
        const vec u = bearing(from + (to - from) * i / steps);
        out.push_back({ centre.x + u.x * rx, centre.y + u.y * ry });
    }
    return out;
}

}  // namespace pictures
