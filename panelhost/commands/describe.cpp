// `panelhost describe MODULE.gau`: the module's records as a panel designer reads them: the
// gauge header, every element with each field by name, the calibration and failure tables and
// the mouse rectangles, all read by byte offset from the loaded module as the host reads them.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "base/common.h"
#include "module/host.h"
#include "module/loader.h"
#include "module/records.h"

namespace {
// The gauge described: describe loads one module alone.
placed_gauge &described() { return *host.gauges.front(); }
// Every helper below reads through this image, so every address it prints is turned into an offset
// of the one loaded module.
const image &img() { return described().img; }

// Each field prints indented by two spaces with its name left-aligned in 22 columns, so the fields
// of one record line up under its heading.
void line(const char *name, const std::string &value) { std::printf("  %-22s %s\n", name, value.c_str()); }

// An address as the designer wants to see it: 0, an offset into the module, or foreign.
std::string addr(uint32_t v) {
    // The order of the tests matters: code is tested before the general holds test, so an address
    // inside code gets the "(code)" mark rather than a plain offset.
    if (v == 0) return "0";
    if (img().holds_code(v)) return img().off(v) + " (code)";
    if (img().holds(v, 1)) return img().off(v);
    return hex(v) + " (outside the module image)";
}

// hex(0) gives "0x0", as the comparison in variable() shows; hx shortens a zero field to "0" so
// empty fields stand out.
std::string hx(uint32_t v) { return v ? hex(v) : "0"; }

// Reads two consecutive signed 32-bit values, x at `at` and y four bytes on; words holding 10 and
// -3 print "(10, -3)".
std::string point(uint32_t at) { return format("(%d, %d)", img().i32(at), img().i32(at + 4)); }

// 32-bit fields from..to (byte offsets, both included) of a record: "all 0" or their values.
std::string words(uint32_t record, uint32_t from, uint32_t to) {
    // The loop steps four bytes while b <= to, so `to` itself is read: words(r, 12, 20) reads
    // offsets 12, 16 and 20. If every word read is zero, the whole list collapses to "all 0".
    std::string out;
    bool zero = true;
    for (uint32_t b = from; b <= to; b += 4) {
        uint32_t v = img().u32(record + b);
        zero &= v == 0;
        out += (out.empty() ? "" : " ") + hx(v);
    }
    return zero ? "all 0" : out;
}

// A bitmap resource as the host would load it: its size and depth, or why it cannot be used.
std::string bitmap_info(uint32_t id) {
    // The resource is read through the module's own handle. Every outcome but decoded returns the
    // id with its reason, so only a decoded bitmap reaches the size line, which shows the id in
    // hex and in decimal.
    const bitmap_resource r = read_bitmap_resource(described().handle, id);
    switch (r.outcome) {
        case bitmap_resource::not_a_number: return hex(id) + " (not a resource number)";
        case bitmap_resource::missing: return hex(id) + " (missing)";
        case bitmap_resource::cannot_load: return hex(id) + " (cannot be loaded)";
        case bitmap_resource::too_large: return hex(id) + " (too large: " + r.why + ")";
        case bitmap_resource::malformed: return hex(id) + " (malformed: " + r.why + ")";
        case bitmap_resource::decoded: break;
    }
    return format("%s (%u): %dx%d, %u bits a pixel", hex(id).c_str(), id, r.bitmap.width, r.bitmap.height, r.bits);
}

// The list is an array of element addresses ended by a zero word. Each entry is shown by its
// number in tree order when the index knows it, otherwise by its address. A null list prints "0",
// and a list whose first word is zero prints its address and "empty".
std::string element_list(const std::map<uint32_t, size_t> &index, uint32_t list) {
    if (!list) return "0";
    std::string out;
    for (uint32_t i = 0;; ++i) {
        uint32_t e = img().u32(list + 4 * i);
        if (!e) break;
        auto it = index.find(e);
        out += (out.empty() ? "" : ", ") + (it == index.end() ? addr(e) : std::to_string(it->second));
    }
    // Singular or plural is chosen by whether a comma appears: one entry gives "element 3", two
    // give "elements 3, 5".
    return addr(list) + ": " +
           (out.empty() ? "empty" : "element" + std::string(out.find(',') == std::string::npos ? " " : "s ") + out);
}

void variable(uint32_t var) {
    // An id of zero prints as "0 (none)"; the value is read as a 64-bit float at var_value.
    uint32_t id = img().u32(var + rec::var_id);
    line("variable",
         format("id %s, value %s", id ? hex(id).c_str() : "0 (none)", show(img().f64(var + rec::var_value)).c_str()));
    // host4 covers the words at offsets 4 and 8, and host20 the two words at 20 and 24. The line
    // appears only when any of them is nonzero, since "all 0" and "0x0 0x0" are what words and hex
    // give for zeros.
    std::string host4 = words(var, 4, 8),
                host20 = format("%s %s", hex(img().u32(var + 20)).c_str(), hex(img().u32(var + 24)).c_str());
    if (host4 != "all 0" || host20 != "0x0 0x0") line("  its host fields", host4 + "; " + host20);
}

void calibration_table(uint32_t e) {
    // Each entry is nonlinearity_size bytes: the point x and y at 0 and 4, a value as f64 at 8 and
    // degrees as f64 at 16. Nothing prints when the table address or the count is zero.
    uint32_t table = img().u32(e + rec::needle_table), n = img().u32(e + rec::needle_entries);
    if (!table || !n) return;
    int32_t x = img().i32(e + rec::pos_x), y = img().i32(e + rec::pos_y);
    std::printf("  calibration:   #     x     y  value                degrees   points (clockwise from up)\n");
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t at = table + k * rec::nonlinearity_size;
        // Screen y grows downward, so the angle is atan2(px - x, y - py): a point straight above
        // the position gives atan2(0, positive) = 0, and a point 10 to the right at the same
        // height gives atan2(10, 0) = 90.
        int32_t px = img().i32(at), py = img().i32(at + 4);
        // Clockwise from straight up, as a dial is read.
        double deg = std::atan2(double(px) - x, double(y) - py) * 180 / 3.14159265358979323846;
        // atan2 returns -180 to 180; adding 360 maps the left half onto 180 to 360, so a point
        // left of the position at the same height goes from -90 to 270.
        if (deg < 0) deg += 360;
        // A point equal to the position has no direction, so it is reported as such instead of
        // with an angle.
        std::printf("               %3u %5d %5d  %-20s %-9s %s\n", k, px, py, show(img().f64(at + 8)).c_str(),
                    show(img().f64(at + 16)).c_str(),
                    px == x && py == y ? "none: the position itself" : format("%.1f deg", deg).c_str());
    }
}

