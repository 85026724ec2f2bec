// `panelhost fuzz MODULE.gau SEED STEPS`: drives a module with seeded random scenario steps in one
// process (updates, clicks, held buttons, variables of every kind of value, generate, draw, kill
// and install, writes to the integers it imports) and stops at the first broken calling contract
// or host rule, as a scenario would. Each step is printed, so a failing run can be replayed as a
// scenario file.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/common.h"
#include "module/companions.h"
#include "module/host.h"
#include "module/loader.h"
#include "module/records.h"
#include "run/scenario.h"

namespace {
struct random {
    uint64_t s;
    uint32_t next() {  // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    template <class T>
    const T &pick(const std::vector<T> &v) {
        return v[size_t(below(int(v.size())))];
    }
};

// The child rectangles of the registered mouse lists: where clicks mostly go.
std::vector<mouse_box> mouse_boxes(const placed_gauge &g) {
    const image &img = g.img;
    std::vector<mouse_box> out;
    for (uint32_t list : g.mouse_lists)
        for (uint32_t m = list;; m += rec::rect_size) {
            uint32_t kind = img.u32(m + rec::rect_kind);
            if (kind == rec::end_of_list) break;
            if (kind == rec::child) out.push_back(read_mouse_box(img, m));
        }
    return out;
}

// The writable 32-bit data the module imports by name from other modules (what decelunit
// exports to modeplate): "MODULE EXPORT" pairs for poke.
std::vector<std::string> imported_data(const placed_gauge &g) {
    std::vector<std::string> out;
    for (const import &imp : gauge_imports(g)) {
        const std::string &dll = imp.module;
        for (const std::string &name : imp.names) {
            if (name.rfind('#', 0) == 0) continue;  // by ordinal ("#5")
            HMODULE m = GetModuleHandleA(dll.c_str());
            void *at = m ? reinterpret_cast<void *>(GetProcAddress(m, name.c_str())) : nullptr;
            MEMORY_BASIC_INFORMATION mbi{};
            if (at && VirtualQuery(at, &mbi, sizeof mbi) && (mbi.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)))
                out.push_back(dll + " " + name);
        }
    }
    return out;
}

// Values a simulator variable may hold, the awkward ones included.
std::string value(random &r) {
    static const std::vector<std::string> special = {
        "0",           "-0",  "1",      "-1",      "0.5",  "10.9",  "30.48",
        "762",         "800", "1e-300", "-1e-300", "1e12", "-1e12", "2147483648",
        "-2147483649", "inf", "-inf",   "nan",     "640",  "-1000", "1.7976931348623157e308"
    };
    if (r.below(3)) return r.pick(special);
    return format("%.3f", (int(r.next() % 400000) - 100000) / 100.0);
}
}  // namespace

int fuzz_module(const std::string &path, uint32_t seed, int steps) {
    host.quiet = true;
    const placed_gauge &g = start_module(path);
    random r{ seed };
    const std::vector<uint32_t> elements = tree(g);
    std::vector<uint32_t> vars = { 0x49, 2, 0x140, 0x141, 0x143 };  // a few common ones, and the module's own
    for (uint32_t e : elements)
        if (kind_of(g, e) != rec::static_image)
            if (uint32_t id = g.img.u32(e + rec::var + rec::var_id)) vars.push_back(id);
    const std::vector<std::string> imports = imported_data(g);
    auto bitmap = g.bitmaps.find(g.root);
    const int32_t width = bitmap != g.bitmaps.end() && !bitmap->second.empty() ? bitmap->second[0].width : 64;
    const int32_t height = bitmap != g.bitmaps.end() && !bitmap->second.empty() ? bitmap->second[0].height : 64;

    const std::string name = format("fuzz seed %u", seed);
    int line = 0;
    auto step = [&](const std::string &text) {
        std::printf("%s\n", text.c_str());
        run_step_line(name, ++line, text);
        // No step here examines the calls, entries and events: a long run must not keep them all.
        host.calls.clear(), host.entered.clear(), host.events.clear();
    };
    auto point = [&]() {
        std::vector<mouse_box> boxes = mouse_boxes(g);
        if (!boxes.empty() && r.below(4)) {
            const mouse_box &b = r.pick(boxes);
            return format("%d %d", b.x + r.below(std::max(b.width, 1)), b.y + r.below(std::max(b.height, 1)));
        }
        return format("%d %d", r.between(-4, width + 4), r.between(-4, height + 4));
    };
    // Exactly `steps` steps: a step that comes in a group (press, repeat, release; kill, install)
    // is taken only where the whole group fits.
    while (line < steps) {
        const int left = steps - line;
        int what = r.below(100);
        if (what < 25)
            step(r.below(3) ? "update" : format("update %d", r.between(2, 12)));
        else if (what < 45)
            step("click " + point());
        else if (what < 52 && left >= 2) {
            step("press " + point());
            if (left >= 3 && r.below(2)) step(format("repeat %d", r.between(1, 20)));
            step("release");
        } else if (what < 56)
            step("hold " + point() + format(" %d", r.between(1, 30)));
        else if (what < 72)
            step(format("set %s %s", hex(r.pick(vars)).c_str(), value(r).c_str()));
        else if (what < 80)
            step("draw");
        else if (what < 84)
            step(format("generate %d", r.below(4) ? r.below(4) : int32_t(r.next())));
        else if (what < 86 && left >= 2)
            step("kill"), step("install");
        else if (what < 96 && !imports.empty()) {
            static const std::vector<int32_t> ints = { 0,
                                                       1,
                                                       2,
                                                       3,
                                                       4,
                                                       5,
                                                       6,
                                                       7,
                                                       8,
                                                       9,
                                                       -1,
                                                       -2,
                                                       std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max() };
            step(format("poke %s %d", r.pick(imports).c_str(), r.pick(ints)));
        } else
            step("update");
    }
    std::printf("fuzz %s, seed %u: %d steps, no broken contract or host rule\n", path.c_str(), seed, line);
    std::fflush(stdout);
    return 0;
}
