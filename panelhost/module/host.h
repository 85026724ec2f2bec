// The stand-in panel host: the loaded module, the services of its PANELS table, and the state
// the scenario steps drive and examine.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "module/image.h"
#include "picture/render.h"
#include "lang/scenario_steps.h"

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
    bool plotted = false;
    uint64_t plotted_at = 0;  // host.entries when it was drawn

    // Where the window shows it: its top-left corner in window pixels, and window pixels a pixel
    // of its background.
    double x = 0, y = 0, scale = 1;
    // Its picture as last laid on a window, and that picture scaled (RGBA): kept while the picture
    // stays the same, since a live window lays every gauge many times a second.
    picture placed;
    bool placed_transparent = false;
    std::vector<uint8_t> placed_scaled;
};

// A window of a panel: its background picture, and the gauges placed on it, in panel order.
struct panel_window {
    int number = 0;  // its [WindowNN]
    std::string title;
    picture background;
    std::vector<placed_gauge *> gauges;
};

struct host_state {
    std::vector<std::unique_ptr<placed_gauge>> gauges;  // panel order, each module once
    std::vector<panel_window> windows;                  // a panel's; none for a single gauge
    size_t window = 0;                                  // the one pictures show and clicks reach
    placed_gauge *current = nullptr;                    // the gauge whose code runs, or steps address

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

    int indent = 2;        // of the next transcript line
    bool quiet = false;    // no transcript (describe)
    uint64_t entries = 0;  // calls into the module so far: what is drawn may change
};
extern host_state host;

// The gauge steps and services work on: the current one (stops the run when none is loaded).
placed_gauge &gauge();
// The gauges the picture shows and clicks reach: the current window's, or the single gauge.
std::vector<placed_gauge *> shown_gauges();

void say(const std::string &line);  // a transcript line at the current depth

void start_module(const std::string &path);  // load_module, then start_gauge
// Load, bind, check the header and the element tree; `file`: its bytes where read already.
void load_module(const std::string &path, const std::vector<uint8_t> *file = nullptr);
void start_gauge();  // module init, query, install, initialize
// Points the module's ImportTable at the host's services, or at services that do nothing but
// remove their arguments (for timing a gauge's own work).
void bind_panels(bool do_nothing);
std::vector<uint32_t> mouse_entries(uint32_t list);  // the list's entries, checked
std::vector<uint32_t> walk(uint32_t root);           // elements, depth-first pre-order, checked
std::vector<uint32_t> tree();                        // walk(the gauge header's root)
int index_of(uint32_t element);                      // in tree(), or -1
std::string name_of(uint32_t element);               // "element 2 (icon at +0x3040)"
uint32_t kind_of(uint32_t element);
const char *kind_name(uint32_t kind);

void run_module_init();
void run_module_deinit();
void run_routine(gauge_routine r, uint32_t arg = 0);

void click(int32_t x, int32_t y);
void press_at(int32_t x, int32_t y);
void repeat_press();
void release_press();

// The mouse rectangle that a press at (x, y) would reach, for a live window's cursor and status
// line: its gauge (null: none), its place in the list, its cursor kind, help id and mouse flags,
// and the help id of the parent it lies in. Calls no module code.
struct rectangle_under {
    placed_gauge *gauge = nullptr;
    int index = -1;
    int32_t cursor = 0;
    uint32_t help = 0, flags = 0, parent_help = 0;
};
rectangle_under rectangle_at(int32_t x, int32_t y);

// What an element currently shows, for the expectations.
int32_t shown_image(uint32_t icon, std::string &why);    // INT32_MIN with `why` when not an index
double shown_value(uint32_t element, std::string &why);  // why: when there is no value yet
