/*
 * Reads a module's bytes by file offset or by RVA, checking every read against the bytes there
 * are. map_file uses plain offsets for the headers, then sets SizeOfHeaders, the data directories
 * and the section ranges, after which rva() can place any address. loaded_module instead reads a
 * whole mapped image as headers.
 */
#include "module/pe.h"

#include <algorithm>
#include <cstring>

namespace pe {

bool module_bytes::raw(uint64_t at, uint64_t len, void *out) const {
    // Written as len > size - at once at <= size is known, so a huge len cannot wrap the sum.
    if (at > size || len > size - at) return false;
    std::memcpy(out, data + at, len);
    return true;
}

bool module_bytes::rva(uint64_t at, uint64_t len, void *out) const {
    if (at + len <= headers) return raw(at, len, out);
    for (const section_range &s : sections) {
        // A section whose virtual size is 0 spans its raw size.
        uint64_t extent = s.vsize ? s.vsize : s.raw_size;
        if (at < s.rva || at + len > s.rva + extent) continue;
        // Only the part stored in the file is copied: with raw_size 0x200, 16 bytes at offset
        // 0x1F8 copy 8 and zero 8.
        uint64_t from = at - s.rva, stored = std::min<uint64_t>(len, from < s.raw_size ? s.raw_size - from : 0);
        if (stored && !raw(uint64_t(s.raw_at) + from, stored, out)) return false;  // the file is cut short
        std::memset(static_cast<uint8_t *>(out) + stored, 0, len - stored);
        return true;
    }
    return false;
}

bool module_bytes::str(uint64_t at, std::string &out, size_t max) const {
    out.clear();
    // Reads byte by byte, so nothing past the zero is touched; max + 1 reads at most, the last of
    // which must be the zero.
    for (char c; out.size() <= max; out += c) {
        if (!rva(at + out.size(), c)) return false;
        if (!c) return true;
    }
    return false;
}

headers read_headers(const module_bytes &m) {
    headers h;
    // A failed read leaves its field 0; these are file offsets, as headers is still 0 here.
    m.raw(0, nt_headers_at, h.nt);
    m.raw(h.nt, section_count, h.section_count), m.raw(h.nt, optional_size, h.optional_size);
    m.raw(h.nt, image_base, h.image_base), m.raw(h.nt, image_size, h.image_size);
    m.raw(h.nt, headers_size, h.headers_size), m.raw(h.nt, directory_count, h.directory_count);
    return h;
}

section read_section(const module_bytes &m, uint64_t at) {
    section s;
    m.raw(at, section_name, reinterpret_cast<uint8_t(&)[8]>(s.name));
    m.raw(at, section_virtual_size, s.virtual_size), m.raw(at, section_rva, s.rva);
    m.raw(at, section_raw_size, s.raw_size), m.raw(at, section_raw_at, s.raw_at);
    m.raw(at, section_flags, s.flags);
    return s;
}

mapped_file map_file(const std::vector<uint8_t> &file) {
    mapped_file out{ { file.data(), file.size(), {}, 0 }, {}, {} };
    module_bytes &m = out.m;
    out.h = read_headers(m);
    m.headers = out.h.headers_size;
    // Only directories the optional header has room for: 224 bytes hold the 96 fixed ones and all
    // 16 of 8 bytes.
    for (uint32_t i = 0; i < std::min(out.h.directory_count, max_directories) &&
                         optional_fixed_size + directory_size * (i + 1) <= out.h.optional_size;
         ++i) {
        const uint64_t d = directory_at(out.h.nt, i);
        m.raw(d, directory_rva, out.directory[i][0]), m.raw(d, directory_length, out.directory[i][1]);
    }
    for (uint32_t i = 0; i < out.h.section_count; ++i) {
        const section s = read_section(m, out.h.section_at(i));
        m.sections.push_back({ s.rva, s.virtual_size, s.raw_at, s.raw_size });
    }
    return out;
}

module_bytes loaded_module(const void *base) {
    // The headers first, as far as their pages go, for the image's size.
    MEMORY_BASIC_INFORMATION mbi{};
    // A failed query gives size 0, so every read fails and image_size stays 0.
    const SIZE_T region = VirtualQuery(base, &mbi, sizeof mbi) ? mbi.RegionSize : 0;
    module_bytes m{ static_cast<const uint8_t *>(base), region, {}, 0 };
    const headers h = read_headers(m);
    // The loader has placed the sections at their RVAs, so the whole image reads as headers and
    // sections stay unused.
    m.size = m.headers = h.image_size;
    return m;
}

}  // namespace pe
