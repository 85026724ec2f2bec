#include "picture/render.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/limits.h"

namespace {

constexpr double pi = 3.14159265358979323846;

bool black(const uint8_t *p) { return (p[0] | p[1] | p[2]) == 0; }
}  // namespace

void draw_image(picture &to, const decoded_bitmap &b, int32_t x, int32_t y, bool transparent) {
    int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t(x) + b.width, to.width);
    int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t(y) + b.height, to.height);
    if (x0 >= x1 || y0 >= y1) return;  // wholly outside the frame
    for (int64_t fy = y0; fy < y1; ++fy) {
        const uint8_t *src = &b.rgb[(size_t(fy - y) * b.width + size_t(x0 - x)) * 3];
        uint8_t *dst = &to.rgb[(size_t(fy) * to.width + size_t(x0)) * 3];
        if (!transparent) {
            std::copy(src, src + (x1 - x0) * 3, dst);
            continue;
        }
        for (int64_t fx = x0; fx < x1; ++fx, src += 3, dst += 3)
            if (!black(src)) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    }
}

void draw_needle(picture &to, const decoded_bitmap &b, int32_t px, int32_t py, int32_t x, int32_t y, double dx,
                 double dy) {
    double len = std::hypot(dx, dy);
    if (!(len > 0) || !std::isfinite(len) || to.width <= 0 || to.height <= 0) return;
    const double c = dx / len, s = dy / len;
    const int32_t W = b.width, H = b.height;
    const size_t stride = size_t(W) + 2;
    decoded_bitmap::needle_cache &cache = b.needle;
    if (cache.padded.empty()) {
        cache.padded.assign(stride * (size_t(H) + 2), 0);
        cache.x0 = W, cache.y0 = H, cache.x1 = -1, cache.y1 = -1;
        for (int32_t j = 0; j < H; ++j)
            for (int32_t i = 0; i < W; ++i) {
                const uint8_t *p = &b.rgb[(size_t(j) * W + i) * 3];
                if (black(p)) continue;
                cache.padded[(j + 1) * stride + i + 1] = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
                cache.x0 = std::min(cache.x0, i), cache.x1 = std::max(cache.x1, i);
                cache.y0 = std::min(cache.y0, j), cache.y1 = std::max(cache.y1, j);
            }
    }
    if (cache.x0 > cache.x1) return;  // black throughout: nothing shows
    const uint32_t *padded = cache.padded.data();
    // The frame pixels the turned bitmap can touch: the corners of its box of visible pixels mapped
    // forward, one pixel wider for the filter.
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (double u : { double(cache.x0), cache.x1 + 1.0 })
        for (double v : { double(cache.y0), cache.y1 + 1.0 }) {
            double a = u - px - 0.5, bb = v - py - 0.5;
            double fx = x + 0.5 + a * c - bb * s, fy = y + 0.5 + a * s + bb * c;
            min_x = std::min(min_x, fx), max_x = std::max(max_x, fx), min_y = std::min(min_y, fy),
            max_y = std::max(max_y, fy);
        }
    const double x0 = std::max(std::floor(min_x) - 1, 0.0), x1 = std::min(std::ceil(max_x) + 1, double(to.width - 1));
    const double y0 = std::max(std::floor(min_y) - 1, 0.0), y1 = std::min(std::ceil(max_y) + 1, double(to.height - 1));
    if (x0 > x1 || y0 > y1) return;

    // Frame pixel (fx, fy) takes the bitmap at its centre: in bitmap pixel-centre coordinates
    // su = px + (fx - x) c + (fy - y) s, sv = py - (fx - x) s + (fy - y) c. Along a row both move by
    // a constant step, kept in 16.16 fixed point (integer arithmetic is fast everywhere this runs).
    const int32_t step_u = int32_t(std::lround(c * 65536)), step_v = int32_t(std::lround(-s * 65536));
    for (int32_t fy = int32_t(y0); fy <= int32_t(y1); ++fy) {
        const double ddy = double(fy) - y, ddx = x0 - x;
        const double su0 = px + ddx * c + ddy * s, sv0 = py - ddx * s + ddy * c;
        // The run of k (pixels from x0) whose sample lies within a pixel of the visible box, so that
        // one of its four neighbours may be visible; this also keeps the fixed-point values small.
        double k_lo = 0, k_hi = x1 - x0;
        auto clip = [&](double start, double step, double lo, double hi) {
            if (std::fabs(step) < 1e-12) {
                if (start <= lo - 1 || start >= hi + 1) k_hi = -1;
                return;
            }
            double a = (lo - 1 - start) / step, bnd = (hi + 1 - start) / step;
            k_lo = std::max(k_lo, std::min(a, bnd) - 1), k_hi = std::min(k_hi, std::max(a, bnd) + 1);
        };
        clip(su0, c, cache.x0, cache.x1);
        clip(sv0, -s, cache.y0, cache.y1);
        if (k_lo > k_hi) continue;
        const int32_t k0 = int32_t(std::ceil(k_lo)), k1 = int32_t(std::floor(k_hi));
        int32_t U = int32_t(std::lround((su0 + k0 * c) * 65536)), V = int32_t(std::lround((sv0 - k0 * s) * 65536));
        uint8_t *dst = &to.rgb[(size_t(fy) * to.width + size_t(x0) + k0) * 3];
        for (int32_t k = k0; k <= k1; ++k, U += step_u, V += step_v, dst += 3) {
            const int32_t i = U >> 16, j = V >> 16;  // arithmetic shifts: floor
            if (uint32_t(i + 1) > uint32_t(W) || uint32_t(j + 1) > uint32_t(H)) continue;
            const uint32_t *p = &padded[size_t(j + 1) * stride + size_t(i + 1)];
            const uint32_t n[4] = { p[0], p[1], p[stride], p[stride + 1] };
            if (!(n[0] | n[1] | n[2] | n[3])) continue;  // all four transparent: most of a needle bitmap
            const int32_t fu = (U >> 8) & 0xFF, fv = (V >> 8) & 0xFF;
            const int32_t w[4] = { (256 - fu) * (256 - fv), fu * (256 - fv), (256 - fu) * fv, fu * fv };
            // Only the opaque neighbours count, each as its weight times its difference from what is
            // already there: transparent black leaves the frame below instead of darkening it.
            int32_t r = 0, g = 0, bl = 0;
            for (int q = 0; q < 4; ++q) {
                if (!n[q]) continue;
                r += w[q] * (int32_t(n[q] >> 16 & 0xFF) - dst[0]);
                g += w[q] * (int32_t(n[q] >> 8 & 0xFF) - dst[1]);
                bl += w[q] * (int32_t(n[q] & 0xFF) - dst[2]);
            }
            dst[0] = uint8_t(dst[0] + ((r + 32768) >> 16));
            dst[1] = uint8_t(dst[1] + ((g + 32768) >> 16));
            dst[2] = uint8_t(dst[2] + ((bl + 32768) >> 16));
        }
    }
}

