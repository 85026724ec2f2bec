/*
 * Walks a gauge's element tree depth-first from a root and checks each record's header, kind,
 * size, callback and calibration table before adding it to the list. A walk fails on an element
 * reached twice or on more than 4096 elements. An element's name comes from its place in a fresh
 * walk from the gauge's root. walked keeps one vector for each nesting depth, so a walk opened
 * inside another reuses room and leaves the outer list alone.
 */
#include "module/elements.h"

#include <algorithm>
#include <deque>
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

// Each call walks the whole tree again. An element outside the tree gets only its kind and offset,
// with no index.
std::string name_of(const placed_gauge &g, uint32_t e) {
    int i = index_of(g, e);
    std::string where = kind_name(kind_of(g, e)) + std::string(" at ") + g.img.off(e);
    return i < 0 ? where : format("element %d (%s)", i, where.c_str());
}

namespace {
// Checks one element record before anything in it is used. Every update walks the tree, so the
// names in the messages are made only for a record that fails.
void check_element(const image &img, uint32_t e, size_t index) {
    const auto what = [&](bool with_kind) {
        const std::string element = format("element %u", unsigned(index));
        return with_kind ? element + format(" (%s)", kind_name(img.u32(e + rec::kind))) : element;
    };
    // The header comes first, since the kind that sets the full size is read from it.
    if (!img.holds(e, rec::header_size)) img.need(e, rec::header_size, what(false));
    uint32_t kind = img.u32(e + rec::kind);
    uint32_t size = 0;
    if (kind == rec::static_image) size = rec::static_size;
    if (kind == rec::needle) size = rec::needle_size;
    if (kind == rec::icon) size = rec::icon_size;
    // A size still 0 means the kind is none of the three known ones.
    if (!size)
        fail(exit_error, format("%s at %s has kind %u; this host knows 0 (static image), 1 (needle) and 4 (icon)",
                                what(false).c_str(), img.off(e).c_str(), kind));
    if (!img.holds(e, size)) img.need(e, size, what(true));
    // A static image has no callback or table to check.
    if (kind == rec::static_image) return;
    if (uint32_t cb = img.u32(e + rec::callback); cb && !img.holds_code(cb))
        img.need_code(cb, "the callback of " + what(true));
    if (kind == rec::needle) {
        uint32_t table = img.u32(e + rec::needle_table), n = img.u32(e + rec::needle_entries);
        if (table && n) {
            // The cap also bounds the table size: 1000 entries * 24 bytes = 24000, far from
            // overflowing.
            if (n > 1000) fail(exit_error, format("%s has %u calibration entries", what(true).c_str(), n));
            if (!img.holds(table, n * rec::nonlinearity_size))
                img.need(table, n * rec::nonlinearity_size, "the calibration table of " + what(true));
        }
    }
}

void walk(const placed_gauge &g, uint32_t root, std::vector<uint32_t> &out) {
    const image &img = g.img;
    out.clear();
    std::set<uint32_t> seen;  // filled only for a large tree: a few elements are looked through
    auto met = [&](uint32_t e) {
        // Below 64 elements a linear search is cheap. At 64 the set is filled from out once, and
        // later inserts keep it in step.
        if (out.size() < 64) return std::find(out.begin(), out.end(), e) != out.end();
        if (seen.empty()) seen.insert(out.begin(), out.end());
        return !seen.insert(e).second;
    };
    auto visit = [&](auto &&self, uint32_t e) -> void {
        if (met(e))
            fail(exit_error, format("the element tree loops: the element at %s is reached a second time, "
                                    "as element %u",
                                    img.off(e).c_str(), unsigned(out.size())));
        if (out.size() >= 4096) fail(exit_error, "the element tree has more than 4096 elements");
        check_element(img, e, out.size());
        // Taken before the push, this is the element's number in the pre-order list and in
        // messages.
        size_t index = out.size();
        out.push_back(e);
        uint32_t list = img.u32(e + rec::next);
        // The list is an array of 4-byte element addresses that ends at a zero entry. A zero list
        // address means no children.
        for (uint32_t i = 0; list; ++i) {
            if (!img.holds(list + 4 * i, 4))
                img.need(list + 4 * i, 4, format("the next-element list of element %u", unsigned(index)));
            uint32_t next = img.u32(list + 4 * i);
            if (!next) break;
            self(self, next);
        }
    };
    visit(visit, root);
}
}  // namespace

std::vector<uint32_t> walk(const placed_gauge &g, uint32_t root) {
    std::vector<uint32_t> out;
    walk(g, root, out);
    return out;
}

std::vector<uint32_t> tree(const placed_gauge &g) { return walk(g, g.root); }

int index_of(const placed_gauge &g, uint32_t e) {
    // Goes through walked, so it can run from inside another walk without overwriting that walk's
    // list.
    const walked t(g, g.root);
    auto it = std::find(t.elements().begin(), t.elements().end(), e);
    return it == t.elements().end() ? -1 : int(it - t.elements().begin());
}

namespace {
std::deque<std::vector<uint32_t>> walks;  // by depth; a deque, so that growing it moves none
size_t walk_depth = 0;
}  // namespace

walked::walked(const placed_gauge &g, uint32_t root) {
    // The deque grows only when walks nest deeper than ever before. Later walks at that depth
    // reuse its vector.
    if (walk_depth == walks.size()) walks.emplace_back();
    elements_ = &walks[walk_depth];
    walk(g, root, *elements_);
    ++walk_depth;
}

// Walks must end in reverse order of their start, so that each depth's vector is free again for
// the next walk.
walked::~walked() { --walk_depth; }
