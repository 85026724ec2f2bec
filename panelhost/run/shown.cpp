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

const picture &shown_picture() {
    if (host.windows.empty()) {
        if (host.gauges.empty()) fail(exit_error, "no gauge module is loaded");
        return current_frame(*host.gauges.front());
    }
    static picture window_picture;  // the last window shown
    const panel_window &w = host.windows[host.window];
    window_picture = w.background;
    for (placed_gauge *g : w.gauges) {
        const bool transparent = (g->img.u32(g->root + rec::flags) & rec::transparent_black) != 0;
        lay_scaled(window_picture, current_frame(*g), { g->x, g->y, g->scale, transparent, g->name }, g->placed);
    }
    return window_picture;
}
