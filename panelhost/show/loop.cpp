#include "show/loop.h"

#include <windows.h>

#include <cmath>

#include "module/host.h"
#include "show/events.h"
#include "show/mouse.h"
#include "show/reload.h"
#include "show/session.h"
#include "show/status.h"
#include "show/variables.h"

namespace live {

uint64_t frames = 0;
double skipped = 0;

namespace {

void frame(double now) {
    select_first_variable();
    for (const auto &g : host.gauges) run_routine(*g, update);
    repeat_held(now);
    ++frames;
    look_at_files(now);
    find_hover();
    take_events();
    repaint();
}

}  // namespace

// Updates and draws at the rate given, on a schedule that keeps the average exact (no drift); a
// run that falls behind skips updates rather than bursting.
double run_window() {
    const double period = 1.0 / options.rate, start = seconds_now();
    double next = start;
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) return seconds_now() - start;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        const double now = seconds_now();
        if (options.seconds && now - start >= options.seconds) return now - start;
        if (now >= next) {
            frame(now);
            next += period;
            if (now - next > 4 * period) {
                skipped += (now + period - next) / period;
                next = now + period;
            }
            continue;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::ceil((next - now) * 1000)), QS_ALLINPUT);
    }
}

}  // namespace live