std::string needle_direction(const std::vector<calibration_point> &table, int32_t x, int32_t y, double value,
                             double &dx, double &dy) {
    if (std::isnan(value)) return "its value is nan, which gives the needle no direction";
    if (table.empty()) {
        if (!std::isfinite(value))
            return "its value " + show(value) + " is no angle (with no calibration table the value is in degrees)";
        double a = std::fmod(value, 360.0) * pi / 180;
        dx = std::sin(a), dy = -std::cos(a);
        return "";
    }
    for (size_t k = 0; k < table.size(); ++k) {
        if (std::isnan(table[k].value)) return format("calibration entry %u has the value nan", unsigned(k));
        if (k && table[k].value < table[k - 1].value)
            return format("calibration entries %u and %u are not in rising order of value (%s, then %s)",
                          unsigned(k - 1), unsigned(k), show(table[k - 1].value).c_str(), show(table[k].value).c_str());
    }
    double tx, ty;
    if (value <= table.front().value) {
        tx = table.front().x, ty = table.front().y;
    } else if (value >= table.back().value) {
        tx = table.back().x, ty = table.back().y;
    } else {
        size_t k = 0;
        while (!(value < table[k + 1].value)) ++k;
        const calibration_point &a = table[k], &b = table[k + 1];
        double t = (value - a.value) / (b.value - a.value);
        tx = a.x + t * (b.x - a.x), ty = a.y + t * (b.y - a.y);
    }
    dx = tx - x, dy = ty - y;
    if (std::hypot(dx, dy) < 1e-9)
        return format(
            "for the value %s its calibration table gives (%s, %s), the needle's own position, which is "
            "no direction",
            show(value).c_str(), show(tx).c_str(), show(ty).c_str());
    return "";
}