// Only -1, 1, 2 and 5 have names; every other cursor value prints as "other" next to its number.
const char *cursor_name(int32_t c) {
    switch (c) {
        case -1: return "none";
        case 1: return "up arrow";
        case 2: return "down arrow";
        case 5: return "hand";
    }
    return "other";
}
// The modules it imports from, read from its file as the loader read it, each with the names
// imported from it and the file the loader bound it to.
void imports(const std::string &path) {
    // The list is parsed from the file on disk, not from the loaded image. file_imports runs only
    // when the file was read, and either failure ends the section with one line.
    std::vector<uint8_t> file;
    std::vector<import> list;
    std::string why = read_module_file(full_path(path), file);
    if (why.empty()) why = file_imports(file, list);
    if (!why.empty()) return (void)std::printf("imports: cannot be read: %s\n", why.c_str());
    if (list.empty()) return (void)std::printf("imports: none\n");
    std::printf("imports:\n");
    for (const import &imp : list) {
        std::string names;
        for (const std::string &n : imp.names) names += (names.empty() ? "" : ", ") + n;
        wchar_t bound[MAX_PATH];
        // GetModuleHandleA finds only a module already loaded in this process. GetModuleFileNameW
        // returns MAX_PATH when it truncates, so the n < MAX_PATH test leaves out a cut-off path.
        HMODULE m = GetModuleHandleA(imp.module.c_str());
        DWORD n = m ? GetModuleFileNameW(m, bound, MAX_PATH) : 0;
        std::printf("  %s: %s\n", imp.module.c_str(), names.empty() ? "(no names)" : names.c_str());
        if (n && n < MAX_PATH) std::printf("    bound to %s\n", utf8(std::wstring(bound, n)).c_str());
    }
}
}  // namespace

