// Loading a module with the system loader, and reading a module file by byte offset without it:
// its layout held against its headers, its imports, and the facts of its gauge.
#include "module/loader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "base/common.h"
#include "module/faults.h"
#include "module/gauge.h"
#include "module/pe.h"
#include "module/records.h"

// ---- the import table of a module file ----

namespace {
using pe::module_bytes;

// A resource directory's entry of that id: the offset (in the resource section) it points at.
bool resource_entry(const module_bytes &m, uint32_t rsrc, uint32_t dir, uint32_t id, bool any, uint32_t &to) {
    uint16_t named = 0, ids = 0;
    const uint64_t at = uint64_t(rsrc) + dir;
    if (!m.rva(at, pe::resource_named_count, named) || !m.rva(at, pe::resource_id_count, ids)) return false;
    for (uint32_t i = 0; i < uint32_t(named) + ids && i < 4096; ++i) {
        const uint64_t entry = at + pe::resource_directory_size + uint64_t(pe::resource_entry_size) * i;
        uint32_t name = 0, offset = 0;
        if (!m.rva(entry, pe::resource_entry_name, name) || !m.rva(entry, pe::resource_entry_offset, offset))
            return false;
        if (any || (!(name & 0x80000000u) && name == id)) return to = offset & 0x7FFFFFFFu, true;
    }
    return false;
}

// The file held against its own headers: the headers, every section and every data directory
// lie inside the file and the image. A loader maps what is there and fills the rest with
// zeros, so a module cut short can load and run on half its relocations; refuse it instead.
std::string read_layout(const std::vector<uint8_t> &file) {
    module_bytes m{ file.data(), file.size(), {}, 0 };
    uint16_t mz = 0, machine = 0, section_count = 0, optional_size = 0, magic = 0;
    uint32_t nt = 0, signature = 0, directories = 0, image_size = 0;
    const unsigned long long size = file.size();
    if (!m.raw(0, pe::dos_magic, mz) || mz != IMAGE_DOS_SIGNATURE)
        return "it is no Windows module (it does not start with MZ)";
    if (!m.raw(0, pe::nt_headers_at, nt) || !m.raw(nt, pe::signature, signature) || signature != IMAGE_NT_SIGNATURE)
        return "it is no Windows module (there is no PE header where its DOS header points)";
    if (!m.raw(nt, pe::machine, machine) || !m.raw(nt, pe::section_count, section_count) ||
        !m.raw(nt, pe::optional_size, optional_size) || !m.raw(nt, pe::optional_magic, magic))
        return format("the file is cut short: it ends at byte %llu, inside its PE header", size);
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return "it is a 64-bit module, which a 32-bit program such as the simulator cannot load";
    if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC || machine != IMAGE_FILE_MACHINE_I386)
        return format("it is no 32-bit x86 module (machine %s, optional header magic %s)", hex(machine).c_str(),
                      hex(magic).c_str());
    if (optional_size < pe::optional_fixed_size || !m.raw(nt, pe::image_size, image_size) ||
        !m.raw(nt, pe::headers_size, m.headers) || !m.raw(nt, pe::directory_count, directories))
        return format("its optional header is cut short (%u bytes)", optional_size);
    if (m.headers > size)
        return format("the file is cut short: it ends at byte %llu, inside its headers (%u bytes)", size, m.headers);
    const pe::headers h{ nt, section_count, optional_size };
    if (section_count > 96) return format("its header gives %u sections, more than Windows loads", section_count);
    if (h.section_at(section_count) > m.headers)
        return format("its section table (%u sections) runs past its headers (%u bytes)", section_count, m.headers);
    if (m.headers > image_size)
        return format("its headers (%u bytes) are larger than its image (%u bytes)", m.headers, image_size);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < section_count; ++i) {
        pe::section sec = pe::read_section(m, h.section_at(i));
        char *name = sec.name;
        for (char &c : sec.name) c = c && (c < ' ' || c > '~') ? '?' : c;
        names.push_back(name);
        if (uint64_t end = uint64_t(sec.raw_at) + sec.raw_size; sec.raw_size && end > size)
            return format("the file is cut short: it ends at byte %llu, but its section %s ends at byte %llu", size,
                          name, static_cast<unsigned long long>(end));
        if (uint64_t end = uint64_t(sec.rva) + std::max(sec.virtual_size, sec.raw_size); end > image_size)
            return format("its section %s (RVA %s to %s) reaches past the end of its image (%s)", name,
                          hex(sec.rva).c_str(), hex(uint32_t(end)).c_str(), hex(image_size).c_str());
        m.sections.push_back({ sec.rva, sec.virtual_size, sec.raw_at, sec.raw_size });
    }
    static const char *const directory_names[pe::max_directories] = {
        "export table",         "import table",     "resources",          "exception table",
        "certificate table",    "base relocations", "debug data",         "architecture data",
        "global pointer",       "TLS table",        "load configuration", "bound imports",
        "import address table", "delay imports",    "CLR header",         "reserved directory"
    };
    const uint64_t directory_end =
        std::min(h.sections_at(), pe::directory_at(nt, std::min(directories, pe::max_directories)));
    for (uint32_t i = 0; pe::directory_at(nt, i + 1) <= directory_end; ++i) {
        uint32_t at = 0, length = 0;
        m.raw(pe::directory_at(nt, i), pe::directory_rva, at),
            m.raw(pe::directory_at(nt, i), pe::directory_length, length);
        if (!length) continue;
        const char *what = directory_names[i];
        if (i == IMAGE_DIRECTORY_ENTRY_SECURITY) {  // the certificate table alone is placed by file offset, and is not
                                                    // mapped
            if (uint64_t(at) + length > size)
                return format("the file is cut short: it ends at byte %llu, but its %s ends at byte %llu", size, what,
                              static_cast<unsigned long long>(uint64_t(at) + length));
            continue;
        }
        const uint64_t end = uint64_t(at) + length;
        if (end > image_size)
            return format("its %s (RVA %s, %u bytes) reaches past the end of its image (%s)", what, hex(at).c_str(),
                          length, hex(image_size).c_str());
        if (end <= m.headers) continue;
        auto in = std::find_if(m.sections.begin(), m.sections.end(), [&](const module_bytes::section_range &s) {
            return at >= s.rva && end <= uint64_t(s.rva) + std::max(s.vsize, s.raw_size);
        });
        if (in == m.sections.end())
            return format("its %s (RVA %s, %u bytes) lies in no section", what, hex(at).c_str(), length);
        if (end > uint64_t(in->rva) + in->raw_size)
            return format(
                "its %s (RVA %s, %u bytes) is not all stored in the file: its section %s holds %u bytes from RVA %s",
                what, hex(at).c_str(), length, names[in - m.sections.begin()].c_str(), in->raw_size,
                hex(in->rva).c_str());
    }
    return "";
}

