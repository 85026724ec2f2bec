/*
 * Gives the image record its body. attach reads the section table of a module already mapped at a
 * base address and keeps each section's address range and whether it is executable. Every reader
 * and writer first checks its whole range through need, then copies through a raw pointer; a
 * failed check stops the run with a message naming the record and the image's range.
 */
#include "module/image.h"

#include <cstring>

#include "base/common.h"
#include "module/pe.h"

namespace {
// Reads unchecked, by memcpy so a field at any alignment can be read; callers check the range
// first.
uint32_t raw32(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), 4);
    return v;
}
}  // namespace

void image::attach(uint32_t b) {
    // The loader has validated the headers; read only what is needed, still by offset.
    base = b;
    const pe::module_bytes m = pe::loaded_module(reinterpret_cast<const void *>(uintptr_t(b)));
    const pe::headers h = pe::read_headers(m);
    size = h.image_size;
    sections.clear();
    for (uint32_t i = 0; i < h.section_count; ++i) {
        const pe::section s = pe::read_section(m, h.section_at(i));
        // A section spans its virtual size from its RVA, and counts as code only when its
        // executable flag is set.
        sections.push_back({ b + s.rva, b + s.rva + s.virtual_size, (s.flags & IMAGE_SCN_MEM_EXECUTE) != 0 });
    }
}

bool image::holds_code(uint32_t addr) const {
    for (const section_range &s : sections)
        if (s.code && addr >= s.start && addr < s.end) return true;
    return false;
}

// For example, with base 0x10000000, address 0x10001234 gives "+" and the hex of 0x1234.
std::string image::off(uint32_t addr) const { return "+" + hex(addr - base); }

std::string image::range() const { return format("0x%08X..0x%08X", base, base + size); }

void image::need(uint32_t addr, uint32_t len, const std::string &what) const {
    if (!holds(addr, len))
        fail(exit_error, format("%s at 0x%08X (%u bytes) is not inside the module image %s", what.c_str(), addr, len,
                                range().c_str()));
}

void image::need_code(uint32_t addr, const std::string &what) const {
    if (!holds_code(addr))
        fail(exit_error,
             format("%s is 0x%08X, which is not in the module's code (image %s)", what.c_str(), addr, range().c_str()));
}

uint32_t image::u32(uint32_t addr) const {
    need(addr, 4, "a 32-bit field");
    return raw32(addr);
}

double image::f64(uint32_t addr) const {
    need(addr, 8, "a 64-bit float field");
    double v;
    std::memcpy(&v, reinterpret_cast<const void *>(uintptr_t(addr)), 8);
    return v;
}

void image::put_u32(uint32_t addr, uint32_t v) const {
    need(addr, 4, "a 32-bit field");
    std::memcpy(reinterpret_cast<void *>(uintptr_t(addr)), &v, 4);
}

void image::put_f64(uint32_t addr, double v) const {
    need(addr, 8, "a 64-bit float field");
    std::memcpy(reinterpret_cast<void *>(uintptr_t(addr)), &v, 8);
}

void image::put_u64(uint32_t addr, uint64_t v) const {
    need(addr, 8, "a 64-bit float field");
    std::memcpy(reinterpret_cast<void *>(uintptr_t(addr)), &v, 8);
}

std::string image::cstr(uint32_t addr, const std::string &what) const {
    need(addr, 1, what);
    std::string s;
    // Each byte is checked before it is read, so a string with no zero byte stops the run at the
    // image's end.
    for (uint32_t a = addr;; ++a) {
        if (!holds(a, 1)) fail(exit_error, what + " runs off the end of the module image");
        char c = *reinterpret_cast<const char *>(uintptr_t(a));
        if (!c) return s;
        s += c;
    }
}
