#include "module/elements.h"

#include <algorithm>
#include <set>

#include "base/common.h"

const char *kind_name(uint32_t kind) {
    switch (kind) {
        case rec::static_image: return "static image";
        case rec::needle: return "needle";
        case rec::icon: return "icon";
    }
    return "unknown kind";
}

uint32_t kind_of(const placed_gauge &g, uint32_t e) { return g.img.u32(e + rec::kind); }

std::string name_of(const placed_gauge &g, uint32_t e) {
    int i = index_of(g, e);
    std::string where = kind_name(kind_of(g, e)) + std::string(" at ") + g.img.off(e);
    return i < 0 ? where : format("element %d (%s)", i, where.c_str());
}

namespace {
// Checks one element record before anything in it is used.
void check_element(const image &img, uint32_t e, size_t index) {
    std::string what = format("element %u", unsigned(index));
    img.need(e, rec::header_size, what);
    uint32_t kind = img.u32(e + rec::kind);
    uint32_t size = 0;
    if (kind == rec::static_image) size = rec::static_size;
    if (kind == rec::needle) size = rec::needle_size;
    if (kind == rec::icon) size = rec::icon_size;
    if (!size)
        fail(exit_error, format("%s at %s has kind %u; this host knows 0 (static image), 1 (needle) and 4 (icon)",
                                what.c_str(), img.off(e).c_str(), kind));
    what += format(" (%s)", kind_name(kind));
    img.need(e, size, what);
    if (kind == rec::static_image) return;
    if (uint32_t cb = img.u32(e + rec::callback)) img.need_code(cb, "the callback of " + what);
    if (kind == rec::needle) {
        uint32_t table = img.u32(e + rec::needle_table), n = img.u32(e + rec::needle_entries);
        if (table && n) {
            if (n > 1000) fail(exit_error, format("%s has %u calibration entries", what.c_str(), n));
            img.need(table, n * rec::nonlinearity_size, "the calibration table of " + what);
        }
    }
}
}  // namespace

std::vector<uint32_t> walk(const placed_gauge &g, uint32_t root) {
    const image &img = g.img;
    std::vector<uint32_t> out;
    std::set<uint32_t> seen;
    auto visit = [&](auto &&self, uint32_t e) -> void {
        if (!seen.insert(e).second)
            fail(exit_error, format("the element tree loops: the element at %s is reached a second time, "
                                    "as element %u",
                                    img.off(e).c_str(), unsigned(out.size())));
        if (out.size() >= 4096) fail(exit_error, "the element tree has more than 4096 elements");
        check_element(img, e, out.size());
        size_t index = out.size();
        out.push_back(e);
        uint32_t list = img.u32(e + rec::next);
        for (uint32_t i = 0; list; ++i) {
            img.need(list + 4 * i, 4, format("the next-element list of element %u", unsigned(index)));
            uint32_t next = img.u32(list + 4 * i);
            if (!next) break;
            self(self, next);
        }
    };
    visit(visit, root);
    return out;
}

std::vector<uint32_t> tree(const placed_gauge &g) { return walk(g, g.root); }

int index_of(const placed_gauge &g, uint32_t e) {
    std::vector<uint32_t> t = tree(g);
    auto it = std::find(t.begin(), t.end(), e);
    return it == t.end() ? -1 : int(it - t.begin());
}
