// The frame every gauge module is built on: its two exports, its gauge header and the seven
// routines that hand each host call on to the host's services.  A module describes itself in
// its gauge.h with one `frame::gauge` record; frame.cpp is compiled into every module against
// that record, so the routine variants are chosen by data at build time.
#pragma once

#include "host.h"

extern "C" IMPORT_ENTRY ImportTable[2];
extern "C" LINKAGE Linkage;

// The module's one gauge header, defined by the frame from the module's `frame::gauge`.
extern GAUGEHDR gauge_header;

namespace frame {

// The host's function table, read from ImportTable afresh at every call: the host fills it in
// after load, before any routine runs.
inline const PANELS *host() { return ImportTable[0].table; }

enum class kill_order {
    unregister_mouse_first,  // mouse_list_unregister, then element_list_kill
    kill_elements_first,     // element_list_kill, then mouse_list_unregister
};

struct gauge {
    const char *name;
    uint32_t default_width_mm;
    ELEMENT_HEADER **element_list;  // the root element first
    MOUSERECT *mouse_rects;         // null: the gauge takes no clicks
    void (*before_update)();        // null: the update routine only updates the elements
    kill_order kill;
    bool one_module_routine;  // Linkage names one empty routine as both init and deinit
};

// The rows of a mouse rectangle list: one parent, the children, an end of parent and an end of
// list.  A child names a mouse function, or a key event that the host sends itself.
constexpr MOUSERECT mouse_parent(uint32_t help_id = 0) {
    return { .kind = MOUSE_PARENT, .cursor = CURSOR_NONE, .help_id = help_id };
}
constexpr MOUSERECT mouse_child(PIXBOX box, mouse_cursor cursor, uint32_t flags, mouse_function function) {
    return { .kind = MOUSE_CHILD, .box = box, .cursor = cursor, .mouse_flags = flags, .function = function };
}
constexpr MOUSERECT mouse_child_event(PIXBOX box, mouse_cursor cursor, uint32_t flags, uint32_t event_id) {
    return { .kind = MOUSE_CHILD, .box = box, .cursor = cursor, .mouse_flags = flags, .event_id = event_id };
}
inline constexpr MOUSERECT mouse_end_of_parent = { .kind = MOUSE_END_OF_PARENT, .cursor = CURSOR_NONE };
inline constexpr MOUSERECT mouse_end_of_list = { .kind = MOUSE_END_OF_LIST, .cursor = CURSOR_NONE };

}  // namespace frame
