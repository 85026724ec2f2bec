// panelhost bench PANEL.CFG [FRAMES]: what a panel frame costs the host, beside what it cannot
// cost less than. A frame is what the live window does 18 times a second: every gauge updated,
// then the window's picture drawn (no file written). Its baseline is a copy of that picture's
// pixels, measured in the same run, and so is that of the picture written as a PNG.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/common.h"
#include "module/host.h"
#include "picture/png.h"
#include "run/panel.h"
#include "run/shown.h"
#include "show/session.h"

int bench_panel(const panel_options &options, uint32_t frames);

namespace {

constexpr int repetitions = 7;  // odd: the median is one of them
constexpr uint32_t default_frames = 200;

struct spread {
    double least, median, most;
};

// Microseconds each of `n` runs of `work`, over the repetitions after one to warm up.
spread timed(long n, const std::function<void()> &work) {
    std::vector<double> each;
    for (int r = 0; r <= repetitions; ++r) {
        const double start = live::seconds_now();
        for (long i = 0; i < n; ++i) work();
        if (r) each.push_back((live::seconds_now() - start) * 1e6 / double(n));
    }
    std::sort(each.begin(), each.end());
    return { each.front(), each[each.size() / 2], each.back() };
}

void update_gauges() {
    for (const auto &g : host.gauges) run_routine(*g, update);
}

void frame() {
    update_gauges();
    shown_picture();
}

// The altitude the window's Up key steps, 10 ft at a time, up 50 steps and down again: the
// altimeter's needle moves every frame.
constexpr uint32_t altitude = 0x49;
constexpr double altitude_step_m = 3.048;

void frame_with_needle_moving() {
    static long step = 0;
    const long phase = step++ % 100;
    const double metres = altitude_step_m * double(phase < 50 ? phase : 100 - phase);
    uint64_t bits;
    std::memcpy(&bits, &metres, 8);
    host.vars[altitude] = bits;
    frame();
}

void print(const char *figure, const spread &s, const char *baseline, double base) {
    std::printf("%-26s %10.2f %10.2f %10.2f   %-26s %10.2f %8.1f\n", figure, s.least, s.median, s.most, baseline, base,
                s.median / base);
}

}  // namespace

int bench_panel(const panel_options &options, uint32_t frames_asked) {
    const long frames = frames_asked ? long(frames_asked) : long(default_frames);
    host.quiet = true;
    host.recording = false;  // as in the live window
    load_panel(options);
    const picture &shown = shown_picture();
    const size_t bytes = shown.rgb.size();
    std::vector<uint8_t> copy(bytes);
    volatile uint8_t sink = 0;  // so that no copy is left out as unused
    const spread copied = timed(frames * 10, [&] {
        std::memcpy(copy.data(), shown.rgb.data(), bytes);
        sink = sink + copy[bytes / 2];
    });
    const spread framed = timed(frames, frame);
    const spread updated = timed(frames, update_gauges);
    const bool altitude_read = host.vars.count(altitude) != 0;
    const spread moving = altitude_read ? timed(frames, frame_with_needle_moving) : spread{};
    wchar_t folder[MAX_PATH];
    const std::string png =
        GetTempPathW(MAX_PATH, folder) ? utf8(folder) + "panelhost-bench.png" : "panelhost-bench.png";
    const picture still = shown_picture();
    const spread written = timed(std::max(1L, frames / 10), [&] {
        if (std::string why = write_png(png, still, 1); !why.empty()) fail(exit_error, "bench: " + png + ": " + why);
    });
    DeleteFileW(wide(png).c_str());
    std::printf(
        "bench %s: window %d of %dx%d pixels, %u gauges; microseconds, %d repetitions after one to warm up;\n"
        "ratio: the median over the baseline's median, measured in the same run\n\n",
        options.cfg.c_str(), host.windows.empty() ? 0 : host.windows[host.window].number, shown.width, shown.height,
        unsigned(host.gauges.size()), repetitions);
    std::printf("%-26s %10s %10s %10s   %-26s %10s %8s\n", "figure", "min", "median", "max", "baseline", "median",
                "ratio");
    print("panel frame", framed, "a copy of its pixels", copied.median);
    print("gauges updated", updated, "a copy of its pixels", copied.median);
    if (altitude_read) print("frame, altitude changing", moving, "a copy of its pixels", copied.median);
    print("a picture written as PNG", written, "a copy of its pixels", copied.median);
    std::fflush(stdout);
    return 0;
}