// host.quiet is set before the load, so loading runs with the host's quiet setting.
int describe_module(const std::string &path) {
    host.quiet = true;
    load_module(path);
    const image &im = img();
    std::printf("module %s: image %s (%s bytes)\n", path.c_str(), im.range().c_str(), hex(im.size).c_str());
    imports(path);

    linkage_record linkage;
    // The linkage record is decoded from the image's words at the gauge's linkage address; its
    // bytes 12 to 20 are also printed raw below.
    read_linkage(image_words(im), described().linkage, linkage);
    std::printf("Linkage at %s\n", im.off(described().linkage).c_str());
    line("id", hex(linkage.id));
    line("module init", addr(linkage.module_init));
    line("module deinit", addr(linkage.module_deinit));
    line("bytes 12 to 20", words(described().linkage, 12, 20));
    line("gauge headers", addr(linkage.header) + ", then " + addr(linkage.next_header));

    std::printf("ImportTable at %s\n", im.off(described().import_table).c_str());
    // Entries are 8 bytes, the id at +0 and the table at +4. At most 64 are read, and the entry
    // with id 0xF is marked as the host's.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t id = im.u32(described().import_table + 8 * i), table = im.u32(described().import_table + 8 * i + 4);
        line(format("entry %u", i).c_str(), id == 0x0F
                                                ? format("id 0xF (PANELS), table %s, the host's", hex(table).c_str())
                                                : format("id %s, table %s", hx(id).c_str(), hx(table).c_str()));
        // The break comes after the print, so the zero entry that ends the table is shown too.
        if (!id) break;
    }

    const uint32_t h = described().header;
    gauge_header_record header;
    read_gauge_header(image_words(im), h, header);
    std::printf("gauge header at %s\n", im.off(h).c_str());
    line("version", std::to_string(header.version));
    line("name", "\"" + described().gauge_name + "\"");
    // The header's element-list field points at a word that holds the root element's address; both
    // are shown.
    line("element list", addr(header.element_list) + ": root element " + addr(im.u32(header.element_list)));
    for (int r = 0; r < routine_count; ++r)
        line(format("%s routine", routine_names[r]).c_str(), addr(header.routines[r]));
    line("byte 40", hx(header.byte_40));
    line("default width", format("%u mm", header.default_width));
    line("host fields 48 to 84", words(h, 48, 84));

    // index maps each element's address to its position in tree order, so next-element lists and
    // failure tables can name elements by number.
    std::vector<uint32_t> elements = tree(described());
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < elements.size(); ++i) index[elements[i]] = i;
    std::map<uint32_t, std::vector<size_t>> failure_tables;  // table -> the elements that name it
    for (size_t i = 0; i < elements.size(); ++i) {
        uint32_t e = elements[i], kind = kind_of(described(), e);
        std::printf("element %u: %s at %s\n", unsigned(i), kind_name(kind), im.off(e).c_str());
        line("kind", format("%u (%s)", kind, kind_name(kind)));
        uint32_t res = im.u32(e + rec::resource);
        // An icon's images are resources spaced three apart from the first: resource 0x100 with
        // count 3 gives 0x100, 0x103 and 0x106. At most 64 are printed.
        if (kind == rec::icon) {
            uint32_t count = im.u32(e + rec::icon_count);
            line("bitmap resource",
                 format("%s, first of %u image%s (resource + 3k)", hex(res).c_str(), count, count == 1 ? "" : "s"));
            for (uint32_t k = 0; k < count && k < 64; ++k)
                line(format("  image %u", k).c_str(), bitmap_info(res + 3 * k));
        } else {
            line("bitmap resource", bitmap_info(res));
        }
        line("position", point(e + rec::pos_x));
        line("previous position", point(e + rec::prev_x));
        line("pivot", point(e + rec::pivot_x));
        uint32_t gauge = im.u32(e + rec::gauge);
        // The element's gauge field is compared with this gauge's header address h.
        line("gauge header", addr(gauge) + (gauge == h ? " (this gauge's)" : " (not this gauge's header)"));
        line("previous element", addr(im.u32(e + rec::previous)));
        line("next-element list", element_list(index, im.u32(e + rec::next)));
        uint32_t failures = im.u32(e + rec::failures);
        line("failure table", addr(failures));
        // Tables are gathered by address so that a table shared by several elements prints once,
        // after all elements, with each element that names it.
        if (failures) failure_tables[failures].push_back(i);
        uint32_t flags = im.u32(e + rec::flags);
        line("image flags", hx(flags) + (flags & rec::hidden ? " (hidden)" : ""));
        line("special flags", hx(im.u32(e + rec::special)));
        line("reserved", hx(im.u32(e + rec::reserved)));
        // A static image ends here: its remaining fields print as raw words, and it has no
        // variable or callback.
        if (kind == rec::static_image) {
            line("host fields 60 to 76", words(e, 60, 76));
            continue;
        }
        // Every other kind has a variable record at rec::var and a callback word.
        variable(e + rec::var);
        line("callback", im.u32(e + rec::callback) ? addr(im.u32(e + rec::callback)) : "0 (none)");
        if (kind == rec::needle) {
            line("bytes 92 to 100", words(e, 92, 100));
            line("needle constants",
                 format("%u, %u", im.u32(e + rec::needle_constant_a), im.u32(e + rec::needle_constant_b)));
            uint32_t table = im.u32(e + rec::needle_table), n = im.u32(e + rec::needle_entries);
            // A needle with no table, or with zero entries, takes its value directly as an angle.
            line("calibration table", table && n ? format("%s, %u entries", addr(table).c_str(), n)
                                                 : format("%s, %u entries: the value is an angle in degrees, clockwise "
                                                          "from straight up",
                                                          addr(table).c_str(), n));
            line("maximum turn", std::to_string(im.i32(e + rec::max_turn)));
            line("host fields 124 to 220", words(e, 124, 220));
            // calibration_table reads the table and count again and prints nothing when either is
            // zero.
            calibration_table(e);
        } else {
            line("bytes 92 to 108", words(e, 92, 108));
            line("icon count", std::to_string(im.u32(e + rec::icon_count)));
            line("host fields 116 to 128", words(e, 116, 128));
        }
    }

    // std::map orders the tables by address, so they print in image order.
    for (const auto &[table, users] : failure_tables) {
        std::string who;
        for (size_t u : users) who += (who.empty() ? "" : ", ") + std::to_string(u);
        std::printf("failure table at %s, named by element%s %s\n", im.off(table).c_str(), users.size() == 1 ? "" : "s",
                    who.c_str());
        // Entries are failure_size bytes: key, action, then a third word. An entry whose key and
        // action are both zero ends the table and is printed as "end". A table with no end within
        // 256 entries stops the command with exit_error.
        for (uint32_t k = 0;; ++k) {
            if (k == 256) fail(exit_error, "the failure table at " + im.off(table) + " has no end within 256 entries");
            uint32_t at = table + k * rec::failure_size;
            uint32_t key = im.u32(at), action = im.u32(at + 4), zero = im.u32(at + 8);
            line(format("entry %u", k).c_str(), key || action
                                                    ? format("key %u, action %u, %s", key, action, hx(zero).c_str())
                                                    : format("end (0, 0, %s)", hx(zero).c_str()));
            if (!key && !action) break;
        }
    }

    // The mouse rectangle list is named nowhere in the records: the install routine hands it over.
    start_gauge(described());
    // start_gauge runs the gauge's install, which records the list it hands over in
    // last_mouse_list; zero means none was installed.
    if (!described().last_mouse_list) {
        std::printf("mouse rectangles: none (the install routine installs no list)\n");
    } else {
        uint32_t m0 = described().last_mouse_list;
        std::printf("mouse rectangles at %s, installed with the size %dx%d:\n", im.off(m0).c_str(),
                    described().mouse_size[0], described().mouse_size[1]);
        std::printf(
            "   #  kind            x     y     w     h  cursor         help     flags       event     function\n");
        static const char *kinds[] = { "end of list", "parent", "child", "end of parent" };
        // Each rectangle is rect_size bytes; kinds 0 to 3 index the names, and any other kind
        // prints "?". The end-of-list entry is printed before the loop stops.
        for (uint32_t i = 0;; ++i) {
            uint32_t m = m0 + i * rec::rect_size, kind = im.u32(m);
            const mouse_box b = read_mouse_box(im, m);
            std::printf(
                "  %2u  %-13s %5d %5d %5d %5d  %-14s %-8s %-11s %-9s %s\n", i, kind < 4 ? kinds[kind] : "?", b.x, b.y,
                b.width, b.height,
                format("%d %s", im.i32(m + rec::rect_cursor), cursor_name(im.i32(m + rec::rect_cursor))).c_str(),
                hx(im.u32(m + rec::rect_help)).c_str(), hx(im.u32(m + rec::rect_flags)).c_str(),
                hx(im.u32(m + rec::rect_event)).c_str(), addr(im.u32(m + rec::rect_function)).c_str());
            if (kind == rec::end_of_list) break;  // the host checked the list when it was installed
        }
    }
    // main gives stdout a 64 KiB full buffer, so output is flushed before returning.
    std::fflush(stdout);
    return 0;
}
