// Palette reduction for 8-bit files: anti-aliased pictures have more colours than a 256-colour
// palette holds.  Median cut by squared error; every pixel then takes its nearest palette colour.
// Black stays exact and nothing else becomes black, because black is the hosts' transparent colour.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "canvas.h"

namespace pictures {

// The picture with at most `most` colours; unchanged when it already has that few.
inline canvas reduce_colours(const canvas &in, size_t most = 256) {
    std::map<uint32_t, uint64_t> counts;
    bool has_black = false;
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const rgb c = in.at(x, y);
            if (c == black)
                has_black = true;
            else
                ++counts[uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b];
        }
    if (counts.size() + (has_black ? 1 : 0) <= most) return in;

    struct colour {
        int v[3];
        uint64_t n;
    };
    std::vector<colour> colours;
    for (auto [key, n] : counts) colours.push_back({ { int(key >> 16), int(key >> 8 & 0xFF), int(key & 0xFF) }, n });

    // A box of colours [begin, end) with its pixel-weighted squared error along its widest axis.
    struct box {
        size_t begin, end;
        int axis;
        double error;
    };
    auto measure = [&](size_t begin, size_t end) {
        box b{ begin, end, 0, 0 };
        if (end - begin < 2) return b;
        for (int a = 0; a < 3; ++a) {
            double n = 0, sum = 0, squares = 0;
            for (size_t i = begin; i < end; ++i) {
                const double w = double(colours[i].n), v = colours[i].v[a];
                n += w, sum += w * v, squares += w * v * v;
            }
            const double error = squares - sum * sum / n;
            if (error > b.error) b.axis = a, b.error = error;
        }
        return b;
    };
    std::vector<box> boxes = { measure(0, colours.size()) };
    const size_t room = most - (has_black ? 1 : 0);
    while (boxes.size() < room) {
        auto worst =
            std::max_element(boxes.begin(), boxes.end(), [](const box &a, const box &b) { return a.error < b.error; });
        if (worst->error <= 0) break;
        const box b = *worst;
        std::stable_sort(colours.begin() + b.begin, colours.begin() + b.end,
                         [a = b.axis](const colour &p, const colour &q) { return p.v[a] < q.v[a]; });
        // Split at the weighted median, keeping at least one colour on each side.
        uint64_t total = 0, seen = 0;
        for (size_t i = b.begin; i < b.end; ++i) total += colours[i].n;
        size_t cut = b.begin + 1;
        for (size_t i = b.begin; i < b.end - 1; ++i) {
            seen += colours[i].n;
            cut = i + 1;
            if (2 * seen >= total) break;
        }
        *worst = measure(b.begin, cut);
        boxes.push_back(measure(cut, b.end));
    }

    std::vector<rgb> palette;
    for (const box &b : boxes) {
        double n = 0, sum[3] = {};
        for (size_t i = b.begin; i < b.end; ++i)
            for (int a = 0; a < 3; ++a)
                sum[a] += double(colours[i].n) * colours[i].v[a], n += a == 0 ? double(colours[i].n) : 0;
        rgb c{ uint8_t(sum[0] / n + 0.5), uint8_t(sum[1] / n + 0.5), uint8_t(sum[2] / n + 0.5) };
        if (c == black) c = { 1, 1, 1 };
        palette.push_back(c);
    }

    std::map<uint32_t, rgb> nearest;
    for (const colour &c : colours) {
        int best = 0;
        long best_distance = -1;
        for (size_t i = 0; i < palette.size(); ++i) {
            const long dr = c.v[0] - palette[i].r, dg = c.v[1] - palette[i].g, db = c.v[2] - palette[i].b;
            const long d = dr * dr + dg * dg + db * db;
            if (best_distance < 0 || d < best_distance) best = int(i), best_distance = d;
        }
        nearest[uint32_t(c.v[0]) << 16 | uint32_t(c.v[1]) << 8 | uint32_t(c.v[2])] = palette[best];
    }
    canvas out(in.width(), in.height());
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const rgb c = in.at(x, y);
            out.set(x, y, c == black ? black : nearest[uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b]);
        }
    return out;
}

}  // namespace pictures
