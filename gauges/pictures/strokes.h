// A stroke font for instrument lettering: plain capitals and figures drawn as anti-aliased lines
// of a chosen width, at any height, so that small lettering on a dial stays legible.
//
// Glyphs are polylines in units of the capital height: x from 0 to the glyph's width, y from 0
// (top) to 1 (baseline).  Arcs are given by bearings, degrees clockwise from straight up.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "smooth.h"

namespace pictures {

struct stroke_glyph {
    char letter;
    double width;
    std::vector<std::vector<vec>> strokes;
};

class stroke_font {
public:
    // spacing: the gap between glyphs, in capital heights.
    explicit stroke_font(double spacing = 0.3) : spacing_(spacing), glyphs_(standard_glyphs()) {}

    // The width of the text's centre lines at the given capital height (the ink is half a stroke
    // wider on each side).
    double text_width(const std::string &text, double height) const {
        double w = 0;
        for (char letter : text) w += find(letter).width + spacing_;
        return text.empty() ? 0 : (w - spacing_) * height;
    }

    // The text with its capital-height box's top-left corner at `at`.
    void draw(canvas &on, vec at, double height, const std::string &text, rgb colour, double stroke) const {
        for (char letter : text) {
            const stroke_glyph &g = find(letter);
            std::vector<std::pair<vec, vec>> segments;
            for (const auto &s : g.strokes)
                for (size_t i = 0; i < s.size(); ++i)
                    segments.push_back({ at + s[i == 0 ? 0 : i - 1] * height, at + s[i] * height });
            const double m = stroke / 2 + 1;
            paint(on, at.x - m, at.y - m, at.x + g.width * height + m, at.y + height + m, colour, [&](vec p) {
                double d = 1e9;
                for (auto [a, b] : segments) d = std::min(d, segment_distance(p, a, b));
                return d - stroke / 2;
            });
            at.x += (g.width + spacing_) * height;
        }
    }

    // The text centred on `centre` (the middle of its capital-height box).
    void draw_centred(canvas &on, vec centre, double height, const std::string &text, rgb colour, double stroke) const {
        draw(on, { centre.x - text_width(text, height) / 2, centre.y - height / 2 }, height, text, colour, stroke);
    }

private:
    const stroke_glyph &find(char letter) const {
        for (const stroke_glyph &g : glyphs_)
            if (g.letter == letter) return g;
        throw std::invalid_argument(std::string("no stroke glyph for '") + letter + "'");
    }

    static std::vector<vec> arc(vec centre, double rx, double ry, double from, double to) {
        return arc_points(centre, rx, ry, from, to);
    }
    static std::vector<vec> join(std::vector<vec> a, const std::vector<vec> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static std::vector<stroke_glyph> standard_glyphs() {
        const std::vector<vec> p_bowl =
            join({ { 0, 1 }, { 0, 0 }, { 0.3, 0 } }, join(arc({ 0.3, 0.27 }, 0.26, 0.27, 0, 180), { { 0, 0.54 } }));
        return {
            { ' ', 0.35, {} },
            { 'A', 0.64, { { { 0, 1 }, { 0.32, 0 }, { 0.64, 1 } }, { { 0.12, 0.66 }, { 0.52, 0.66 } } } },
            { 'C', 0.6, { arc({ 0.33, 0.5 }, 0.33, 0.5, 45, -225) } },
            { 'D',
              0.6,
              { join({ { 0.26, 0 }, { 0, 0 }, { 0, 1 }, { 0.26, 1 } }, arc({ 0.26, 0.5 }, 0.34, 0.5, 180, 0)) } },
            { 'E', 0.52, { { { 0.52, 0 }, { 0, 0 }, { 0, 1 }, { 0.52, 1 } }, { { 0, 0.5 }, { 0.44, 0.5 } } } },
            { 'F', 0.5, { { { 0.5, 0 }, { 0, 0 }, { 0, 1 } }, { { 0, 0.5 }, { 0.42, 0.5 } } } },
            { 'H', 0.6, { { { 0, 0 }, { 0, 1 } }, { { 0.6, 0 }, { 0.6, 1 } }, { { 0, 0.5 }, { 0.6, 0.5 } } } },
            { 'I', 0, { { { 0, 0 }, { 0, 1 } } } },
            { 'K', 0.58, { { { 0, 0 }, { 0, 1 } }, { { 0.56, 0 }, { 0, 0.62 } }, { { 0.2, 0.44 }, { 0.58, 1 } } } },
            { 'L', 0.5, { { { 0, 0 }, { 0, 1 }, { 0.5, 1 } } } },
            { 'N', 0.6, { { { 0, 1 }, { 0, 0 }, { 0.6, 1 }, { 0.6, 0 } } } },
            { 'O', 0.68, { arc({ 0.34, 0.5 }, 0.34, 0.5, 0, 360) } },
            { 'P', 0.56, { p_bowl } },
            { 'R', 0.58, { p_bowl, { { 0.3, 0.54 }, { 0.58, 1 } } } },
            { 'S',
              0.56,
              { join(arc({ 0.28, 0.255 }, 0.255, 0.245, 60, -180), arc({ 0.28, 0.75 }, 0.28, 0.25, 0, 240)) } },
            { 'T', 0.6, { { { 0, 0 }, { 0.6, 0 } }, { { 0.3, 0 }, { 0.3, 1 } } } },
            { 'U', 0.6, { join({ { 0, 0 } }, join(arc({ 0.3, 0.68 }, 0.3, 0.32, 270, 90), { { 0.6, 0 } })) } },
            { '0', 0.56, { arc({ 0.28, 0.5 }, 0.28, 0.5, 0, 360) } },
            { '1', 0.3, { { { 0, 0.2 }, { 0.26, 0 }, { 0.26, 1 } } } },
            { '2', 0.56, { join(arc({ 0.28, 0.28 }, 0.27, 0.28, -70, 140), { { 0, 1 }, { 0.56, 1 } }) } },
            { '3', 0.56, { join(arc({ 0.27, 0.25 }, 0.25, 0.25, -60, 180), arc({ 0.27, 0.75 }, 0.29, 0.25, 0, 240)) } },
            { '4', 0.6, { { { 0.44, 1 }, { 0.44, 0 }, { 0, 0.7 }, { 0.6, 0.7 } } } },
            { '5',
              0.56,
              { join({ { 0.52, 0 }, { 0.1, 0 }, { 0.06, 0.44 } }, arc({ 0.28, 0.68 }, 0.28, 0.32, -50, 240)) } },
            { '6', 0.56, { arc({ 0.28, 0.7 }, 0.28, 0.3, 0, 360), arc({ 0.62, 0.7 }, 0.62, 0.7, 345, 270) } },
            { '7', 0.56, { { { 0, 0 }, { 0.56, 0 }, { 0.16, 1 } } } },
            { '8', 0.56, { arc({ 0.28, 0.26 }, 0.23, 0.24, 0, 360), arc({ 0.28, 0.74 }, 0.28, 0.26, 0, 360) } },
            { '9', 0.56, { arc({ 0.28, 0.3 }, 0.28, 0.3, 0, 360), arc({ -0.06, 0.3 }, 0.62, 0.7, 90, 165) } },
        };
    }

    double spacing_;
    std::vector<stroke_glyph> glyphs_;
};

}  // namespace pictures
