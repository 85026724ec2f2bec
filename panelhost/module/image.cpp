#include "module/image.h"

#include <cstring>

#include "base/common.h"

namespace {
uint32_t raw32(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), 4);
    return v;
}
}  // namespace

void image::attach(uint32_t b) {
    // The loader has validated the headers; read only what is needed, still by offset.
    base = b;
    uint32_t pe = b + raw32(b + 0x3C);
    uint16_t nsec, optsize;
    std::memcpy(&nsec, reinterpret_cast<const void *>(uintptr_t(pe + 6)), 2);
    std::memcpy(&optsize, reinterpret_cast<const void *>(uintptr_t(pe + 20)), 2);
    size = raw32(pe + 24 + 56);  // OptionalHeader.SizeOfImage
    uint32_t sec = pe + 24 + optsize;
    sections.clear();
    for (unsigned i = 0; i < nsec; ++i, sec += 40) {
        uint32_t vsize = raw32(sec + 8), rva = raw32(sec + 12), chars = raw32(sec + 36);
        sections.push_back({ b + rva, b + rva + vsize, (chars & 0x20000000u) != 0 });  // MEM_EXECUTE
    }
}

bool image::holds_code(uint32_t addr) const {
    for (const section_range &s : sections)
        if (s.code && addr >= s.start && addr < s.end) return true;
    return false;
}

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
    for (uint32_t a = addr;; ++a) {
        if (!holds(a, 1)) fail(exit_error, what + " runs off the end of the module image");
        char c = *reinterpret_cast<const char *>(uintptr_t(a));
        if (!c) return s;
        s += c;
    }
}
