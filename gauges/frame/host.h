// The panel host's records and function table, as the gauges see them.
//
// The host reads and writes these records at fixed byte positions, so their layout is a file
// format: every size and offset it relies on is checked below.  Records are packed to 4 bytes,
// which is why a MODULE_VAR's 64-bit value lies at byte 12 and not 16.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 4)

struct GAUGEHDR;

struct PIXPOINT {
    int32_t x;
    int32_t y;
};

struct PIXBOX {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// A simulator variable as the host hands it to an element: the host fills `value` from `id`.
struct MODULE_VAR {
    uint32_t id;  // 0: none
    uint32_t host_4;
    uint32_t host_8;
    double value;
    double host_20;
};

// One calibration point: a needle showing `value` points from its position towards `point`.
struct NONLINEARITY {
    PIXPOINT point;
    double value;
    double degrees;  // the host's
};

// A failure table is an array of these, ended by an entry whose key and action are 0.
struct FAILURE_RECORD {
    uint32_t key;
    uint32_t action;
    uint32_t zero;
};

using element_callback = double(__stdcall *)(MODULE_VAR *var);
using mouse_function = uint32_t(__stdcall *)(PIXPOINT *point, uint32_t mouse_flags);

enum element_kind : uint32_t {
    ELEMENT_KIND_STATIC_IMAGE = 0,
    ELEMENT_KIND_NEEDLE = 1,
    ELEMENT_KIND_ICON = 4,
};

// Image flags: drawing options the host reads from every element.  While the hidden bit is set the
// element is not shown; with IMAGE_TRANSPARENT its black pixels are not drawn, so what lies below
// shows through.  The other bits the gauges set are the host's own options, carried as each
// gauge's table gives them; their names say only which bit they are.
inline constexpr uint32_t IMAGE_HIDDEN = 0x40000000;
inline constexpr uint32_t IMAGE_TRANSPARENT = 0x2;
inline constexpr uint32_t IMAGE_BIT_0 = 0x1;
inline constexpr uint32_t IMAGE_BIT_2 = 0x4;
inline constexpr uint32_t IMAGE_BIT_14 = 0x4000;

struct ELEMENT_HEADER {
    element_kind kind;
    uint32_t resource;  // the element's bitmap; an icon's image k is resource + 3k
    PIXPOINT position;  // a needle turns about this point
    PIXPOINT previous_position;
    PIXPOINT pivot;  // needle only: the pixel of its bitmap placed on `position`
    GAUGEHDR *gauge;
    ELEMENT_HEADER *previous;
    ELEMENT_HEADER **next;  // null, or a list ended by a null pointer
    FAILURE_RECORD *failures;
    uint32_t image_flags;
    uint32_t special_flags;
    uint32_t reserved;
};

struct ELEMENT_STATIC_IMAGE {
    ELEMENT_HEADER header;
    // The host's.  After element_list_install the first points at its record of the loaded
    // bitmap, whose size (a PIXPOINT) lies 4 bytes in.
    const void *host_image[5];
};

inline constexpr uint32_t NEEDLE_CONSTANT_A = 247;
inline constexpr uint32_t NEEDLE_CONSTANT_B = 51;

struct ELEMENT_NEEDLE {
    ELEMENT_HEADER header;
    MODULE_VAR source;
    element_callback callback;
    uint32_t zero_92[3];
    uint32_t constant_a;
    uint32_t constant_b;
    NONLINEARITY *calibration;
    uint32_t calibration_count;
    int32_t max_turn;
    uint32_t host_124[25];
};

struct ELEMENT_ICON {
    ELEMENT_HEADER header;
    MODULE_VAR source;
    element_callback callback;
    uint32_t zero_92[5];
    uint32_t icon_count;
    uint32_t host_116[4];
};

enum mouse_entry_kind : uint32_t {
    MOUSE_END_OF_LIST = 0,
    MOUSE_PARENT = 1,
    MOUSE_CHILD = 2,
    MOUSE_END_OF_PARENT = 3,
};

enum mouse_cursor : int32_t {
    CURSOR_NONE = -1,
    CURSOR_UP_ARROW = 1,
    CURSOR_DOWN_ARROW = 2,
    CURSOR_HAND = 5,
};

inline constexpr uint32_t MOUSE_LEFT_CLICK = 0x20000000;
inline constexpr uint32_t MOUSE_REPEAT_WHILE_HELD = 0x00200000;

struct MOUSERECT {
    mouse_entry_kind kind;
    PIXBOX box;
    mouse_cursor cursor;
    uint32_t help_id;
    uint32_t mouse_flags;
    uint32_t event_id;  // sent by the host itself when there is no function
    mouse_function function;
    uint32_t host_40;
};

struct GAUGE_ROUTINES {
    void(__stdcall *query)();
    void(__stdcall *install)(uint32_t resource_handle);
    void(__stdcall *initialize)();
    void(__stdcall *update)();
    void(__stdcall *generate)(uint32_t phase);
    void(__stdcall *draw)();
    void(__stdcall *kill)();
};

inline constexpr uint32_t GAUGE_HEADER_VERSION = 610;

struct GAUGEHDR {
    uint32_t version;
    const char *name;
    ELEMENT_HEADER **element_list;  // the root element first; the host reads nothing after it
    GAUGE_ROUTINES routines;
    uint32_t zero_40;
    uint32_t default_width_mm;
    uint32_t host_48[10];
};

inline constexpr uint32_t LINKAGE_ID = 0x13;

struct LINKAGE {
    uint32_t id;
    void(__stdcall *module_init)();
    void(__stdcall *module_deinit)();
    uint32_t zero_12[3];
    GAUGEHDR *gauges[2];  // ended by a null pointer
};

// The host's function table.  Only these slots are ever called; none of their results is read.
struct PANELS {
    uint32_t unused_0[0x60 / 4];
    void(__stdcall *element_list_query)(ELEMENT_HEADER *root);
    void(__stdcall *element_list_install)(ELEMENT_HEADER *root, uint32_t resource_handle);
    void(__stdcall *element_list_initialize)(ELEMENT_HEADER *root);
    void(__stdcall *element_list_update)(ELEMENT_HEADER *root);
    void(__stdcall *element_list_generate)(ELEMENT_HEADER *root, uint32_t phase);
    void(__stdcall *element_list_plot)(ELEMENT_HEADER *root);
    uint32_t unused_78;
    void(__stdcall *element_list_kill)(ELEMENT_HEADER *root);
    void(__stdcall *mouse_list_install)(MOUSERECT *list, GAUGEHDR *gauge, const PIXPOINT *size);
    void(__stdcall *mouse_list_register)(MOUSERECT *list, GAUGEHDR *gauge);
    void(__stdcall *mouse_list_unregister)(MOUSERECT *list, GAUGEHDR *gauge);
    uint32_t unused_8c;
    void(__stdcall *trigger_key_event)(uint32_t event_id, uint32_t value);
    uint32_t unused_94[3];
    void(__stdcall *lookup_var)(MODULE_VAR *var);
};

inline constexpr uint32_t PANELS_TABLE_ID = 0x0F;

// Entry 0 is {PANELS_TABLE_ID, table}: the host writes the table's address there at load.
struct IMPORT_ENTRY {
    uint32_t id;
    const PANELS *table;
};

#pragma pack(pop)

static_assert(sizeof(void *) == 4, "the host's records hold 32-bit pointers");
static_assert(sizeof(PIXPOINT) == 8);
static_assert(sizeof(MODULE_VAR) == 28 && offsetof(MODULE_VAR, value) == 12);
static_assert(sizeof(NONLINEARITY) == 24 && offsetof(NONLINEARITY, value) == 8 &&
              offsetof(NONLINEARITY, degrees) == 16);
static_assert(sizeof(FAILURE_RECORD) == 12);
static_assert(sizeof(ELEMENT_HEADER) == 60);
static_assert(offsetof(ELEMENT_HEADER, resource) == 4 && offsetof(ELEMENT_HEADER, position) == 8 &&
              offsetof(ELEMENT_HEADER, previous_position) == 16 && offsetof(ELEMENT_HEADER, pivot) == 24 &&
              offsetof(ELEMENT_HEADER, gauge) == 32 && offsetof(ELEMENT_HEADER, previous) == 36 &&
              offsetof(ELEMENT_HEADER, next) == 40 && offsetof(ELEMENT_HEADER, failures) == 44 &&
              offsetof(ELEMENT_HEADER, image_flags) == 48 && offsetof(ELEMENT_HEADER, special_flags) == 52 &&
              offsetof(ELEMENT_HEADER, reserved) == 56);
static_assert(sizeof(ELEMENT_STATIC_IMAGE) == 80 && offsetof(ELEMENT_STATIC_IMAGE, host_image) == 60);
static_assert(sizeof(ELEMENT_NEEDLE) == 224);
static_assert(offsetof(ELEMENT_NEEDLE, source) == 60 && offsetof(ELEMENT_NEEDLE, callback) == 88 &&
              offsetof(ELEMENT_NEEDLE, constant_a) == 104 && offsetof(ELEMENT_NEEDLE, constant_b) == 108 &&
              offsetof(ELEMENT_NEEDLE, calibration) == 112 && offsetof(ELEMENT_NEEDLE, calibration_count) == 116 &&
              offsetof(ELEMENT_NEEDLE, max_turn) == 120 && offsetof(ELEMENT_NEEDLE, host_124) == 124);
static_assert(sizeof(ELEMENT_ICON) == 132);
static_assert(offsetof(ELEMENT_ICON, source) == 60 && offsetof(ELEMENT_ICON, callback) == 88 &&
              offsetof(ELEMENT_ICON, icon_count) == 112 && offsetof(ELEMENT_ICON, host_116) == 116);
static_assert(sizeof(MOUSERECT) == 44);
static_assert(offsetof(MOUSERECT, box) == 4 && offsetof(MOUSERECT, cursor) == 20 &&
              offsetof(MOUSERECT, help_id) == 24 && offsetof(MOUSERECT, mouse_flags) == 28 &&
              offsetof(MOUSERECT, event_id) == 32 && offsetof(MOUSERECT, function) == 36 &&
              offsetof(MOUSERECT, host_40) == 40);
static_assert(sizeof(GAUGEHDR) == 88);
static_assert(offsetof(GAUGEHDR, name) == 4 && offsetof(GAUGEHDR, element_list) == 8 &&
              offsetof(GAUGEHDR, routines) == 12 && offsetof(GAUGEHDR, zero_40) == 40 &&
              offsetof(GAUGEHDR, default_width_mm) == 44 && offsetof(GAUGEHDR, host_48) == 48);
static_assert(offsetof(GAUGEHDR, routines.query) == 12 && offsetof(GAUGEHDR, routines.install) == 16 &&
              offsetof(GAUGEHDR, routines.initialize) == 20 && offsetof(GAUGEHDR, routines.update) == 24 &&
              offsetof(GAUGEHDR, routines.generate) == 28 && offsetof(GAUGEHDR, routines.draw) == 32 &&
              offsetof(GAUGEHDR, routines.kill) == 36);
static_assert(sizeof(LINKAGE) == 32 && offsetof(LINKAGE, module_init) == 4 && offsetof(LINKAGE, module_deinit) == 8 &&
              offsetof(LINKAGE, gauges) == 24);
static_assert(sizeof(IMPORT_ENTRY) == 8);
static_assert(offsetof(PANELS, element_list_query) == 0x60 && offsetof(PANELS, element_list_install) == 0x64 &&
              offsetof(PANELS, element_list_initialize) == 0x68 && offsetof(PANELS, element_list_update) == 0x6C &&
              offsetof(PANELS, element_list_generate) == 0x70 && offsetof(PANELS, element_list_plot) == 0x74 &&
              offsetof(PANELS, element_list_kill) == 0x7C && offsetof(PANELS, mouse_list_install) == 0x80 &&
              offsetof(PANELS, mouse_list_register) == 0x84 && offsetof(PANELS, mouse_list_unregister) == 0x88 &&
              offsetof(PANELS, trigger_key_event) == 0x90 && offsetof(PANELS, lookup_var) == 0xA0);
