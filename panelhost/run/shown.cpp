#include "run/shown.h"

#include "base/common.h"
#include "module/host.h"
#include "picture/render.h"

const picture &current_frame(placed_gauge &g) {
    if (!g.plotted || g.plotted_at != host.entries) {
        run_routine(g, draw);
        if (!g.plotted || g.plotted_at != host.entries)
            fail(exit_error, "the gauge's draw routine did not call element_list_plot, so there is no picture of it");
    }
    return g.frame;
}

namespace {

// What a window's picture is made of: its background, and each gauge's frame where it lies.
struct laid_gauge {
    uint64_t version;
    double x, y, scale;
    bool transparent;
    bool operator==(const laid_gauge &) const = default;
};

struct made_of {
    uint64_t background = 0;
    std::vector<laid_gauge> gauges;
    bool operator==(const made_of &) const = default;
};

uint64_t shown_version = 0;

}  // namespace

uint64_t shown_picture_version() { return shown_version; }

const picture &shown_picture() {
    if (host.windows.empty()) {
        if (host.gauges.empty()) fail(exit_error, "no gauge module is loaded");
        const picture &frame = current_frame(*host.gauges.front());
        shown_version = host.gauges.front()->plot.version;
        return frame;
    }
    // The last window shown, and what it was made of: a frame in which nothing changed is not
    // drawn again. Kept, with their room, from frame to frame.
    static picture window_picture;
    static made_of shown, now;
    const panel_window &w = host.windows[host.window];
    now.background = w.background_version;
    now.gauges.clear();
    for (placed_gauge *g : w.gauges) {
        const bool transparent = (g->img.u32(g->root + rec::flags) & rec::transparent_black) != 0;
        current_frame(*g);
        now.gauges.push_back({ g->plot.version, g->x, g->y, g->scale, transparent });
    }
    if (now == shown) return window_picture;
    window_picture.width = w.background.width, window_picture.height = w.background.height;
    window_picture.rgb.assign(w.background.rgb.begin(), w.background.rgb.end());
    for (size_t i = 0; i < w.gauges.size(); ++i) {
        const laid_gauge &at = now.gauges[i];
        placed_gauge &g = *w.gauges[i];
        lay_scaled(window_picture, g.frame, at.version, { at.x, at.y, at.scale, at.transparent, g.name }, g.placed);
    }
    shown = now;
    shown_version = ++pictures_made;
    return window_picture;
}
