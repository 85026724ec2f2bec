// The services of PANELS, the table of host functions a module reaches through its ImportTable:
// where each lies in the table, its name as the transcript records a call and a scenario expects
// it, and how many 32-bit arguments it takes. Plain data, so that the scenario language reads the
// names and counts that the host binds its implementations by (module/host.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace panels {

// A row's place in `services`, by which the host keys its implementations.
enum service_id : uint8_t {
    element_list_query,
    element_list_install,
    element_list_initialize,
    element_list_update,
    element_list_generate,
    element_list_plot,
    element_list_kill,
    mouse_list_install,
    mouse_list_register,
    mouse_list_unregister,
    trigger_key_event,
    lookup_var,
    service_count,
};

struct service {
    service_id id;
    uint32_t offset;  // in bytes from the table's start
    const char *name;
    size_t args;  // each 32 bits, removed by the service (stdcall)
};

constexpr uint32_t slot_size = 4, slot_count = 64;  // the table's slots: those no row names trap

inline constexpr service services[] = {
    { .id = element_list_query, .offset = 0x60, .name = "element_list_query", .args = 1 },
    { .id = element_list_install, .offset = 0x64, .name = "element_list_install", .args = 2 },
    { .id = element_list_initialize, .offset = 0x68, .name = "element_list_initialize", .args = 1 },
    { .id = element_list_update, .offset = 0x6C, .name = "element_list_update", .args = 1 },
    { .id = element_list_generate, .offset = 0x70, .name = "element_list_generate", .args = 2 },
    { .id = element_list_plot, .offset = 0x74, .name = "element_list_plot", .args = 1 },
    { .id = element_list_kill, .offset = 0x7C, .name = "element_list_kill", .args = 1 },
    { .id = mouse_list_install, .offset = 0x80, .name = "mouse_list_install", .args = 3 },
    { .id = mouse_list_register, .offset = 0x84, .name = "mouse_list_register", .args = 2 },
    { .id = mouse_list_unregister, .offset = 0x88, .name = "mouse_list_unregister", .args = 2 },
    { .id = trigger_key_event, .offset = 0x90, .name = "trigger_key_event", .args = 2 },
    { .id = lookup_var, .offset = 0xA0, .name = "lookup_var", .args = 1 },
};

// Each row at its id, each in a slot of its own inside the table.
constexpr bool rows_line_up() {
    if (std::size(services) != service_count) return false;
    for (size_t i = 0; i < service_count; ++i) {
        const service &s = services[i];
        if (s.id != i || s.offset % slot_size || s.offset / slot_size >= slot_count) return false;
        for (size_t j = 0; j < i; ++j)
            if (services[j].offset == s.offset) return false;
    }
    return true;
}
static_assert(rows_line_up(), "panels::services: a row out of its id's place, or two in one slot");

// The service of that name, or null.
constexpr const service *named(std::string_view name) {
    for (const service &s : services)
        if (name == s.name) return &s;
    return nullptr;
}

}  // namespace panels