picture draw_items(int32_t width, int32_t height, const std::vector<draw_item> &items) {
    picture f;
    f.width = width, f.height = height;
    f.rgb.assign(size_t(width) * height * 3, 0);
    for (const draw_item &d : items)
        if (d.what == draw_item::shape::image)
            draw_image(f, *d.bitmap, d.x, d.y, d.transparent);
        else
            draw_needle(f, *d.bitmap, d.pivot_x, d.pivot_y, d.x, d.y, d.dx, d.dy);
    return f;
}

namespace {
// A picture as RGBA: opaque, but for black pixels when it is drawn transparent.
std::vector<uint8_t> with_alpha(const picture &f, bool transparent) {
    std::vector<uint8_t> out(size_t(f.width) * f.height * 4);
    for (size_t i = 0, n = size_t(f.width) * f.height; i < n; ++i) {
        const uint8_t *p = &f.rgb[3 * i];
        out[4 * i] = p[0], out[4 * i + 1] = p[1], out[4 * i + 2] = p[2];
        out[4 * i + 3] = transparent && !(p[0] | p[1] | p[2]) ? 0 : 255;
    }
    return out;
}

// Scaled once, blended many times: each colour times its alpha, with the rounding added, so that
// blending is one multiply and add a channel.
void premultiply(const std::vector<uint8_t> &rgba, std::vector<uint16_t> &out) {
    out.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint16_t alpha = rgba[i + 3];
        for (int c = 0; c < 3; ++c) out[i + c] = uint16_t(rgba[i + c] * alpha + 127);
        out[i + 3] = uint16_t(255 - alpha);
    }
}

// v / 255 rounded down, for v up to 255 x 255 + 127: exact there (every such v was checked), and
// a shift is several times cheaper than a divide.
inline uint8_t divide_by_255(uint32_t v) { return uint8_t((v + 1 + (v >> 8)) >> 8); }

}  // namespace

namespace {

// The box of pixels where two pictures of one size differ: [x0, x1) x [y0, y1), empty if none.
struct box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

box changed_box(const picture &was, const picture &is) {
    const size_t row = size_t(is.width) * 3;
    box b{ is.width, is.height, 0, 0 };
    for (int32_t y = 0; y < is.height; ++y) {
        const uint8_t *p = &was.rgb[y * row], *q = &is.rgb[y * row];
        if (std::equal(p, p + row, q)) continue;
        int32_t first = 0, last = is.width - 1;
        while (std::equal(p + 3 * first, p + 3 * first + 3, q + 3 * first)) ++first;
        while (std::equal(p + 3 * last, p + 3 * last + 3, q + 3 * last)) --last;
        b = { std::min(b.x0, first), std::min(b.y0, y), std::max(b.x1, last + 1), y + 1 };
    }
    return b;
}

// Scales `f` (w x h at the end) with stb_image_resize's default filters in sRGB, over `out` only:
// stb scales a part as it scales the whole, by shifting the output by its corner, and the same
// scale factors as its whole-picture call computes.
void rescale(const picture &f, bool transparent, int32_t w, int32_t h, box out, std::vector<uint16_t> &kept,
             std::string_view name) {
    const std::vector<uint8_t> rgba = with_alpha(f, transparent);
    const int32_t part_w = out.x1 - out.x0, part_h = out.y1 - out.y0;
    std::vector<uint8_t> part(size_t(part_w) * part_h * 4);
    if (!stbir_resize_subpixel(rgba.data(), f.width, f.height, 0, part.data(), part_w, part_h, 0, STBIR_TYPE_UINT8, 4,
                               3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT,
                               STBIR_COLORSPACE_SRGB, nullptr, float(w) / float(f.width), float(h) / float(f.height),
                               float(out.x0), float(out.y0)))
        fail(exit_error, "cannot scale the picture of " + std::string(name));
    std::vector<uint16_t> premultiplied;
    premultiply(part, premultiplied);
    for (int32_t y = 0; y < part_h; ++y)
        std::copy_n(&premultiplied[size_t(y) * part_w * 4], size_t(part_w) * 4,
                    &kept[(size_t(out.y0 + y) * w + out.x0) * 4]);
}

}  // namespace

