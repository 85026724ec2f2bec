// A Windows module's own headers read by field name: <winnt.h>'s records give each field's place
// (offsetof) and width, and every read is held against the bytes there are, so no field of a file
// is trusted. One reader for a module file and a module the loader mapped alike. (The gauge's
// records are no Windows records: panelhost reads those by its own offsets, rec::.)
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace pe {

// A field of a record: its offset in the record, and its type.
template <class T>
struct field {
    uint32_t at;
};
#define PE_FIELD(record, name)                                                             \
    ::pe::field<std::remove_reference_t<decltype(static_cast<record *>(nullptr)->name)>> { \
        uint32_t(offsetof(record, name))                                                   \
    }

// IMAGE_DOS_HEADER, at the start of the file.
inline constexpr auto dos_magic = PE_FIELD(IMAGE_DOS_HEADER, e_magic);
inline constexpr auto nt_headers_at = PE_FIELD(IMAGE_DOS_HEADER, e_lfanew);
// IMAGE_NT_HEADERS32, where e_lfanew points.
inline constexpr auto signature = PE_FIELD(IMAGE_NT_HEADERS32, Signature);
inline constexpr auto machine = PE_FIELD(IMAGE_NT_HEADERS32, FileHeader.Machine);
inline constexpr auto section_count = PE_FIELD(IMAGE_NT_HEADERS32, FileHeader.NumberOfSections);
inline constexpr auto optional_size = PE_FIELD(IMAGE_NT_HEADERS32, FileHeader.SizeOfOptionalHeader);
inline constexpr auto optional_magic = PE_FIELD(IMAGE_NT_HEADERS32, OptionalHeader.Magic);
inline constexpr auto image_base = PE_FIELD(IMAGE_NT_HEADERS32, OptionalHeader.ImageBase);
inline constexpr auto image_size = PE_FIELD(IMAGE_NT_HEADERS32, OptionalHeader.SizeOfImage);
inline constexpr auto headers_size = PE_FIELD(IMAGE_NT_HEADERS32, OptionalHeader.SizeOfHeaders);
inline constexpr auto directory_count = PE_FIELD(IMAGE_NT_HEADERS32, OptionalHeader.NumberOfRvaAndSizes);
inline constexpr uint32_t optional_at = offsetof(IMAGE_NT_HEADERS32, OptionalHeader);
// The optional header's fields before its data directories: the least a module's header gives.
inline constexpr uint32_t optional_fixed_size = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
// IMAGE_DATA_DIRECTORY, the directory_count of them after the optional header's fixed fields.
inline constexpr auto directory_rva = PE_FIELD(IMAGE_DATA_DIRECTORY, VirtualAddress);
inline constexpr auto directory_length = PE_FIELD(IMAGE_DATA_DIRECTORY, Size);
inline constexpr uint32_t directory_size = sizeof(IMAGE_DATA_DIRECTORY);
inline constexpr uint32_t max_directories = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
// IMAGE_SECTION_HEADER, the section_count of them after the optional header.
inline constexpr auto section_name = PE_FIELD(IMAGE_SECTION_HEADER, Name);
inline constexpr auto section_virtual_size = PE_FIELD(IMAGE_SECTION_HEADER, Misc.VirtualSize);
inline constexpr auto section_rva = PE_FIELD(IMAGE_SECTION_HEADER, VirtualAddress);
inline constexpr auto section_raw_size = PE_FIELD(IMAGE_SECTION_HEADER, SizeOfRawData);
inline constexpr auto section_raw_at = PE_FIELD(IMAGE_SECTION_HEADER, PointerToRawData);
inline constexpr auto section_flags = PE_FIELD(IMAGE_SECTION_HEADER, Characteristics);
inline constexpr uint32_t section_header_size = sizeof(IMAGE_SECTION_HEADER);
// IMAGE_EXPORT_DIRECTORY.
inline constexpr auto export_name_count = PE_FIELD(IMAGE_EXPORT_DIRECTORY, NumberOfNames);
inline constexpr auto export_functions = PE_FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions);
inline constexpr auto export_names = PE_FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfNames);
inline constexpr auto export_ordinals = PE_FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals);
// IMAGE_IMPORT_DESCRIPTOR, one a module imported from; the table ends with one of zeros.
inline constexpr auto import_lookup_table = PE_FIELD(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk);
inline constexpr auto import_module_name = PE_FIELD(IMAGE_IMPORT_DESCRIPTOR, Name);
inline constexpr auto import_address_table = PE_FIELD(IMAGE_IMPORT_DESCRIPTOR, FirstThunk);
inline constexpr uint32_t import_descriptor_size = sizeof(IMAGE_IMPORT_DESCRIPTOR);
// An entry of a lookup table: a name's RVA (its IMAGE_IMPORT_BY_NAME), or an ordinal.
inline constexpr auto imported_name = PE_FIELD(IMAGE_IMPORT_BY_NAME, Name);
inline constexpr uint32_t thunk_size = sizeof(IMAGE_THUNK_DATA32);
// IMAGE_RESOURCE_DIRECTORY, its entries (IMAGE_RESOURCE_DIRECTORY_ENTRY) right after it, and at
// the end of the tree IMAGE_RESOURCE_DATA_ENTRY.
inline constexpr auto resource_named_count = PE_FIELD(IMAGE_RESOURCE_DIRECTORY, NumberOfNamedEntries);
inline constexpr auto resource_id_count = PE_FIELD(IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries);
inline constexpr uint32_t resource_directory_size = sizeof(IMAGE_RESOURCE_DIRECTORY);
inline constexpr auto resource_entry_name = PE_FIELD(IMAGE_RESOURCE_DIRECTORY_ENTRY, Name);
inline constexpr auto resource_entry_offset = PE_FIELD(IMAGE_RESOURCE_DIRECTORY_ENTRY, OffsetToData);
inline constexpr uint32_t resource_entry_size = sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY);
inline constexpr auto resource_data_rva = PE_FIELD(IMAGE_RESOURCE_DATA_ENTRY, OffsetToData);
inline constexpr auto resource_data_size = PE_FIELD(IMAGE_RESOURCE_DATA_ENTRY, Size);
// BITMAPINFOHEADER, which a bitmap resource's data starts with.
inline constexpr auto bitmap_width = PE_FIELD(BITMAPINFOHEADER, biWidth);
inline constexpr auto bitmap_height = PE_FIELD(BITMAPINFOHEADER, biHeight);
inline constexpr auto bitmap_bits = PE_FIELD(BITMAPINFOHEADER, biBitCount);

