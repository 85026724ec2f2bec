// The loaded module's image and a bounds-checked reader for the records in it.
// Every address that comes from the module is checked against the image before it is used,
// so a wrong field in a module stops the run with a message instead of a crash somewhere later.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct image {
    uint32_t base = 0, size = 0;  // the image as mapped: base .. base + SizeOfImage
    struct section_range {
        uint32_t start, end;
        bool code;
    };
    std::vector<section_range> sections;

    // Reads the PE headers of a module mapped at `base`.
    void attach(uint32_t base);

    bool holds(uint32_t addr, uint32_t len) const { return addr >= base && len <= size && addr - base <= size - len; }
    bool holds_code(uint32_t addr) const;

    // Stops the run (exit 2) unless [addr, addr+len) lies in the image; `what` names the record.
    void need(uint32_t addr, uint32_t len, const std::string &what) const;
    // Stops the run unless addr lies in an executable section of the image.
    void need_code(uint32_t addr, const std::string &what) const;

    uint32_t u32(uint32_t addr) const;
    int32_t i32(uint32_t addr) const { return static_cast<int32_t>(u32(addr)); }
    double f64(uint32_t addr) const;
    void put_u32(uint32_t addr, uint32_t v) const;
    void put_f64(uint32_t addr, double v) const;
    void put_u64(uint32_t addr, uint64_t v) const;                   // a float's bits, untouched by the x87
    std::string cstr(uint32_t addr, const std::string &what) const;  // zero-ended, inside the image

    std::string off(uint32_t addr) const;  // "+0x1234" from the image base
    std::string range() const;
};
