// The module's records that several places read, each read here once: Linkage and the gauge
// header (from the loaded image or from the file), a mouse rectangle's box, and a bitmap resource.
// By byte offset, as every record (rec::), never through the gauge frame's declarations.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "module/image.h"
#include "picture/bitmap.h"

// Reads the 32-bit word at a module address: false where there is none to read. 64 bits, so that
// no field from a file can wrap a sum around.
using word_reader = std::function<bool(uint64_t address, uint32_t &out)>;

// Linkage, which a gauge module exports: its id (0x13), module init and deinit routines, and its
// gauge headers.
struct linkage_record {
    uint32_t id = 0, module_init = 0, module_deinit = 0, header = 0, next_header = 0;
};
inline constexpr uint32_t linkage_size = 32;
bool read_linkage(const word_reader &read, uint64_t at, linkage_record &out);

// A gauge header: its version, the address of its name, of its element list, its seven routines
// (query to kill), byte 40 and its default width (mm).
struct gauge_header_record {
    uint32_t version = 0, name = 0, element_list = 0, routines[7] = {}, byte_40 = 0, default_width = 0;
};
inline constexpr uint32_t gauge_header_size = 88;
// The header byte a routine's address lies at, for messages ("header byte 12").
uint32_t routine_field(int routine);
bool read_gauge_header(const word_reader &read, uint64_t at, gauge_header_record &out);

// The loaded image as a word_reader: a word outside it stops the run, as image::u32 does.
word_reader image_words(const image &img);

// A mouse rectangle's box, in its gauge's background pixels.
struct mouse_box {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool holds(int64_t px, int64_t py) const {
        return px >= x && px < x + int64_t(width) && py >= y && py < y + int64_t(height);
    }
};
mouse_box read_mouse_box(const image &img, uint32_t rect);

// A bitmap resource (type 2) of a loaded module, found and loaded by the system as the panel
// system's would be, its size held against the largest gauge panelhost draws before it is decoded.
struct bitmap_resource {
    enum outcome_kind { decoded, not_a_number, missing, cannot_load, too_large, malformed } outcome = decoded;
    std::string why;  // for too_large and malformed: what
    decoded_bitmap bitmap;
    uint32_t bits = 0;  // bits a pixel, as its header gives them
};
bitmap_resource read_bitmap_resource(uint32_t module_handle, uint32_t id);
