// The stand-in panel host: loading and starting a gauge's module, the calls into it (each names the
// gauge it is for), the mouse, and what a gauge shows. The services of its PANELS table serve the
// gauge whose call is running.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/elements.h"
#include "module/gauge.h"

// The gauges the picture shows and clicks reach: the current window's, or the single gauge.
std::vector<placed_gauge *> shown_gauges();

placed_gauge &start_module(const std::string &path);  // load_module, then start_gauge
// Load, bind, check the header and the element tree; `file`: its bytes where read already.
placed_gauge &load_module(const std::string &path, const std::vector<uint8_t> *file = nullptr);
void start_gauge(placed_gauge &g);  // module init, query, install, initialize
// Points the module's ImportTable at the host's services, or at services that do nothing but
// remove their arguments (for timing a gauge's own work).
void bind_panels(placed_gauge &g, bool do_nothing);
std::vector<uint32_t> mouse_entries(const placed_gauge &g, uint32_t list);  // the list's entries, checked

// Calls into a gauge's module; the services it calls back serve that gauge.
void run_module_init(placed_gauge &g);
void run_module_deinit(placed_gauge &g);
void run_routine(placed_gauge &g, gauge_routine r, uint32_t arg = 0);

// The mouse on window pixels: the gauge under the point takes it, and in it the rectangle.
void click(int32_t x, int32_t y);
void press_at(int32_t x, int32_t y);
void repeat_press();
void release_press();

// A point on a gauge's background, and the child mouse rectangle that holds it (index -1: none).
struct gauge_point {
    int32_t x = 0, y = 0;
};
struct mouse_hit {
    uint32_t list = 0, entry = 0;
    int index = -1;
    gauge_point at;
};
// Window pixel (x, y) as a pixel of a placed gauge's background: the gauge's picture is scaled by
// its `scale` with its top-left corner at its (x, y). None where that lies beyond 32 bits.
std::optional<gauge_point> on_gauge(const placed_gauge &g, int32_t x, int32_t y);
// Whether the gauge's picture covers the point (a gauge with no background yet covers every one).
bool covers(const placed_gauge &g, gauge_point p);
// The first child rectangle of the gauge's registered lists whose box holds the point.
mouse_hit rectangle_of(const placed_gauge &g, gauge_point p);
// The rectangle under window pixel (x, y): the topmost gauge (the last placed) whose picture
// covers the point takes it; a single gauge takes every point.
struct mouse_target {
    placed_gauge *gauge = nullptr;  // null: on no rectangle
    mouse_hit hit;
};
mouse_target target_at(int32_t x, int32_t y);

// The mouse rectangle that a press at (x, y) would reach, for a live window's cursor and status
// line: its gauge (null: none), its place in the list, its cursor kind, help id and mouse flags,
// and the help id of the parent it lies in. Calls no module code.
struct rectangle_under {
    const placed_gauge *gauge = nullptr;
    int index = -1;
    int32_t cursor = 0;
    uint32_t help = 0, flags = 0, parent_help = 0;
};
rectangle_under rectangle_in(const placed_gauge &g, const mouse_hit &hit);
rectangle_under rectangle_at(int32_t x, int32_t y);

// What an element currently shows, for the expectations.
int32_t shown_image(const placed_gauge &g, uint32_t icon, std::string &why);    // INT32_MIN with `why`: no index
double shown_value(const placed_gauge &g, uint32_t element, std::string &why);  // why: no value yet
