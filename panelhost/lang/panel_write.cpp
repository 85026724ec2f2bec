#include "lang/panel_write.h"

#include <algorithm>
#include <cstdio>

#include "lang/panel_cfg.h"

namespace panel {
namespace {

struct edit {
    text_span where;
    std::string with;
};

const gauge_placement *placed(const panel_cfg &panel, const placement_change &c) {
    for (const window_section &w : panel.windows)
        if (w.number == c.window)
            for (const gauge_placement &g : w.gauges)
                if (g.number == c.gauge) return &g;
    return nullptr;
}

std::string key_of(const placement_change &c) {
    char key[64];
    std::snprintf(key, sizeof key, "gauge%02d of [Window%02d]", c.gauge, c.window);
    return key;
}

std::string out_of_range(const placement_change &c) {
    auto outside = [](long long v, long long lo) { return v < lo || v > max_coordinate; };
    if (outside(c.x, -max_coordinate) || outside(c.y, -max_coordinate))
        return "its position " + std::to_string(c.x) + ", " + std::to_string(c.y) + " lies beyond " +
               std::to_string(max_coordinate) + " units";
    if (c.width && outside(*c.width, 1))
        return "its width " + std::to_string(*c.width) + " is not from 1 to " + std::to_string(max_coordinate);
    return "";
}

// A number that changes is written plainly ("+40" and "040" become "41"; one that stays keeps its
// spelling), and the line's own spacing around the numbers is kept as it is, however odd. A width
// added to a line without one is set off from y as y is from x (", " or "," or " ,\t"), so that the
// line reads as its author wrote the rest of it.
void edits_for(std::string_view text, const gauge_placement &g, const placement_change &c, std::vector<edit> &out) {
    if (c.x != g.x) out.push_back({ g.x_text, std::to_string(c.x) });
    if (c.y != g.y) out.push_back({ g.y_text, std::to_string(c.y) });
    if (!c.width || c.width == g.width) return;
    if (g.width) {
        out.push_back({ g.width_text, std::to_string(*c.width) });
        return;
    }
    const std::size_t x_end = g.x_text.at + g.x_text.size;
    const std::string_view separator = text.substr(x_end, g.y_text.at - x_end);
    out.push_back({ g.width_text, std::string(separator) + std::to_string(*c.width) });
}

// The length of the line that holds byte `at`, without its \n, as the reader counts it.
std::size_t line_length(std::string_view text, std::size_t at) {
    const std::size_t start = text.rfind('\n', at) + 1;  // 0 when there is none before
    return std::min(text.find('\n', at), text.size()) - start;
}

}  // namespace

std::string rewrite_placements(std::string_view text, const std::vector<placement_change> &changes, std::string &out) {
    out.clear();
    const panel_cfg panel = read_panel_cfg(text);
    std::vector<edit> edits;
    std::vector<const gauge_placement *> changed;
    for (const placement_change &c : changes) {
        const gauge_placement *g = placed(panel, c);
        if (!g) return key_of(c) + " is no gauge line the panel places: nothing is written";
        if (const std::string why = out_of_range(c); !why.empty())
            return key_of(c) + ": " + why + ", which panel.cfg cannot hold: nothing is written";
        if (std::find(changed.begin(), changed.end(), g) != changed.end())
            return key_of(c) + " is placed twice in one write: nothing is written";
        changed.push_back(g);
        const std::size_t first_edit = edits.size();
        edits_for(text, *g, c, edits);
        std::size_t length = line_length(text, g->x_text.at);
        for (std::size_t i = first_edit; i < edits.size(); ++i) length += edits[i].with.size() - edits[i].where.size;
        if (length > max_line_length)
            return key_of(c) + ": its line would be " + std::to_string(length) +
                   " bytes long, longer than the reader takes: nothing is written";
    }
    std::sort(edits.begin(), edits.end(), [](const edit &a, const edit &b) { return a.where.at < b.where.at; });
    std::size_t copied = 0;
    for (const edit &e : edits) {
        out.append(text.substr(copied, e.where.at - copied));
        out.append(e.with);
        copied = e.where.at + e.where.size;
    }
    out.append(text.substr(copied));
    return "";
}

}  // namespace panel
