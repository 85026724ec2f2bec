// libFuzzer target: any bytes as a panel.cfg, read and then linted against an environment whose
// answers are drawn from the names asked for (a module found with any sizes, missing, broken, or
// an exception), and each result held to what the reader and the lint promise.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lang/panel_cfg.h"
#include "lang/panel_lint.h"
#include "lang/panel_write.h"

namespace {

// Mixes each byte in by xor and multiply, so a name always draws the same answers, within a run
// and across runs of the same input.
uint32_t hash(const std::string &s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Sizes from ordinary to absurd: zero, negative, the largest int.
int drawn_size(uint32_t h) {
    // One hash in eight gives 0, one a negative down to -999, one INT_MAX, and five give 1 to
    // 2000. h = 10 gives INT_MAX; h = 13 gives 14.
    switch (h % 8) {
        case 0: return 0;
        case 1: return -int(h % 1000);
        case 2: return INT_MAX;
        default: return int(h % 2000) + 1;
    }
}

// Each answer takes other bits of the name's hash through its shifts, so sizes, names and failures
// vary apart.
class drawn_environment : public panel::panel_environment {
public:
    panel::module_lookup module(const std::string &file) override {
        const uint32_t h = hash(file);
        panel::module_lookup m;
        // About one name in 61 throws, so lint_panel meets an environment that fails mid-run.
        if (h % 61 == 0) throw std::runtime_error("drawn failure for " + file);
        // 0 is missing with the places looked in, 1 is broken, and 2 and 3 are found.
        switch (h % 4) {
            case 0: m.looked_in = { "beside/" + file + ".gau", "gauges/" + file + ".gau" }; break;
            case 1: m.problem = "drawn problem with " + file; break;
            default:
                // The gauge name is a prefix of the file of drawn length, possibly empty, and the
                // extension's case follows bit 16.
                m.facts = panel::module_facts{ file + (h & 16 ? ".GAU" : ".gau"),
                                               file.substr(0, h % (file.size() + 1)),
                                               drawn_size(h >> 3),
                                               { drawn_size(h >> 7), drawn_size(h >> 11) },
                                               {},
                                               {} };
                // An import name holding a newline tests that no finding copies it into its
                // message unchanged.
                if (h & 32) m.facts->imports = { file + "\n.GAU", "KERNEL32.dll" };
                if (h & 64) m.facts->click_areas = { { drawn_size(h >> 13), drawn_size(h >> 17) }, { 0, -1 } };
        }
        return m;
    }

    panel::companion_lookup companion(const panel::module_facts &importer, const std::string &name) override {
        const uint32_t h = hash(importer.path + name);
        if (h % 67 == 0) throw std::runtime_error("drawn failure for " + name);
        // h % 3 picks one of three answers, and one companion in five also carries a problem.
        return { h % 3 != 0,
                 h % 3 == 1,
                 h % 3 ? "gauges/" + name : "",
                 h % 5 == 0 ? "drawn problem with " + name : "",
                 { "beside/" + name, "gauges/" + name } };
    }

    panel::background_lookup background(const std::string &file) override {
        const uint32_t h = hash(file);
        panel::background_lookup b;
        b.path = "beside/" + file;
        // One background in three is broken; the rest get drawn sizes, absurd ones included.
        if (h % 3 == 0)
            b.problem = "drawn problem with " + file;
        else
            b.size = panel::pixel_size{ drawn_size(h >> 2), drawn_size(h >> 6) };
        return b;
    }
};

// abort makes libFuzzer keep the input as a crash.
void promise(bool kept, const char *what) {
    if (kept) return;
    std::fprintf(stderr, "promise broken: %s\n", what);
    std::abort();
}

// A placed gauge moved and given a width: the text written reads back with that gauge so placed,
// and every window and gauge still there. The first few gauges only, each a read of the whole text.
void moved_reads_back(std::string_view text, const panel::panel_cfg &p) {
    // Gauges are counted before any rewrite so each read back can be checked against the count.
    std::size_t gauges = 0, tried = 0;
    for (const panel::window_section &w : p.windows) gauges += w.gauges.size();
    for (const panel::window_section &w : p.windows)
        for (const panel::gauge_placement &g : w.gauges) {
            // Stops after eight gauges because each try reads the whole text back.
            if (++tried > 8) return;
            // Each value differs from the old one where it can. x 5 becomes 4 and x 0 becomes
            // 1000. y -3 becomes -2 and y 4 becomes -4, while y 0 stays 0. A width of 200 becomes
            // 200 % 97 + 1 = 7, and no width becomes 7, always inside 1 to 97.
            const panel::placement_change c{ w.number, g.number, g.x > 0 ? g.x - 1 : g.x + 1000,
                                             g.y < 0 ? g.y + 1 : -g.y, g.width ? *g.width % 97 + 1 : 7 };
            std::string out;
            const std::string why = panel::rewrite_placements(text, { c }, out);
            if (!why.empty()) {
                // The only refusal allowed is a line grown longer than the reader takes.
                promise(why.find("longer than the reader takes") != std::string::npos, "a placed gauge can be moved");
                continue;
            }
            // The moved gauge is found again by its window and gauge numbers, not by its position.
            const panel::panel_cfg back = panel::read_panel_cfg(out);
            std::size_t gauges_back = 0;
            const panel::gauge_placement *moved = nullptr;
            for (const panel::window_section &v : back.windows)
                for (const panel::gauge_placement &h : v.gauges) {
                    ++gauges_back;
                    if (v.number == w.number && h.number == g.number) moved = &h;
                }
            promise(back.windows.size() == p.windows.size() && gauges_back == gauges, "a move keeps every gauge");
            promise(moved && moved->x == c.x && moved->y == c.y && moved->width == c.width && moved->file == g.file,
                    "a moved gauge reads back where it was put");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // The count of newlines plus one: "" gives 1, "a\nb" gives 2, and a trailing newline counts
    // the empty line after it.
    const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
    const panel::panel_cfg p = panel::read_panel_cfg(text);
    for (const panel::window_section &w : p.windows) {
        promise(w.line >= 1 && w.line <= lines, "a window's line lies in the file");
        for (const panel::gauge_placement &g : w.gauges) {
            // Strictly after its window's line, since a gauge follows its section's header.
            promise(g.line > w.line && g.line <= lines, "a gauge's line lies in its window's section");
            promise(!g.file.empty(), "a placed gauge names its module");
            promise(!g.width || (*g.width >= 1 && *g.width <= panel::max_coordinate), "a width is in range");
        }
    }
    moved_reads_back(text, p);
    drawn_environment environment;
    const std::vector<panel::finding> findings = panel::lint_panel(p, environment);
    bool error = false;
    for (const panel::finding &f : findings) {
        promise(f.line >= 0 && f.line <= lines, "a finding's line lies in the file");
        promise(!f.message.empty(), "a finding says something");
        // Below 0x20 takes in newline and tab, so a message must stay one printable line.
        promise(std::none_of(f.message.begin(), f.message.end(), [](char c) { return (unsigned char)c < 0x20; }),
                "a finding is one line of printable text");
        error = error || f.level == panel::severity::error;
    }
    // Compared with <, so equal lines may sit side by side.
    promise(std::is_sorted(findings.begin(), findings.end(),
                           [](const panel::finding &a, const panel::finding &b) { return a.line < b.line; }),
            "the findings come by line");
    // 2 with any error, else 1 with any finding, else 0.
    promise(panel::exit_code(findings) == (error ? 2 : findings.empty() ? 0 : 1), "the exit code follows the findings");
    return 0;
}