// Where a data directory's IMAGE_DATA_DIRECTORY lies, from the NT headers.
constexpr uint64_t directory_at(uint64_t nt, uint32_t i) {
    return nt + optional_at + optional_fixed_size + uint64_t(directory_size) * i;
}

// A module's bytes, read by offset from the file's start, and by RVA as the loader maps it: the
// headers where they are, each section's raw data at its virtual address, zeros after it up to
// its virtual size. Offsets are 64-bit, so no field from the file can wrap a sum around. A module
// the loader mapped is read alike, all of it as headers (an RVA is its offset there).
struct module_bytes {
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    struct section_range {
        uint32_t rva, vsize, raw_at, raw_size;
    };
    std::vector<section_range> sections;
    uint32_t headers = 0;  // SizeOfHeaders

    bool raw(uint64_t at, uint64_t len, void *out) const;
    template <class T>
    bool raw(uint64_t at, T &v) const {
        return raw(at, sizeof v, &v);
    }
    // A field of the record at `record`, into a variable of the field's width.
    template <class T, class U>
    bool raw(uint64_t record, field<T> f, U &v) const {
        static_assert(sizeof(T) == sizeof(U), "a field read into a variable of another width");
        return raw(record + f.at, v);
    }

    bool rva(uint64_t at, uint64_t len, void *out) const;
    template <class T>
    bool rva(uint64_t at, T &v) const {
        return rva(at, sizeof v, &v);
    }
    template <class T, class U>
    bool rva(uint64_t record, field<T> f, U &v) const {
        static_assert(sizeof(T) == sizeof(U), "a field read into a variable of another width");
        return rva(record + f.at, v);
    }
    // A zero-ended string at an RVA, of at most `max` characters.
    bool str(uint64_t at, std::string &out, size_t max = 512) const;
};

// The headers of a module, as far as they can be read (fields left 0 where they cannot).
struct headers {
    uint32_t nt = 0;  // e_lfanew
    uint16_t section_count = 0, optional_size = 0;
    uint32_t image_base = 0, image_size = 0, headers_size = 0, directory_count = 0;
    constexpr uint64_t sections_at() const { return uint64_t(nt) + optional_at + optional_size; }
    constexpr uint64_t section_at(uint32_t i) const { return sections_at() + uint64_t(section_header_size) * i; }
};
headers read_headers(const module_bytes &m);

// One section's header, its name as it stands (8 bytes, zero-ended here).
struct section {
    char name[9] = {};
    uint32_t virtual_size = 0, rva = 0, raw_size = 0, raw_at = 0, flags = 0;
};
section read_section(const module_bytes &m, uint64_t at);

// A module file mapped as the loader would, for one whose layout is known to be sound: its
// sections placed, its data directories (RVA and length; zeros past directory_count).
struct mapped_file {
    module_bytes m;
    headers h;
    uint32_t directory[max_directories][2] = {};
};
mapped_file map_file(const std::vector<uint8_t> &file);

// A module the loader mapped at `base`: its headers as the loader checked them, the image
// (SizeOfImage bytes) as the bytes read.
module_bytes loaded_module(const void *base);

}  // namespace pe