std::string read_imports(const std::vector<uint8_t> &file, std::vector<import> &out) {
    if (std::string why = read_layout(file); !why.empty()) return why;
    const pe::mapped_file f = pe::map_file(file);
    const module_bytes &m = f.m;
    const uint32_t dir = f.directory[IMAGE_DIRECTORY_ENTRY_IMPORT][0];
    if (!dir) return "";  // no import directory: it imports nothing

    for (uint32_t i = 0;; ++i) {
        const uint64_t at = dir + uint64_t(pe::import_descriptor_size) * i;
        uint8_t whole[pe::import_descriptor_size];
        uint32_t lookup = 0, name = 0, addresses = 0;
        if (!m.rva(at, sizeof whole, whole) || !m.rva(at, pe::import_lookup_table, lookup) ||
            !m.rva(at, pe::import_module_name, name) || !m.rva(at, pe::import_address_table, addresses))
            return format("its import table cannot be read: entry %u at RVA %s is not in the file's sections%s", i,
                          hex(uint32_t(at)).c_str(), i ? " (the table has no end)" : "");
        if (!name || !addresses) return "";  // the loader stops at the first entry without a name or address table
        if (i == 1024) return "its import table cannot be read: it has no end within 1024 entries";
import imp;
        if (!m.str(name, imp.module, 259) || imp.module.empty())
            return format(
                "its import table cannot be read: the name of entry %u (RVA %s) is not a string in the file's "
                "sections",
                i, hex(name).c_str());
        const uint32_t table = lookup ? lookup : addresses;
        for (uint32_t k = 0;; ++k) {
            uint32_t e;
            if (k == 65536 || !m.rva(table + uint64_t(pe::thunk_size) * k, e))
                return format(
                    "its import table cannot be read: the names imported from %s run out of the file's sections "
                    "at RVA %s",
                    imp.module.c_str(), hex(uint32_t(table + pe::thunk_size * k)).c_str());
            if (!e) break;
            if (IMAGE_SNAP_BY_ORDINAL32(e)) {
                imp.names.push_back(format("#%u", unsigned(IMAGE_ORDINAL32(e))));
                continue;
            }
            std::string imported;
            if (!m.str(uint64_t(e) + pe::imported_name.at, imported))  // after the 16-bit hint
                return format(
                    "its import table cannot be read: name %u imported from %s (RVA %s) is not a string in the "
                    "file's sections",
                    k, imp.module.c_str(), hex(e).c_str());
            imp.names.push_back(imported);
        }
        out.push_back(imp);
    }
}
}  // namespace

