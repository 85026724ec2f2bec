// One placed gauge as the host keeps it (its module's records read by byte offset, what the host
// holds for it, where a window shows it) and the state the host shares among its gauges.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_types.h"
#include "module/image.h"
#include "picture/bitmap.h"
#include "picture/picture.h"
#include "picture/render.h"

// Byte offsets of the module's records. They are read by offset, never through a struct, so
// that a layout mistake in a module cannot hide behind the same mistake in the host.
namespace rec {
enum : uint32_t {
    kind = 0,
    resource = 4,
    pos_x = 8,
    pos_y = 12,
    prev_x = 16,
    prev_y = 20,
    pivot_x = 24,
    pivot_y = 28,
    gauge = 32,
    previous = 36,
    next = 40,
    failures = 44,
    flags = 48,
    special = 52,
    reserved = 56,
    first_image = 60,  // static image: the first host field
    var = 60,
    callback = 88,
    needle_table = 112,
    needle_entries = 116,
    icon_count = 112,
    header_size = 60,
    static_size = 80,
    needle_size = 224,
    icon_size = 132,
    needle_constant_a = 104,
    needle_constant_b = 108,
    max_turn = 120,
    var_id = 0,
    var_value = 12,
    var_size = 28,
    nonlinearity_size = 24,
    failure_size = 12,
    rect_kind = 0,
    rect_cursor = 20,
    rect_help = 24,
    rect_flags = 28,
    rect_event = 32,
    rect_function = 36,
    rect_size = 44,
};
enum element_kind : uint32_t { static_image = 0, needle = 1, icon = 4 };
enum rect_kind : uint32_t { end_of_list = 0, parent = 1, child = 2, end_of_parent = 3 };
enum cursor_kind : int32_t { no_cursor = -1, up_arrow = 1, down_arrow = 2, hand = 5 };
constexpr uint32_t hidden = 0x40000000, left_click = 0x20000000, repeat = 0x00200000;
// Image flag: black pixels of an icon are transparent. Every needle and icon of the gauges carries
// it but modeplate's mode icon, which is drawn to cover its background exactly.
constexpr uint32_t transparent_black = 0x2;
}  // namespace rec

enum gauge_routine { query, install, initialize, update, generate, draw, kill, routine_count };
extern const char *const routine_names[routine_count];

// A host service call as the module made it: raw arguments and their symbolic text.
struct host_call {
    std::string name;
    std::vector<uint32_t> raw;
    std::vector<std::string> text;
    std::string str() const;  // "element_list_install(root,module)"
};

// panelhost's record of a loaded bitmap, whose address goes into a static image's first host
// field; the module reads the size (a PIXPOINT) at byte 4.
struct host_image_record {
    uint32_t tag;
    int32_t width, height;
    uint32_t element;
};
static_assert(sizeof(host_image_record) == 16);

struct element_state {
    bool called = false;  // the callback has run at least once
    double result = 0;
    pass_mode pass = pass_mode::own;
    uint32_t pass_other = 0;  // element whose MODULE_VAR is passed, for PassMode::Var
    // Its callback's names, "callback:2" and "the callback of element 2 (icon at +0x3040)", made
    // once for the place in the tree they were made at, not at every update.
    int named_at = -2;
    std::string entry, who;
};

// One gauge of the panel: its module, its records as the host reads them, what the host keeps for
// it (loaded bitmaps, the callbacks' results, its mouse rectangles, its last picture), and where
// the panel window shows it. A single gauge's run is a panel of one, at (0, 0) and its own size.
struct placed_gauge {
    std::string name;  // in steps and messages: the module's file name without its extension
    image img;
    uint32_t handle = 0;  // the HMODULE
    std::string path, gauge_name;
    uint32_t linkage = 0, import_table = 0, header = 0, root = 0;
    uint32_t module_init = 0, module_deinit = 0, routines[routine_count] = {};

    std::map<uint32_t, element_state> elements;                      // by element address
    std::map<uint32_t, std::vector<decoded_bitmap>> bitmaps;         // loaded images, by element
    std::map<uint32_t, std::unique_ptr<host_image_record>> records;  // never freed: stable addresses
    uint32_t last_mouse_list = 0;                                    // the list most recently installed
    int32_t mouse_size[2] = { 0, 0 };                                // the size given with it
    std::vector<uint32_t> mouse_lists;                               // registered, in order

    picture frame;  // the last picture element_list_plot drew
    // What it drew it from, and its version: a number of its own among all frames plotted, so
    // that a drawing kept of it is kept only while it is the same. 0: none yet, or its bitmaps
    // were loaded again since.
    struct {
        std::vector<draw_item> items;
        uint64_t version = 0;
    } plot;
    bool plotted = false;
    uint64_t plotted_at = 0;  // host.entries when it was drawn

    // Where the window shows it: its top-left corner in window pixels, and window pixels a pixel
    // of its background.
    double x = 0, y = 0, scale = 1;
    // Its picture as last laid on a window, and that picture scaled: kept while the picture stays
    // the same, since a live window lays every gauge many times a second.
    scaled_copy placed;
};

// A window of a panel: its background picture, and the gauges placed on it, in panel order.
struct panel_window {
    int number = 0;  // its [WindowNN]
    std::string title;
    picture background;
    uint64_t background_version = 0;  // from pictures_made
    double pixels_per_unit = 1;       // its background's pixels a unit of its size_mm
    std::vector<placed_gauge *> gauges;
};

struct host_state {
    std::vector<std::unique_ptr<placed_gauge>> gauges;  // panel order, each module once
    std::vector<panel_window> windows;                  // a panel's; none for a single gauge
    size_t window = 0;                                  // the one pictures show and clicks reach

    // The simulator's variables, by id, as the bits of their 64-bit floats: kept and handed to the
    // module as integers, since loading a signalling NaN into the x87 would make it quiet.
    std::map<uint32_t, uint64_t> vars;
    std::vector<host_call> calls;          // since the last `expect calls`
    std::vector<std::string> entered;      // since the last `expect entered`
    std::vector<key_event> events;         // since the last `expect events`
    std::optional<uint32_t> mouse_return;  // result of the last mouse function
    struct press_state {
        bool held = false, hit = false;
        placed_gauge *gauge = nullptr;
        uint32_t list = 0;
        int index = 0;
        int32_t x = 0, y = 0;
    } press;

    int indent = 2;      // of the next transcript line
    bool quiet = false;  // no transcript (describe)
    // calls and entered kept for a scenario to examine; a live window and the bench examine none,
    // and are spared making them.
    bool recording = true;
    uint64_t entries = 0;  // calls into the module so far: what is drawn may change
};
extern host_state host;
extern uint64_t pictures_made;  // the last version given to a picture: gauges' frames, backgrounds

void say(const std::string &line);  // a transcript line at the current depth
