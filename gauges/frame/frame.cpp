// Compiled into each module with that module's gauge.h, which defines `this_gauge`.
#include "gauge.h"

namespace {

constexpr const frame::gauge &g = this_gauge;

// Every routine hands the host the first element of the header's element list.
ELEMENT_HEADER *root() { return g.element_list[0]; }

void __stdcall module_init() {}
void __stdcall module_deinit() {}

void __stdcall query() { frame::host()->element_list_query(root()); }

void __stdcall install(uint32_t resource_handle) {
    frame::host()->element_list_install(root(), resource_handle);
    if constexpr (g.mouse_rects != nullptr) {
        // element_list_install has just loaded the background: the host wants the address of
        // its size, not a copy.
        auto background = reinterpret_cast<ELEMENT_STATIC_IMAGE *>(root());
        auto bitmap = static_cast<const char *>(background->host_image[0]);
        auto size = reinterpret_cast<const PIXPOINT *>(bitmap + 4);
        frame::host()->mouse_list_install(g.mouse_rects, &gauge_header, size);
        frame::host()->mouse_list_register(g.mouse_rects, &gauge_header);
    }
}

void __stdcall initialize() { frame::host()->element_list_initialize(root()); }

void __stdcall update() {
    if constexpr (g.before_update != nullptr) g.before_update();
    frame::host()->element_list_update(root());
}

void __stdcall generate(uint32_t phase) { frame::host()->element_list_generate(root(), phase); }

void __stdcall draw() { frame::host()->element_list_plot(root()); }

void __stdcall kill() {
    if constexpr (g.mouse_rects == nullptr) {
        frame::host()->element_list_kill(root());
    } else if constexpr (g.kill == frame::kill_order::unregister_mouse_first) {
        frame::host()->mouse_list_unregister(g.mouse_rects, &gauge_header);
        frame::host()->element_list_kill(root());
    } else {
        frame::host()->element_list_kill(root());
        frame::host()->mouse_list_unregister(g.mouse_rects, &gauge_header);
    }
}

}  // namespace

constinit GAUGEHDR gauge_header = {
    .version = GAUGE_HEADER_VERSION,
    .name = g.name,
    .element_list = g.element_list,
    .routines = {
        .query = query,
        .install = install,
        .initialize = initialize,
        .update = update,
        .generate = generate,
        .draw = draw,
        .kill = kill,
    },
    .default_width_mm = g.default_width_mm,
};

extern "C" constinit LINKAGE Linkage = {
    .id = LINKAGE_ID,
    .module_init = module_init,
    .module_deinit = g.one_module_routine ? module_init : module_deinit,
    .gauges = { &gauge_header },
};

// Entry 0's table is the host's to write at load; entry 1 ends the table.
extern "C" constinit IMPORT_ENTRY ImportTable[2] = { { .id = PANELS_TABLE_ID } };

// The loader's entry: nothing to set up, so every call succeeds.
extern "C" int __stdcall DllEntry(void *, uint32_t, void *) { return 1; }

// The compiler marks any module that uses floating point with a reference to this symbol,
// which a C runtime would define.
extern "C" constinit int _fltused = 0;