std::string file_layout(const std::vector<uint8_t> &file) { return read_layout(file); }

std::string read_gauge_facts(const std::vector<uint8_t> &file, gauge_facts &out) {
    if (std::string why = read_layout(file); !why.empty()) return why;
    const pe::mapped_file f = pe::map_file(file);
    const module_bytes &m = f.m;
    const uint32_t base = f.h.image_base;
    auto at = [&](uint32_t va) { return uint64_t(va) - base; };  // a VA of the records as an RVA
    // The export named Linkage.
    const uint32_t exports = f.directory[IMAGE_DIRECTORY_ENTRY_EXPORT][0];
    uint32_t count = 0, names = 0, ordinals = 0, functions = 0, linkage = 0;
    if (!exports || !m.rva(exports, pe::export_name_count, count) || !m.rva(exports, pe::export_functions, functions) ||
        !m.rva(exports, pe::export_names, names) || !m.rva(exports, pe::export_ordinals, ordinals))
        return "it exports nothing, so it is no gauge module";
    for (uint32_t i = 0; i < count && i < 65536 && !linkage; ++i) {
        uint32_t name = 0;
        uint16_t ordinal = 0;
        std::string text;
        if (!m.rva(names + 4ull * i, name) || !m.str(name, text) || text != "Linkage") continue;
        if (m.rva(ordinals + 2ull * i, ordinal)) m.rva(functions + 4ull * ordinal, linkage);
    }
    if (!linkage) return "it does not export Linkage, so it is no gauge module";
    const word_reader by_rva = [&](uint64_t rva, uint32_t &v) { return m.rva(rva, v); };
    const word_reader by_va = [&](uint64_t va, uint32_t &v) { return m.rva(va - base, v); };
    linkage_record record;
    gauge_header_record header;
    uint32_t root = 0, resource = 0;
    if (!read_linkage(by_rva, linkage, record) || !read_gauge_header(by_va, record.header, header) ||
        !m.str(at(header.name), out.gauge_name, 256) || !m.rva(at(header.element_list), root) ||
        !m.rva(at(root) + rec::resource, resource))
        return "its gauge header or its root element cannot be read from the file";
    out.default_width_mm = header.default_width;
    // The root's bitmap resource: type 2 (bitmap), its id, the first language.
    const uint32_t rsrc = f.directory[IMAGE_DIRECTORY_ENTRY_RESOURCE][0];
    uint32_t types = 0, ids = 0, data = 0, data_rva = 0, size = 0;
    int32_t w = 0, h = 0;
    if (!rsrc || !resource_entry(m, rsrc, 0, 2, false, types) ||
        !resource_entry(m, rsrc, types, resource, false, ids) || !resource_entry(m, rsrc, ids, 0, true, data) ||
        !m.rva(uint64_t(rsrc) + data, pe::resource_data_rva, data_rva) ||
        !m.rva(uint64_t(rsrc) + data, pe::resource_data_size, size) || size < sizeof(BITMAPINFOHEADER) ||
        !m.rva(data_rva, pe::bitmap_width, w) || !m.rva(data_rva, pe::bitmap_height, h) || w <= 0 || h == 0)
        return format("its background bitmap (resource %s) cannot be read from the file", hex(resource).c_str());
    out.background_width = w, out.background_height = h < 0 ? -h : h;
    return "";
}

