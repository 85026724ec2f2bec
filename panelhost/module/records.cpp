/*
 * Reads a gauge module's linkage record and gauge header as 32-bit words at fixed byte offsets,
 * through a word_reader the caller gives. This lets one reader serve a module file or a loaded
 * image. It also fetches a gauge bitmap resource from a loaded module, checking the bitmap's size
 * from its header before decoding it. Each way that fetch stops is reported as an outcome.
 */
#include "module/records.h"

#include <windows.h>

#include <cstdlib>

#include "base/common.h"
#include "base/limits.h"
#include "module/pe.h"

namespace {
// Byte offsets in Linkage, in a gauge header and in a mouse rectangle.
enum : uint32_t {
    linkage_id = 0,
    linkage_module_init = 4,
    linkage_module_deinit = 8,
    linkage_header = 24,
    linkage_next_header = 28,
    header_version = 0,
    header_name = 4,
    header_element_list = 8,
    header_routines = 12,
    header_byte_40 = 40,
    header_default_width = 44,
    rect_box = 4,  // of a mouse rectangle: x, y, width, height
};
}  // namespace

bool read_linkage(const word_reader &read, uint64_t at, linkage_record &out) {
    // The && chain stops at the first word that cannot be read, leaving later fields as they were.
    return read(at + linkage_id, out.id) && read(at + linkage_module_init, out.module_init) &&
           read(at + linkage_module_deinit, out.module_deinit) && read(at + linkage_header, out.header) &&
           read(at + linkage_next_header, out.next_header);
}

// Routines lie four bytes apart from byte 12: routine 3 at 24, routine 6 at 36, just before
// byte_40.
uint32_t routine_field(int routine) { return header_routines + 4 * uint32_t(routine); }

bool read_gauge_header(const word_reader &read, uint64_t at, gauge_header_record &out) {
    bool ok = read(at + header_version, out.version) && read(at + header_name, out.name) &&
              read(at + header_element_list, out.element_list);
    for (int r = 0; ok && r < 7; ++r) ok = read(at + routine_field(r), out.routines[r]);
    return ok && read(at + header_byte_40, out.byte_40) && read(at + header_default_width, out.default_width);
}

word_reader image_words(const image &img) {
    // Never fails: each read goes through img.u32 with the address cut to 32 bits. The reader
    // holds img by reference, so it must not outlive it.
    return [&img](uint64_t va, uint32_t &out) { return out = img.u32(uint32_t(va)), true; };
}

mouse_box read_mouse_box(const image &img, uint32_t rect) {
    // The box follows the rectangle's first word: x at +4, y at +8, width at +12, height at +16.
    const uint32_t at = rect + rect_box;
    return { img.i32(at), img.i32(at + 4), img.i32(at + 8), img.i32(at + 12) };
}

bitmap_resource read_bitmap_resource(uint32_t module_handle, uint32_t id) {
    bitmap_resource out;
    // Only ids 1 to 65535 can be given as an integer resource name.
    if (id == 0 || id > 0xFFFF) return out.outcome = bitmap_resource::not_a_number, out;
    HMODULE m = reinterpret_cast<HMODULE>(uintptr_t(module_handle));
    HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), RT_BITMAP);
    if (!r) return out.outcome = bitmap_resource::missing, out;
    HGLOBAL g = LoadResource(m, r);
    const uint8_t *data = g ? static_cast<const uint8_t *>(LockResource(g)) : nullptr;
    const DWORD size = SizeofResource(m, r);
    if (!data) return out.outcome = bitmap_resource::cannot_load, out;
    // Held against the largest gauge before it is decoded, which would take 805 MB at 16384 a side.
    const pe::module_bytes header{ data, size, {}, 0 };
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    // Width and height both become 0 when either cannot be read from a resource too short for
    // them.
    if (!header.raw(0, pe::bitmap_width, width) || !header.raw(0, pe::bitmap_height, height)) width = height = 0;
    header.raw(0, pe::bitmap_bits, bits);
    out.bits = bits;
    // A negative height marks a top-down bitmap; llabs works on the widened value, so INT32_MIN
    // does not overflow.
    out.why = limits::beyond(width, std::llabs(height), limits::gauge_side, "gauge panelhost draws");
    if (!out.why.empty()) return out.outcome = bitmap_resource::too_large, out;
    out.why = decode_dib(data, size, out.bitmap);
    // out.why keeps decode_dib's text for the malformed outcome.
    if (!out.why.empty()) out.outcome = bitmap_resource::malformed;
    return out;
}