void lay_scaled(picture &to, const picture &f, uint64_t version, const placement &at, scaled_copy &kept) {
    // Sized in doubles, as the lint sized it: no product wraps, and none is taken beyond the limit.
    const double sw = std::round(f.width * at.scale), sh = std::round(f.height * at.scale);
    if (!(sw <= limits::gauge_side && sh <= limits::gauge_side))
        fail(exit_error, std::string(at.name) + " is drawn " +
                             limits::beyond(int64_t(std::min(sw, 1e18)), int64_t(std::min(sh, 1e18)),
                                            limits::gauge_side, "gauge panelhost draws") +
                             ": give it a smaller width");
    const double gx = std::round(at.x), gy = std::round(at.y);
    if (sw <= 0 || sh <= 0 || gx >= to.width || gy >= to.height || gx + sw <= 0 || gy + sh <= 0) return;
    // Within the window, or less than a gauge's width beyond it: these fit 32 bits.
    const int32_t w = int32_t(sw), h = int32_t(sh), x0 = int32_t(gx), y0 = int32_t(gy);
    if (version != kept.version || kept.width != w || kept.height != h || kept.transparent != at.transparent) {
        const bool same_shape = kept.version && kept.width == w && kept.height == h &&
                                kept.transparent == at.transparent && kept.source.width == f.width &&
                                kept.source.height == f.height;
        // A needle that turned changes a small part of its gauge: only the scaled pixels that its
        // changed pixels reach through the filter (2 pixels each way at the smaller of the two
        // sizes, and a pixel more for the rounding) are scaled again.
        box out{ 0, 0, w, h };
        if (same_shape) {
            const box in = changed_box(kept.source, f);
            const double sx = double(w) / f.width, sy = double(h) / f.height;
            const double reach_x = 2 * std::max(1.0, sx) + 1, reach_y = 2 * std::max(1.0, sy) + 1;
            out = { std::max(0, int32_t(std::floor(in.x0 * sx - reach_x))),
                    std::max(0, int32_t(std::floor(in.y0 * sy - reach_y))),
                    std::min(w, int32_t(std::ceil(in.x1 * sx + reach_x))),
                    std::min(h, int32_t(std::ceil(in.y1 * sy + reach_y))) };
        } else {
            kept.premultiplied.assign(size_t(w) * h * 4, 0);
        }
        if (!(same_shape && out.empty())) rescale(f, at.transparent, w, h, out, kept.premultiplied, at.name);
        kept.version = version, kept.source = f, kept.width = w, kept.height = h, kept.transparent = at.transparent;
    }
    // d = (s a + d (255 - a) + 127) / 255 per channel, with the fully clear and fully opaque
    // pixels (most of them) as a skip and a copy.
    const int32_t first_x = std::max(0, -x0), end_x = std::min(w, to.width - x0);
    for (int32_t y = std::max(0, -y0); y < h && y0 + y < to.height; ++y) {
        const uint16_t *s = &kept.premultiplied[(size_t(y) * w + first_x) * 4];
        uint8_t *d = &to.rgb[(size_t(y0 + y) * to.width + (x0 + first_x)) * 3];
        for (int32_t x = first_x; x < end_x; ++x, s += 4, d += 3) {
            const uint32_t clear = s[3];
            if (clear == 255) continue;
            if (clear == 0) {
                d[0] = divide_by_255(s[0]), d[1] = divide_by_255(s[1]), d[2] = divide_by_255(s[2]);
                continue;
            }
            for (int c = 0; c < 3; ++c) d[c] = divide_by_255(s[c] + d[c] * clear);
        }
    }
}