std::string file_imports(const std::vector<uint8_t> &file, std::vector<import> &out) {
    out.clear();
    std::string why = read_imports(file, out);
    if (!why.empty()) out.clear();
    return why;
}

std::string read_module_file(const std::string &path, std::vector<uint8_t> &out) {
    std::string bytes;
    const std::string why = read_whole_file(path, 256u << 20, bytes);
    out.assign(bytes.begin(), bytes.end());
    return why;
}

// ---- where the loader looks ----

std::string full_path(const std::string &path) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetFullPathNameW(wide(path).c_str(), DWORD(buf.size()), buf.data(), nullptr);
        if (n == 0) return path;  // the loader will say what is wrong with it
        if (n < buf.size()) return utf8(std::wstring(buf.data(), n));
        buf.resize(n + 1);
    }
}

namespace {
std::string folder_of(const std::string &path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string in_folder(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// The folders the loader searches for the modules a module imports from, when that module is
// loaded by its full path with the altered search path, in the loader's order.
struct search_place {
    std::string folder;
    const char *where;
};
std::vector<search_place> search_places(const std::string &module) {
    std::vector<search_place> places = { { folder_of(module), "beside it" } };
    wchar_t current[MAX_PATH];
    if (DWORD n = GetCurrentDirectoryW(MAX_PATH, current); n && n < MAX_PATH)
        places.push_back({ utf8(current), "in the current folder" });
    char buf[MAX_PATH];
    if (UINT n = GetSystemDirectoryA(buf, MAX_PATH); n && n < MAX_PATH)
        places.push_back({ buf, "in the system folders" });
    if (UINT n = GetWindowsDirectoryA(buf, MAX_PATH); n && n < MAX_PATH) {
        places.push_back({ in_folder(buf, "system"), "in the system folders" });  // NT's 16-bit system folder
        places.push_back({ buf, "in the system folders" });
    }
    std::string path;
    if (DWORD n = GetEnvironmentVariableA("PATH", nullptr, 0)) {
        std::vector<char> text(n);
        path.assign(text.data(), GetEnvironmentVariableA("PATH", text.data(), n));
    }
    for (size_t at = 0; at <= path.size();) {
        size_t end = std::min(path.find(';', at), path.size());
        if (end > at) places.push_back({ path.substr(at, end - at), "on PATH" });
        at = end + 1;
    }
    return places;
}

std::vector<std::string> companion_folders;  // a panel's folders, after the loader's own places
// What each module loaded imports, read from its file as it was loaded: by its full path, lower case.
std::map<std::string, std::vector<import>> imports_loaded;

// The places a companion is looked for after the loader's: the panel's folders, then the bench's
// stand-ins.
std::vector<search_place> bench_places() {
    std::vector<search_place> places;
    for (const std::string &folder : companion_folders) places.push_back({ folder, "in a folder of the panel" });
    places.push_back({ stand_in_folder(), "among the bench's stand-ins" });
    return places;
}

// "PATH, FOLDER, FOLDER or the bench's stand-ins (FOLDER)": the end of a list of where a companion
// was looked for.
std::string bench_places_named() {
    std::string out;
    for (const std::string &folder : companion_folders) out += ", " + folder;
    return out + " or the bench's stand-ins (" + stand_in_folder() + ")";
}

// Why a companion file found is no module the loader takes; "" when it is one. `bytes`: the file,
// none where it cannot be read.
std::string not_a_module(const std::string &file, std::vector<uint8_t> &bytes) {
    const std::string why = read_module_file(file, bytes);
    if (!why.empty()) bytes.clear();
    return why.empty() ? file_layout(bytes) : why;
}

std::string but_not_a_module(const std::string &file) {
    std::vector<uint8_t> bytes;
    const std::string why = not_a_module(file, bytes);
    return why.empty() ? "" : ", but " + why;
}

struct found {
    std::string where, file;
};  // where empty: nowhere
found find(const std::string &name, const std::vector<search_place> &places) {
    if (GetModuleHandleA(name.c_str())) return { "already loaded", "" };
    for (const search_place &p : places) {
        std::string file = in_folder(p.folder, name);
        DWORD a = GetFileAttributesW(wide(file).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return { p.where, file };
    }
    return {};
}

std::string listed(const std::vector<std::string> &items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) s += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return s;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What the import tables tell about a module the loader refused: the modules it imports from and
// those that are nowhere the loader looks; for those found but not loaded yet, the same one level
// down and further (a companion that needs a module of its own).
std::string imports_of(const std::string &module, const std::vector<uint8_t> &file) {
    std::vector<import> imports;
    if (std::string why = file_imports(file, imports); !why.empty()) return why;
    if (imports.empty()) return "it imports from no other module";
    std::vector<search_place> places = search_places(module);
    for (search_place &p : bench_places()) places.push_back(std::move(p));

    struct importer {
        std::string name;
        std::vector<import> imports;
    };
    std::vector<importer> importers = { { "", imports } };
    std::set<std::string> seen = { lower(module.substr(module.find_last_of("\\/") + 1)) };
    std::set<std::string> reported;  // missing modules named already: each is named once
    std::string out;
    for (size_t i = 0; i < importers.size(); ++i) {
        // "it" is the refused module; further down, the sentence is about another one.
        const std::string beside = i == 0 ? "beside it" : "beside the module";
        std::vector<std::string> names, missing, annotated;
        for (const import &imp : importers[i].imports) {
            names.push_back(imp.module);
            found f = find(imp.module, places);
            if (f.where.empty() && reported.insert(lower(imp.module)).second)
                missing.push_back(imp.module);
            else
                annotated.push_back(imp.module + (f.file.empty()
                                                      ? " (already loaded)"
                                                      : " (found " + f.where + but_not_a_module(f.file) + ")"));
            std::vector<uint8_t> bytes;
            std::vector<import> next;
            if (!f.file.empty() && seen.insert(lower(imp.module)).second && importers.size() < 32 &&
                read_module_file(f.file, bytes).empty() && file_imports(bytes, next).empty() && !next.empty())
                importers.push_back({ imp.module, next });
        }
        std::string clause = (i == 0 ? "it" : importers[i].name) + " imports from ";
        const std::string not_there =
            " not " + beside + ", in the current folder, the system folders, PATH" + bench_places_named();
        if (!missing.empty() && names.size() == 1)
            clause += names[0] + ", which is" + not_there;
        else if (!missing.empty())
            clause += listed(names) + ", and " + listed(missing) + (missing.size() == 1 ? " is" : " are") + not_there;
        else if (i == 0)
            clause += listed(annotated);
        else
            continue;
        out += (out.empty() ? "" : "; ") + clause;
    }
    return out;
}

// The modules a module imports from that the loader would not find: loaded first from a panel's
// folders or the bench's stand-ins, so that its imports bind to them. Those the loader finds are
// left to it, but what they import in turn is seen to the same way.
void load_missing_companions(const std::string &full, const std::vector<import> &imports, int depth) {
    if (depth > 8) return;
    for (const import &i : imports) {
        const companion_search c = find_companion(full, i.module);
        if (c.loaded || c.file.empty()) continue;
        if (c.by_loader) {
            std::vector<import> next;
            if (file_imports(c.bytes, next).empty()) load_missing_companions(full_path(c.file), next, depth + 1);
            continue;
        }
        // A file that is no module is read again by the load, which says why.
        load_module_file(c.file, "companion module", c.problem.empty() ? &c.bytes : nullptr);
        if (host.quiet) continue;
        if (c.stand_in)
            std::printf("companion %s: the bench's stand-in, %s\n", i.module.c_str(), c.file.c_str());
        else
            std::printf("companion module %s\n", c.file.c_str());
    }
}
}  // namespace

void set_companion_folders(const std::vector<std::string> &folders) { companion_folders = folders; }

std::string stand_in_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, n && n < MAX_PATH ? n : 0);
    return in_folder(folder_of(program), "stand-ins");
}

companion_search find_companion(const std::string &importer, const std::string &name) {
    companion_search out;
    if (GetModuleHandleW(wide(name).c_str())) {
        out.loaded = true;
        return out;
    }
    const std::vector<search_place> loader = search_places(importer), bench = bench_places();
    std::set<std::string> looked;  // a panel's folder is often the module's own
    for (const auto *places : { &loader, &bench })
        for (const search_place &p : *places) {
            const std::string file = in_folder(p.folder, name);
            if (!looked.insert(lower(full_path(file))).second) continue;
            // The system folders and PATH hold no companion of a panel: a message leaves them out.
            if (places == &bench || &p == &loader.front()) out.looked_in.push_back(file);
            const DWORD a = GetFileAttributesW(wide(file).c_str());
            if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
            out.file = file;
            out.problem = not_a_module(file, out.bytes);
            out.by_loader = places == &loader;
            out.stand_in = &p == &bench.back();
            return out;
        }
    return out;
}

HMODULE load_module_file(const std::string &path, const std::string &what, const std::vector<uint8_t> *read) {
    const std::string full = full_path(path);
    std::vector<uint8_t> own;
    std::string refused = read ? "" : read_module_file(full, own);
    const std::vector<uint8_t> &file = read ? *read : own;
    if (refused.empty()) refused = file_layout(file);
    // A failure names the module it loads, not the gauge loaded before it.
    fail_context.module.clear();
    if (!refused.empty()) fail(exit_error, "cannot load " + what + " " + path + ": " + refused);
    std::vector<import> imports;
    file_imports(file, imports);  // none where the table cannot be read: the loader says what is wrong
    load_missing_companions(full, imports, 0);
    HMODULE m;
    DWORD code;
    {
        // The module's DLL entry runs inside the load: a fault or a hang there is the module's.
        const std::string who = "the DLL entry of " + what + " " + path + ", while the system loads it";
        running_module loading(who);
        m = LoadLibraryExW(wide(full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        code = GetLastError();
    }
    if (m) {
        register_module(m);
        imports_loaded[lower(full)] = std::move(imports);
        return m;
    }
    std::string why = windows_error(code);
    if (size_t at = why.find("%1"); at != std::string::npos) why.replace(at, 2, path);
    fail(exit_error, "cannot load " + what + " " + path + ": " + why + "; " + imports_of(full, file));
}

const std::vector<import> &module_imports(const std::string &path) {
    const auto [it, fresh] = imports_loaded.try_emplace(lower(full_path(path)));
    if (fresh) {
        std::vector<uint8_t> bytes;
        if (read_module_file(path, bytes).empty()) file_imports(bytes, it->second);
    }
    return it->second;
}
