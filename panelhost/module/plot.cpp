// A gauge's records read into what to draw, for the picture layer, which knows no gauge.
#include "module/plot.h"

#include <cmath>

#include "base/common.h"
#include "module/elements.h"
#include "picture/render.h"

namespace {
// The value a needle shows: its callback's last result, or before the first call (and without a
// callback) the value field of its variable.
double needle_value(const placed_gauge &g, uint32_t e) {
    if (g.img.u32(e + rec::callback))
        if (auto st = g.elements.find(e); st != g.elements.end() && st->second.called) return st->second.result;
    return g.img.f64(e + rec::var + rec::var_value);
}

std::vector<calibration_point> calibration(const placed_gauge &g, uint32_t e) {
    const image &img = g.img;
    std::vector<calibration_point> out;
    uint32_t table = img.u32(e + rec::needle_table), n = img.u32(e + rec::needle_entries);
    if (!table || !n) return out;
    if (n > 1000) fail(exit_error, format("%s has %u calibration entries", name_of(g, e).c_str(), n));
    img.need(table, n * rec::nonlinearity_size, "the calibration table of " + name_of(g, e));
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t at = table + k * rec::nonlinearity_size;
        out.push_back({ img.i32(at), img.i32(at + 4), img.f64(at + 8) });
    }
    return out;
}

[[noreturn]] void refuse(const placed_gauge &g, uint32_t e, const std::string &why) {
    fail(exit_error, "element_list_plot: " + name_of(g, e) + why);
}

// An icon's image: image 0 until the callback has given an index; none (-1) hides it.
draw_item icon_item(const placed_gauge &g, uint32_t e, const std::vector<decoded_bitmap> &images) {
    const bool called = g.img.u32(e + rec::callback) && g.elements.count(e) && g.elements.at(e).called;
    const double r = called ? g.elements.at(e).result : 0;
    if (!(r == std::trunc(r) && r >= -1 && r < double(images.size())))
        refuse(g, e,
               format(": %s %s, which is not one of its %u image%s (0 to %d) nor -1 for none",
                      called ? "its callback returned" : "it shows image", show(r).c_str(), unsigned(images.size()),
                      images.size() == 1 ? "" : "s", int(images.size()) - 1));
    draw_item d;
    d.bitmap = r >= 0 ? &images[size_t(r)] : nullptr;
    d.x = g.img.i32(e + rec::pos_x), d.y = g.img.i32(e + rec::pos_y);
    d.transparent = (g.img.u32(e + rec::flags) & rec::transparent_black) != 0;
    return d;
}

draw_item needle_item(const placed_gauge &g, uint32_t e, const decoded_bitmap &bitmap) {
    draw_item d;
    d.what = draw_item::shape::needle;
    d.bitmap = &bitmap;
    d.x = g.img.i32(e + rec::pos_x), d.y = g.img.i32(e + rec::pos_y);
    d.pivot_x = g.img.i32(e + rec::pivot_x), d.pivot_y = g.img.i32(e + rec::pivot_y);
    const std::string why = needle_direction(calibration(g, e), d.x, d.y, needle_value(g, e), d.dx, d.dy);
    if (!why.empty()) refuse(g, e, ": " + why);
    return d;
}

// What one element draws; an item with no bitmap draws nothing (a hidden element, icon image -1).
draw_item element_item(const placed_gauge &g, uint32_t e, const std::vector<decoded_bitmap> &images) {
    if (g.img.u32(e + rec::flags) & rec::hidden) return {};
    const uint32_t kind = kind_of(g, e);
    if (images.empty() && kind != rec::icon)  // its kind changed since element_list_install
        refuse(g, e, " has no bitmap loaded for its kind");
    if (kind == rec::icon) return icon_item(g, e, images);
    if (kind == rec::needle) return needle_item(g, e, images.at(0));
    draw_item d;
    d.bitmap = &images.at(0);
    d.x = g.img.i32(e + rec::pos_x), d.y = g.img.i32(e + rec::pos_y);
    return d;
}
}  // namespace

void plot_elements(placed_gauge &g, uint32_t root) {
    const walked tree(g, root);
    const std::vector<uint32_t> &elements = tree.elements();
    static std::vector<draw_item> items;  // kept, so that its room is reused: plotting calls no module code
    items.clear();
    int32_t width = 0, height = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        const uint32_t e = elements[i];
        auto loaded = g.bitmaps.find(e);
        if (loaded == g.bitmaps.end())
            refuse(g, e, " has no bitmap loaded (drawn before element_list_install, or after element_list_kill)");
        if (i == 0) {  // the background gives the frame its size
            if (loaded->second.empty())
                fail(exit_error,
                     "element_list_plot: the root, " + name_of(g, e) + ", has no image to give the picture its size");
            width = loaded->second[0].width, height = loaded->second[0].height;
        }
        if (draw_item d = element_item(g, e, loaded->second); d.bitmap) items.push_back(d);
    }
    // The same bitmaps at the same places draw the same picture.
    if (g.plot.version && items == g.plot.items && width == g.frame.width && height == g.frame.height) return;
    g.frame = draw_items(width, height, items);
    g.plot.items = items;
    g.plot.version = ++pictures_made;
}
