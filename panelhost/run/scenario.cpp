#include "run/scenario.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/common.h"
#include "base/outcome.h"
#include "module/companions.h"
#include "module/host.h"
#include "base/limits.h"
#include "module/loader.h"
#include "module/pe.h"
#include "lang/scenario_steps.h"
#include "lang/flight.h"
#include "picture/png.h"
#include "picture/render.h"
#include "lang/timeline.h"
#include "run/shown.h"

#include <windows.h>

namespace {

std::string file;             // for messages
std::string out_dir;          // where pictures go: the scenario's folder, or --out ("": the current folder)
bool out_given = false;       // --out named it
bool force_pictures = false;  // --force: a picture may replace a file that is no picture
std::vector<picture> snaps;   // captured by `snap` for the next `sheet`

[[noreturn]] void bad(const scenario_step &s, const std::string &why) {
    fail_at(exit_error, format("%s:%d: %s", file.c_str(), s.line, why.c_str()));
}
[[noreturn]] void failed(const scenario_step &s, const std::string &why) {
    fail_at(exit_failed, format("%s:%d: %s", file.c_str(), s.line, why.c_str()));
}

std::string gauge_names() {
    std::string names;
    for (const auto &g : host.gauges) names += (names.empty() ? "" : ", ") + g->name;
    return names;
}

// The gauge GAUGE names in GAUGE:E, an entry or a call: as panel.cfg names it, its module's file
// name without the extension, in any case; a single gauge's run names its module so too. No name
// is the only gauge's. `what` and `example` say what needs the name, for the refusal.
placed_gauge &named_gauge(const scenario_step &s, const std::string &name, const char *what,
                          const std::string &example) {
    if (name.empty()) {
        if (host.gauges.size() > 1)
            bad(s, format("the panel has %u gauges: name the %s gauge, e.g. %s:%s (gauges: %s)",
                          unsigned(host.gauges.size()), what, host.gauges[0]->name.c_str(), example.c_str(),
                          gauge_names().c_str()));
        return *host.gauges.front();
    }
    for (const auto &g : host.gauges)
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, g->name.c_str(), -1, name.c_str(), -1) == CSTR_EQUAL)
            return *g;
    bad(s, format("there is no gauge %s: %s %s", quoted(name).c_str(),
                  host.gauges.size() > 1 ? "the panel's gauges are" : "the gauge is", gauge_names().c_str()));
}

// An element of a gauge: the gauge, and the element record's address in its module.
struct element_ref {
    placed_gauge *gauge = nullptr;
    uint32_t address = 0;
    placed_gauge &g() const { return *gauge; }
};

// An expected entry or call as the host records it: with its gauge's name on a panel of several
// (altiscope:update), without on a single gauge; the name as the gauge has it, in whatever case
// the scenario wrote it.
std::string recorded(const scenario_step &s, const std::string &token) {
    std::string rest;
    const std::string name = entry_gauge(token, rest);
    placed_gauge &g = named_gauge(s, name, "entry's", rest);
    return (host.gauges.size() > 1 ? g.name + ":" : "") + rest;
}

// The gauge an entry or call names.
placed_gauge &gauge_of(const scenario_step &s, const std::string &token) {
    std::string rest;
    const std::string name = entry_gauge(token, rest);
    return named_gauge(s, name, "entry's", rest);
}

// A copy of a step whose elements are those of the gauge an entry or call names.
scenario_step in_gauge_of(const scenario_step &s, const std::string &token) {
    scenario_step at = s;
    std::string rest;
    at.gauge = named_gauge(s, entry_gauge(token, rest), "entry's", rest).name;
    return at;
}

// Element indices against the module's tree; checked before the first step and again when run.
// GAUGE:E names the gauge, and a plain E is the only gauge's.
element_ref element_at(const scenario_step &s, int64_t index, const char *need = nullptr) {
    placed_gauge &g = named_gauge(s, s.gauge, "element's", std::to_string(s.element));
    std::vector<uint32_t> t = tree(g);
    if (index >= int64_t(t.size()))
        bad(s, format("element %lld does not exist: the tree has elements 0 to %u", (long long)index,
                      unsigned(t.size() - 1)));
    uint32_t e = t[index];
    uint32_t kind = kind_of(g, e);
    if (need && std::string(need) == "icon" && kind != rec::icon)
        bad(s, format("element %lld is a %s, not an icon", (long long)index, kind_name(kind)));
    if (need && std::string(need) == "var" && kind == rec::static_image)
        bad(s, format("element %lld is a static image, which has no variable or callback", (long long)index));
    return { &g, e };
}

uint32_t poke_target(const scenario_step &s);
void check_export_columns(const scenario_step &fly);

// The element a rule's condition names, checked as the expect step of its kind checks it.
element_ref condition_element(const scenario_step &s, const rule_condition &c) {
    scenario_step at = s;
    at.gauge = c.gauge;
    switch (c.what) {
        case rule_condition::kind::image: return element_at(at, c.element, "icon");
        case rule_condition::kind::value: return element_at(at, c.element, "var");
        case rule_condition::kind::hidden: return element_at(at, c.element);
        default: return {};
    }
}

// An expected entry's gauge, and the element of callback:E in it.
void entry_element(const scenario_step &s, const std::string &token) {
    const scenario_step at = in_gauge_of(s, token);
    std::string rest;
    entry_gauge(token, rest);
    if (rest.rfind("callback:", 0) == 0) element_at(at, std::stoll(rest.substr(9)), "var");
}

// pass E var:F: F is an element of E's gauge, whether var:GAUGE:F names it or not.
void check_pass_source(const scenario_step &s) {
    if (s.other_gauge.empty()) return;
    const placed_gauge &e = named_gauge(s, s.gauge, "element's", std::to_string(s.element));
    if (&named_gauge(s, s.other_gauge, "element's", std::to_string(s.other)) != &e)
        bad(s, format("pass: var:%s:%lld is an element of another gauge than %s's; an element is handed a "
                      "variable of its own gauge",
                      s.other_gauge.c_str(), (long long)s.other, e.name.c_str()));
}

// What a step names in the gauges, checked before the first step and again when it runs: its
// element is there and of the kind the step needs, its export is one poke may write, its
// timeline's exports too.
void check_element(const scenario_step &s) { element_at(s, s.element); }
void check_icon(const scenario_step &s) { element_at(s, s.element, "icon"); }
void check_var_element(const scenario_step &s) { element_at(s, s.element, "var"); }
void check_poke(const scenario_step &s) { poke_target(s); }

void check_pass(const scenario_step &s) {
    check_pass_source(s);
    element_at(s, s.element, "var");
    if (s.pass == pass_mode::var) element_at(s, s.other, "var");
}

void check_call_elements(const scenario_step &s) {
    for (const std::string &t : s.tokens) {
        const scenario_step at = in_gauge_of(s, t);
        for (size_t p = t.find("var:"); p != std::string::npos; p = t.find("var:", p + 1))
            element_at(at, std::stoll(t.substr(p + 4)), "var");
    }
}

void check_entry_elements(const scenario_step &s) {
    for (const std::string &t : s.tokens) entry_element(s, t);
}

void check_rule_elements(const scenario_step &s) {
    for (const rule_condition *c :
         { &s.rule.subject, s.rule.when ? &*s.rule.when : nullptr, s.rule.until ? &*s.rule.until : nullptr })
        if (c && c->what == rule_condition::kind::entered)
            entry_element(s, c->entry);
        else if (c)
            condition_element(s, *c);
}

// The addresses that expected calls name @NAME, each bound at its first match for the whole run.
std::map<std::string, uint32_t> named_addresses;

bool arg_matches(const placed_gauge &g, const std::string &want, uint32_t raw, const std::string &text) {
    if (want[0] == '@') {
        // A module address with no other symbol (not root, header, mouse, size or var:E): the same
        // at every use of the name, and not an address that another name holds.
        if (text[0] != '+') return false;
        if (auto it = named_addresses.find(want); it != named_addresses.end()) return it->second == raw;
        for (const auto &[name, at] : named_addresses)
            if (at == raw) return false;
        named_addresses[want] = raw;
        return true;
    }
    if (want[0] == '=') return raw == uint32_t(std::stoul(want.substr(1)));
    if (want[0] == '+') return raw == g.img.base + uint32_t(std::stoul(want.substr(1), nullptr, 16));
    return text == want;
}

// An expected call of gauge g's module against the call it made.
bool call_matches(const placed_gauge &g, const std::string &want, const host_call &got) {
    size_t open = want.find('(');
    if (want.substr(0, open) != got.name) return false;
    std::stringstream in(want.substr(open + 1, want.size() - open - 2));
    size_t i = 0;
    for (std::string a; std::getline(in, a, ','); ++i)
        if (i >= got.raw.size() || !arg_matches(g, a, got.raw[i], got.text[i])) return false;
    return i == got.raw.size();
}

template <class T, class F>
std::string list_text(const std::vector<T> &v, F &&text) {
    if (v.empty()) return "none";
    std::string out;
    for (const T &x : v) out += (out.empty() ? "" : " ") + text(x);
    return out;
}

// "expected A B C, got A B D (they differ from the 3rd on)"
template <class T, class U, class same_fn, class text_t, class text_u>
void compare_lists(const scenario_step &s, const char *what, const std::vector<T> &want, const std::vector<U> &got,
                   same_fn &&same, text_t &&want_text, text_u &&got_text) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && same(want[i], got[i])) ++i;
    if (i == want.size() && i == got.size()) return;
    failed(s, format("expected %s %s, got %s (they differ from number %u on)", what, list_text(want, want_text).c_str(),
                     list_text(got, got_text).c_str(), unsigned(i + 1)));
}

// A picture path of a step: relative to the scenario's folder (or --out).
std::string picture_path(const std::string &name) { return out_dir.empty() ? name : out_dir + "/" + name; }

// Why a picture name leads out of the picture folder, or "": a scenario writes into that folder
// or below it, never over files elsewhere.
std::string leads_out(const std::string &name) {
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (slash(name[0])) return slash(name[1]) ? "it is a network path" : "it is an absolute path";
    if (name.size() > 1 && name[1] == ':') return "it names a drive";
    if (name.find(':') != std::string::npos) return "it holds ':', which Windows reads as a stream of a file";
    // Resolved as the system resolves it, which takes more than '..' for a climb (Wine '...' too).
    const std::string folder = full_path(out_dir.empty() ? "." : out_dir), path = full_path(picture_path(name));
    const std::string inside = slash(folder.back()) ? folder : folder + "\\";
    return path == folder || path.rfind(inside, 0) == 0 ? "" : "it climbs out of it";
}

// The step's word, which messages about its file begin with.
std::string step_word(const scenario_step &s) { return s.text.substr(0, s.text.find(' ')); }

// png, sheet and frames name a picture or a folder of them inside the picture folder.
void check_picture_name(const scenario_step &s) {
    if (std::string why = leads_out(s.file); !why.empty())
        bad(s, format("%s: '%s' lies outside the picture folder %s (%s): %s; name one in that folder or a folder "
                      "below it",
                      step_word(s).c_str(), printable(s.file, 120).c_str(),
                      printable(out_dir.empty() ? "." : out_dir, 120).c_str(),
                      out_given ? "--out" : "the scenario's folder", why.c_str()));
}

// frames FOLDER: the folder, and those above it that are missing, made inside the picture folder
// (the name is held to it before anything runs, and again here for a step run alone).
void make_frames_folder(const scenario_step &s) {
    check_picture_name(s);
    for (size_t end = 0; end != std::string::npos;) {
        end = s.file.find_first_of("/\\", end + 1);
        const std::string path = picture_path(s.file.substr(0, end));
        const path_type kind = path_kind(path);
        if (kind == path_type::file)
            bad(s, format("frames: %s is a file; name a folder for the frames", printable(path, 200).c_str()));
        if (kind == path_type::none && !CreateDirectoryW(wide(path).c_str(), nullptr))
            bad(s, format("frames: cannot make the folder %s: %s", printable(path, 200).c_str(),
                          windows_error(GetLastError()).c_str()));
    }
}

// A picture replaces a picture of an earlier run, and no other file unless --force says so.
void check_replaced(const scenario_step &s, const std::string &path) {
    if (force_pictures || path_kind(path) != path_type::file || holds_png(path)) return;
    bad(s, format("%s: %s is no PNG picture, and pictures replace only pictures: name another file, or give --force "
                  "to replace it",
                  step_word(s).c_str(), printable(path, 200).c_str()));
}

void write_picture(const scenario_step &s, const picture &f, int zoom) {
    check_picture_name(s);  // a fly's frames, and a step run alone, come here unchecked
    const std::string path = picture_path(s.file);
    check_replaced(s, path);
    std::string why = write_png(path, f, zoom);
    if (!why.empty()) bad(s, "cannot write the picture " + printable(path, 200) + ": " + why);
    say(format("picture %s: %dx%d", path.c_str(), f.width * zoom, f.height * zoom));
}

// The next sheet holds every picture kept for it, so they are held to what a picture file may hold.
void keep_snap(const scenario_step &s, const picture &p) {
    int64_t pixels = int64_t(p.width) * p.height;
    for (const picture &kept : snaps) pixels += int64_t(kept.width) * kept.height;
    if (pixels > limits::picture_file_pixels)
        bad(s, format("snap: with this picture the %u kept for the next sheet hold %lld pixels, more than the %lld "
                      "(8192 x 8192) a picture file holds: write a sheet first",
                      unsigned(snaps.size() + 1), (long long)pixels, (long long)limits::picture_file_pixels));
    snaps.push_back(p);
}

// The address that `poke` or a timeline's export column (`who`, for messages) writes: a 32-bit
// data export of a companion module, or the step refused. It stands for the companion setting its
// own variable, so the gauge module itself is refused, and so is any other module (panelhost's
// C runtime among them: its data is the host's own state), and an export in code or in
// read-only data, which no module sets at run time either.
uint32_t export_target(const scenario_step &s, const std::string &who) {
    const std::string &module = s.module, &name = s.export_name;
    HMODULE m = GetModuleHandleW(wide(module).c_str());
    if (!m) bad(s, who + ": no module " + printable(module) + " is loaded in this process");
    bool gauge_module = false;
    for (const auto &g : host.gauges) gauge_module |= uint32_t(uintptr_t(m)) == g->handle;
    if (gauge_module)
        bad(s, who + ": " + printable(module) +
                   " is the gauge module itself; poke sets a variable of a companion module "
                   "(such as decelunit.GAU)");
    if (const std::vector<HMODULE> companions = companion_modules();
        std::find(companions.begin(), companions.end(), m) == companions.end())
        bad(s, who + ": " + printable(module) +
                   " is no companion module, and a scenario writes only into those (loaded with --with or imported "
                   "by a gauge: " +
                   companion_names(companions) + ")");
    uint32_t at = uint32_t(uintptr_t(GetProcAddress(m, name.c_str())));
    if (!at) bad(s, who + ": module " + printable(module) + " has no export named " + printable(name));
    const std::string what = format("%s: export %s of module %s (at 0x%08X)", who.c_str(), printable(name).c_str(),
                                    printable(module).c_str(), at);
    // The module's own section table, as the loader mapped it (the loader has checked it).
    const pe::module_bytes image = pe::loaded_module(m);
    const pe::headers h = pe::read_headers(image);
    const uint32_t rva = at - uint32_t(uintptr_t(m));
    for (uint32_t i = 0; i < h.section_count; ++i) {
        const pe::section sec = pe::read_section(image, h.section_at(i));
        const uint32_t start = sec.rva, flags = sec.flags;
        const uint32_t size = sec.virtual_size ? sec.virtual_size : sec.raw_size;
        if (rva < start || rva - start >= size) continue;
        const std::string section = printable(sec.name);
        if (flags & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE))
            bad(s, what + " lies in section " + section + ", which is executable; poke writes data, never code");
        if (!(flags & IMAGE_SCN_MEM_WRITE)) bad(s, what + " lies in section " + section + ", which is read-only");
        MEMORY_BASIC_INFORMATION mbi{};
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY;
        if (size < 4 || rva - start > size - 4 ||
            !VirtualQuery(reinterpret_cast<void *>(uintptr_t(at)), &mbi, sizeof mbi) || !(mbi.Protect & writable) ||
            at + 4 > uint32_t(uintptr_t(mbi.BaseAddress)) + mbi.RegionSize)
            bad(s, what + " is not 4 bytes of writable data");
        return at;
    }
    bad(s, what + " lies in none of the module's sections");
}

uint32_t poke_target(const scenario_step &s) { return export_target(s, "poke"); }

// Writes a 32-bit value into a data export of a companion module, as that module would set it.
void poke(const scenario_step &s) {
    const uint32_t at = poke_target(s);
    uint32_t old, v = uint32_t(s.number);
    std::memcpy(&old, reinterpret_cast<const void *>(uintptr_t(at)), 4);
    std::memcpy(reinterpret_cast<void *>(uintptr_t(at)), &v, 4);
    say(format("%s!%s at 0x%08X: %d, was %d", s.module.c_str(), s.export_name.c_str(), at, int32_t(v), int32_t(old)));
}

// `print`: what the expect steps would test now, written as those steps, so that a designer can
// learn a value without a failing expectation. It tests and consumes nothing: the events, calls
// and entries since the last check are still there for the next expect.
void print_line(const std::string &line) { std::printf("  %s\n", line.c_str()); }

void print_element(const scenario_step &s, int64_t index) {
    const element_ref r = element_at(s, index);
    const placed_gauge &g = r.g();
    const uint32_t e = r.address, kind = kind_of(g, e);
    const std::string i = (host.gauges.size() > 1 ? g.name + ":" : "") + std::to_string(index);
    std::string why;
    if (kind == rec::icon) {
        int32_t k = shown_image(g, e, why);
        print_line(why.empty() ? format("expect image %s %d", i.c_str(), k) : "# image of element " + i + ": " + why);
    }
    if (kind != rec::static_image) {
        why.clear();
        double v = shown_value(g, e, why);
        print_line(why.empty() ? "expect value " + i + " " + show(v) : "# value of element " + i + ": " + why);
        print_line("expect var " + i + " " + show(g.img.f64(e + rec::var + rec::var_value)));
    }
    const uint32_t flags = g.img.u32(e + rec::flags);
    print_line(format("expect hidden %s %d", i.c_str(), flags & rec::hidden ? 1 : 0));
    print_line("expect flags " + i + " " + hex(flags));
}

void print_pending(step_op op) {
    std::string line;
    if (op == step_op::print_events) {
        line = "expect events";
        if (!host.events.empty()) line += " " + events_text(host.events, false);
    } else if (op == step_op::print_calls) {
        line = "expect calls";
        for (const host_call &c : host.calls) line += " " + c.str();
    } else if (op == step_op::print_entered) {
        line = "expect entered";
        for (const std::string &e : host.entered) line += " " + e;
    } else {
        line = host.mouse_return ? format("expect return %d", int32_t(*host.mouse_return))
                                 : "# return: no mouse function has been called";
    }
    print_line(line);
}

// The records of calls, entries and events that a later step examines; the others are dropped
// as the run goes, so that a long run does not hold every call it made.
examined_records examined{ true, true, true };

void drop_unexamined() {
    if (!examined.calls) host.calls.clear();
    if (!examined.entered) host.entered.clear();
    if (!examined.events) host.events.clear();
}

// A call of every gauge, in panel order (one gauge's alone when it is a panel of one).
template <class F>
void every_gauge(F &&call) {
    for (const auto &g : host.gauges) call(*g);
}
// A routine of every gauge, in panel order.
void every_gauge_runs(gauge_routine r, uint32_t arg = 0) {
    for (const auto &g : host.gauges) run_routine(*g, r, arg);
}

// `window N`: the panel window that pictures show and clicks reach.
void choose_window(const scenario_step &s) {
    if (host.windows.empty()) bad(s, "'window' picks a window of a panel; this is a single gauge");
    for (size_t i = 0; i < host.windows.size(); ++i)
        if (host.windows[i].number == s.number) return void(host.window = i);
    std::string numbers;
    for (const auto &w : host.windows) numbers += (numbers.empty() ? "" : ", ") + std::to_string(w.number);
    bad(s, format("the panel has no window %lld (its windows: %s)", (long long)s.number, numbers.c_str()));
}

// A step's N calls, dropping what no later step examines as they go.
template <class F>
void repeated(int64_t n, F &&call) {
    for (int64_t i = 0; i < n; ++i) {
        call();
        if (i % 1024 == 1023) drop_unexamined();
    }
}

// ---- flights ----

std::vector<flight_rule> rules;  // the rules given so far, checked at every frame of a fly
struct frame_capture {
    std::string folder;
    int64_t every = 0;  // 0: no frames wanted
} capture;
std::map<int, timeline> timelines;  // each fly's, by its line, read before the first step

// A fly's timeline, relative to the scenario's folder; a file that is no timeline stops the run.
const timeline &timeline_of(const scenario_step &s) {
    if (auto it = timelines.find(s.line); it != timelines.end()) return it->second;
    const bool absolute = s.file[0] == '/' || s.file[0] == '\\' || (s.file.size() > 1 && s.file[1] == ':');
    const std::string folder = folder_part(file), path = absolute || folder.empty() ? s.file : folder + "/" + s.file;
    std::string text;
    if (std::string why = read_whole_file(path, 64u << 20, text); !why.empty())
        bad(s, "cannot read the timeline " + printable(path, 200) + ": " + why);
    try {
        return timelines[s.line] = read_timeline(text);
    } catch (const timeline_error &e) {
        bad(s, format("timeline %s:%d: %s", printable(path, 200).c_str(), e.line, e.what()));
    }
}

// A timeline's export columns, held to what poke may write.
void check_export_columns(const scenario_step &fly) {
    for (const timeline_column &c : timeline_of(fly).columns) {
        if (c.what != timeline_column::kind::export_value) continue;
        scenario_step column = fly;
        column.module = c.module, column.export_name = c.export_name;
        export_target(column, "fly: column " + quoted(c.header) + " of the timeline " + printable(fly.file, 200));
    }
}

// The gauges as a flight drives and examines them.
class host_world : public flight_world {
public:
    explicit host_world(const scenario_step &s) : step_(s) {}

    void set_variable(uint32_t id, double value) override { std::memcpy(&host.vars[id], &value, 8); }
    void write_export(const timeline_column &c, const timeline_event &e) override {
        scenario_step p = step_;
        p.module = c.module, p.export_name = c.export_name, p.number = e.value;
        poke(p);
    }
    void click(int64_t x, int64_t y) override { ::click(int32_t(x), int32_t(y)); }
    void begin_frame() override { events_from_ = host.events.size(), entered_from_ = host.entered.size(); }
    void update() override { every_gauge_runs(::update); }

    int64_t occurrences(const rule_condition &c, std::string &now) override {
        scenario_step at = step_;
        at.gauge = c.gauge;
        const element_ref r = condition_element(at, c);
        const uint32_t e = r.address;
        const auto named = [&] { return (host.gauges.size() > 1 ? r.g().name + ":" : "") + std::to_string(c.element); };
        switch (c.what) {
            case rule_condition::kind::image: {
                std::string why;
                const int32_t k = shown_image(r.g(), e, why);
                now = why.empty() ? format("%s shows image %d", named().c_str(), k) : named() + "'s " + why;
                return why.empty() && k == c.number;
            }
            case rule_condition::kind::hidden: {
                const bool hidden = r.g().img.u32(e + rec::flags) & rec::hidden;
                now = named() + (hidden ? " is hidden" : " is shown");
                return hidden == (c.number != 0);
            }
            case rule_condition::kind::value: {
                std::string why;
                const double v = shown_value(r.g(), e, why);
                now = why.empty() ? named() + "'s value is " + show(v) : named() + ": " + why;
                return why.empty() && compare(v, c.op, c.number);
            }
            case rule_condition::kind::var: {
                double v = 0;
                if (auto it = host.vars.find(c.variable); it != host.vars.end()) std::memcpy(&v, &it->second, 8);
                now = "variable " + hex(c.variable) + " is " + show(v);
                return compare(v, c.op, c.number);
            }
            case rule_condition::kind::sent: {
                const std::vector<key_event> sent(host.events.begin() + events_from_, host.events.end());
                now = "sent at this frame: " + events_text(sent, true);
                const key_event want{ c.event_id, c.event_value, c.by_host };
                return std::count_if(sent.begin(), sent.end(), [&](const key_event &e) { return same_event(e, want); });
            }
            case rule_condition::kind::entered: {
                const int64_t n =
                    std::count(host.entered.begin() + entered_from_, host.entered.end(), recorded(at, c.entry));
                now = format("entered %lld time%s at this frame", (long long)n, n == 1 ? "" : "s");
                return n;
            }
        }
        return 0;
    }

    void end_frame(int64_t frame, bool last) override {
        if (capture.every && (frame % capture.every == 0 || last)) {
            scenario_step p = step_;
            p.file = capture.folder + format("/frame%05d.png", ++captured_);
            write_picture(p, shown_picture(), 1);
        }
        drop_unexamined();
    }

private:
    const scenario_step &step_;
    size_t events_from_ = 0, entered_from_ = 0;
    int captured_ = 0;
};

void fly_timeline(const scenario_step &s) {
    const timeline &t = timeline_of(s);
    const int64_t frames = frame_count(t, double(s.rate));
    if (frames > max_frames)
        bad(s, format("the timeline runs %s s: at %lld updates a second that is %lld frames, more than %lld",
                      show(t.end - t.start).c_str(), (long long)s.rate, (long long)frames, (long long)max_frames));
    host_world world(s);
    std::vector<const flight_rule *> checked;
    for (const flight_rule &r : rules) checked.push_back(&r);
    const std::string what = format("the flight on line %d (%s)", s.line, printable(s.file, 200).c_str());
    try {
        const flight_summary f = fly(t, double(s.rate), checked, world, what);
        say(format("flight %s: %lld frames at %lld a second, t = %s to %s s, %u rule%s held", s.file.c_str(),
                   (long long)f.frames, (long long)s.rate, show(f.start).c_str(), show(f.end).c_str(),
                   unsigned(rules.size()), rules.size() == 1 ? "" : "s"));
    } catch (const rule_broken &e) {
        fail_at(exit_failed, format("%s:%d: %s", file.c_str(), e.line, e.what()));
    }
    capture = {};
}

// ---- the steps ----

void set_variable(const scenario_step &s) { host.vars[uint32_t(s.number)] = s.bits; }

void update_gauges(const scenario_step &s) {
    repeated(s.count, [] { every_gauge_runs(update); });
}

void click_button(const scenario_step &s) { click(int32_t(s.x), int32_t(s.y)); }
void press_button(const scenario_step &s) { press_at(int32_t(s.x), int32_t(s.y)); }
void repeat_button(const scenario_step &s) { repeated(s.count, repeat_press); }
void release_button(const scenario_step &) { release_press(); }

void hold_button(const scenario_step &s) {
    press_at(int32_t(s.x), int32_t(s.y));
    repeated(s.count - 1, repeat_press);
    release_press();
}

void generate_gauges(const scenario_step &s) { every_gauge_runs(generate, uint32_t(s.number)); }

void draw_gauges(const scenario_step &s) {
    repeated(s.count, [] { every_gauge_runs(draw); });
}

void kill_gauges(const scenario_step &) { every_gauge_runs(kill); }

void install_gauges(const scenario_step &) {
    every_gauge(
        [](placed_gauge &g) { run_routine(g, query), run_routine(g, install, g.handle), run_routine(g, initialize); });
}

void init_modules(const scenario_step &) { every_gauge(run_module_init); }
void deinit_modules(const scenario_step &) { every_gauge(run_module_deinit); }

void capture_frames(const scenario_step &s) {
    make_frames_folder(s);
    capture = { s.file, s.count };
}

void add_rule(const scenario_step &s) { rules.push_back(s.rule); }

void pass_variable(const scenario_step &s) {
    const element_ref r = element_at(s, s.element);
    element_state &st = r.g().elements[r.address];
    st.pass = s.pass;
    st.pass_other = s.pass == pass_mode::var ? element_at(s, s.other).address : 0;
}

void expect_image(const scenario_step &s) {
    std::string why;
    const element_ref r = element_at(s, s.element);
    int32_t got = shown_image(r.g(), r.address, why);
    if (!why.empty())
        failed(s, format("expected image %lld of element %lld, but its %s", (long long)s.number, (long long)s.element,
                         why.c_str()));
    if (got != s.number)
        failed(s, format("expected element %lld to show image %lld, got image %d", (long long)s.element,
                         (long long)s.number, got));
}

void expect_value(const scenario_step &s) {
    std::string why;
    const element_ref r = element_at(s, s.element);
    double got = shown_value(r.g(), r.address, why);
    if (!why.empty())
        failed(s, format("expected value %s of element %lld, but %s", show(s.real).c_str(), (long long)s.element,
                         why.c_str()));
    if (!same_double(got, s.real))
        failed(s, format("expected value %s of element %lld, got %s", show(s.real).c_str(), (long long)s.element,
                         show(got).c_str()));
}

void expect_var(const scenario_step &s) {
    const element_ref r = element_at(s, s.element);
    double got = r.g().img.f64(r.address + rec::var + rec::var_value);
    if (!same_double(got, s.real))
        failed(s, format("expected variable value %s in element %lld, got %s", show(s.real).c_str(),
                         (long long)s.element, show(got).c_str()));
}

void expect_hidden(const scenario_step &s) {
    const element_ref r = element_at(s, s.element);
    int got = (r.g().img.u32(r.address + rec::flags) & rec::hidden) ? 1 : 0;
    if (got != s.number)
        failed(s, format("expected element %lld %s, got %s", (long long)s.element, s.number ? "hidden" : "shown",
                         got ? "hidden" : "shown"));
}

void expect_flags(const scenario_step &s) {
    const element_ref r = element_at(s, s.element);
    uint32_t got = r.g().img.u32(r.address + rec::flags);
    if (got != uint32_t(s.number))
        failed(s, format("expected image flags %s of element %lld, got %s", hex(uint32_t(s.number)).c_str(),
                         (long long)s.element, hex(got).c_str()));
}

void expect_return(const scenario_step &s) {
    if (!host.mouse_return)
        failed(s, format("expected mouse function result %lld, but no mouse function has been called",
                         (long long)s.number));
    if (*host.mouse_return != uint32_t(s.number))
        failed(s, format("expected mouse function result %d, got %d", int32_t(s.number), int32_t(*host.mouse_return)));
}

void expect_events(const scenario_step &s) {
    std::vector<key_event> got = std::move(host.events);
    host.events.clear();
    size_t i = 0;
    while (i < s.events.size() && i < got.size() && same_event(s.events[i], got[i])) ++i;
    if (i < s.events.size() || i < got.size())
        failed(s, format("expected events %s, got %s (they differ from number %u on)",
                         events_text(s.events, true).c_str(), events_text(got, true).c_str(), unsigned(i + 1)));
}

void expect_calls(const scenario_step &s) {
    std::vector<host_call> got = std::move(host.calls);
    host.calls.clear();
    std::vector<size_t> order(s.tokens.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    compare_lists(
        s, "calls", order, got,
        [&](size_t i, const host_call &c) {
            return call_matches(gauge_of(s, s.tokens[i]), recorded(s, s.tokens[i]), c);
        },
        [&](size_t i) { return s.written[i]; }, [](const host_call &c) { return c.str(); });
}

void expect_entered(const scenario_step &s) {
    std::vector<std::string> got = std::move(host.entered);
    host.entered.clear();
    std::vector<std::string> want;
    for (const std::string &t : s.tokens) want.push_back(recorded(s, t));
    auto text = [](const std::string &t) { return t; };
    compare_lists(s, "entered", want, got, std::equal_to<std::string>(), text, text);
}

// The colour of the step's pixel (X, Y) in the picture shown, as RRGGBB.
uint32_t shown_pixel(const scenario_step &s) {
    const picture &f = shown_picture();
    if (s.x >= f.width || s.y >= f.height)
        bad(s, format("pixel (%lld, %lld) is outside the %dx%d picture", (long long)s.x, (long long)s.y, f.width,
                      f.height));
    const uint8_t *p = f.at(int32_t(s.x), int32_t(s.y));
    return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
}

void expect_pixel(const scenario_step &s) {
    if (const uint32_t got = shown_pixel(s); got != uint32_t(s.number))
        failed(s, format("expected pixel (%lld, %lld) to be %06X, got %06X", (long long)s.x, (long long)s.y,
                         unsigned(s.number), got));
}

void print_pixel(const scenario_step &s) {
    print_line(format("expect pixel %lld %lld %06X", (long long)s.x, (long long)s.y, shown_pixel(s)));
}

void write_shown_picture(const scenario_step &s) { write_picture(s, shown_picture(), int(s.zoom)); }
void snap_shown_picture(const scenario_step &s) { keep_snap(s, shown_picture()); }

void write_sheet(const scenario_step &s) {
    if (snaps.empty()) bad(s, "sheet: no frame was captured with 'snap' since the last sheet");
    picture sheet;
    if (std::string why = contact_sheet(snaps, int(s.columns), sheet); !why.empty()) bad(s, "sheet: " + why);
    write_picture(s, sheet, int(s.zoom));
    snaps.clear();
}

void print_all(const scenario_step &s) {
    for (const auto &g : host.gauges) {
        scenario_step each = s;
        each.gauge = g->name;
        for (size_t i = 0, n = tree(*g).size(); i < n; ++i) print_element(each, int64_t(i));
    }
    for (step_op op : { step_op::print_events, step_op::print_calls, step_op::print_entered, step_op::print_return })
        print_pending(op);
}

void print_step_element(const scenario_step &s) { print_element(s, s.element); }
void print_step_records(const scenario_step &s) { print_pending(s.op); }

// What each step checks of the gauges before the first step runs (none for most), and what it
// does, in the order of the steps' table.
struct step_action {
    step_op op;
    void (*check)(const scenario_step &) = nullptr;
    void (*act)(const scenario_step &);
};

constexpr step_action actions[] = {
    { .op = step_op::set, .act = set_variable },
    { .op = step_op::poke, .check = check_poke, .act = poke },
    { .op = step_op::update, .act = update_gauges },
    { .op = step_op::click, .act = click_button },
    { .op = step_op::press, .act = press_button },
    { .op = step_op::repeat, .act = repeat_button },
    { .op = step_op::release, .act = release_button },
    { .op = step_op::hold, .act = hold_button },
    { .op = step_op::generate, .act = generate_gauges },
    { .op = step_op::draw, .act = draw_gauges },
    { .op = step_op::kill, .act = kill_gauges },
    { .op = step_op::install, .act = install_gauges },
    { .op = step_op::init, .act = init_modules },
    { .op = step_op::deinit, .act = deinit_modules },
    { .op = step_op::pass, .check = check_pass, .act = pass_variable },
    { .op = step_op::expect_image, .check = check_icon, .act = expect_image },
    { .op = step_op::expect_value, .check = check_var_element, .act = expect_value },
    { .op = step_op::expect_var, .check = check_var_element, .act = expect_var },
    { .op = step_op::expect_hidden, .check = check_element, .act = expect_hidden },
    { .op = step_op::expect_flags, .check = check_element, .act = expect_flags },
    { .op = step_op::expect_return, .act = expect_return },
    { .op = step_op::expect_events, .act = expect_events },
    { .op = step_op::expect_calls, .check = check_call_elements, .act = expect_calls },
    { .op = step_op::expect_entered, .check = check_entry_elements, .act = expect_entered },
    { .op = step_op::expect_pixel, .act = expect_pixel },
    { .op = step_op::png, .act = write_shown_picture },
    { .op = step_op::snap, .act = snap_shown_picture },
    { .op = step_op::sheet, .act = write_sheet },
    { .op = step_op::print_all, .act = print_all },
    { .op = step_op::print_element, .check = check_element, .act = print_step_element },
    { .op = step_op::print_events, .act = print_step_records },
    { .op = step_op::print_calls, .act = print_step_records },
    { .op = step_op::print_entered, .act = print_step_records },
    { .op = step_op::print_return, .act = print_step_records },
    { .op = step_op::print_pixel, .act = print_pixel },
    { .op = step_op::window, .act = choose_window },
    { .op = step_op::fly, .check = check_export_columns, .act = fly_timeline },
    { .op = step_op::frames, .act = capture_frames },
    { .op = step_op::rule_always, .check = check_rule_elements, .act = add_rule },
    { .op = step_op::rule_within, .check = check_rule_elements, .act = add_rule },
    { .op = step_op::rule_at_most, .check = check_rule_elements, .act = add_rule },
};

// A row for every step, each at its op's place and with an action: a step added to the language
// without one does not build.
constexpr bool every_step_acts() {
    if (std::size(actions) != size_t(step_op::count)) return false;
    for (size_t i = 0; i < std::size(actions); ++i)
        if (actions[i].op != step_op(i) || !actions[i].act) return false;
    return true;
}
static_assert(every_step_acts(), "actions: a step with no row, a row out of its step's place, or one with no action");

void check_indices(const scenario_step &s) {
    if (const auto check = actions[size_t(s.op)].check) check(s);
}

void run(const scenario_step &s) {
    check_indices(s);
    actions[size_t(s.op)].act(s);
}

}  // namespace

namespace {
std::vector<scenario_step> scenario;  // read whole before anything is loaded
}  // namespace

void read_scenario_file(const std::string &path, const std::string &pictures, bool force) {
    // --out is where every picture goes: checked before the module is loaded or a step runs.
    if (!pictures.empty()) {
        if (path_type k = path_kind(pictures); k != path_type::folder)
            fail(exit_error, "--out " + printable(pictures, 200) + ": " +
                                 (k == path_type::none ? "there is no such folder" : "it is a file, not a folder"));
    }
    file = path;
    size_t slash = path.find_last_of("/\\");
    out_dir = !pictures.empty() ? pictures : slash == std::string::npos ? "" : path.substr(0, slash);
    out_given = !pictures.empty(), force_pictures = force;
    std::string text;
    if (std::string why = read_whole_file(path, 64u << 20, text); !why.empty())
        fail(exit_error, "cannot read the scenario file " + printable(path, 200) + ": " + why);
    try {
        scenario = read_scenario(text);
    } catch (const scenario_error &e) {
        fail_at(exit_error, format("%s:%d: %s", file.c_str(), e.line, e.what()));
    }
    // Timelines too are read whole, and where pictures go is checked, before anything is loaded.
    for (const scenario_step &s : scenario) {
        if (s.op == step_op::fly) timeline_of(s);
        if (s.op == step_op::png || s.op == step_op::sheet || s.op == step_op::frames) check_picture_name(s);
        if (s.op == step_op::png || s.op == step_op::sheet) check_replaced(s, picture_path(s.file));
    }
}

namespace {
// A picture named outside a scenario, as a png step at `line` of `name` would name it.
scenario_step picture_step(const std::string &picture_name, int line) {
    scenario_step s;
    s.op = step_op::png;
    s.line = line;
    s.file = picture_name;
    s.text = "png " + picture_name;
    return s;
}
}  // namespace

void set_picture_folder(const std::string &name, const std::string &folder, bool force) {
    file = name, out_dir = folder, out_given = true, force_pictures = force;
}

void check_picture_file(const std::string &picture_name, int line) {
    const scenario_step s = picture_step(picture_name, line);
    check_picture_name(s);
    check_replaced(s, picture_path(picture_name));
}

std::string write_picture_file(const std::string &picture_name, int line, const picture &p) {
    write_picture(picture_step(picture_name, line), p, 1);
    return picture_path(picture_name);
}

step_order scenario_end_order() {
    step_order order;
    for (const scenario_step &s : scenario) order.check(s);  // checked once already: it holds
    return order;
}

int run_scenario(const std::string &module, bool quiet) {
    return run_scenario_on([&] { start_module(module); }, quiet);
}

int run_scenario_on(const std::function<void()> &start, bool quiet) {
    host.quiet = quiet;
    start();
    for (const scenario_step &s : scenario) check_indices(s);
    // Which records each step leaves for a later one to examine.
    std::vector<examined_records> later(scenario.size());
    for (size_t i = scenario.size(); i-- > 0;) {
        examined_records e = i + 1 < scenario.size() ? later[i + 1] : examined_records{};
        const step_op op = i + 1 < scenario.size() ? scenario[i + 1].op : step_op::set;
        const examined_records x = examines(op);
        e.calls |= x.calls, e.entered |= x.entered, e.events |= x.events;
        later[i] = e;
    }
    for (size_t i = 0; i < scenario.size(); ++i) {
        const scenario_step &s = scenario[i];
        if (!quiet || printed_when_quiet(s.op)) std::printf("> %s\n", s.text.c_str());
        fail_context.step = format("%s:%d", file.c_str(), s.line);
        examined = later[i];
        run(s);
        drop_unexamined();
    }
    fail_context.step.clear();
    std::printf("scenario %s: %u steps, every expectation held\n", file.c_str(), unsigned(scenario.size()));
    std::fflush(stdout);
    say_outcome(run_outcome::held);
    return 0;
}

void run_step_line(const std::string &name, int line, const std::string &text) {
    static step_order order;  // over every line of the run
    file = name;
    scenario_step s;
    try {
        if (!read_step_line(line, text, order, s)) return;
    } catch (const scenario_error &e) {
        fail_at(exit_error, format("%s:%d: %s", file.c_str(), e.line, e.what()));
    }
    check_indices(s);
    fail_context.step = format("%s:%d", name.c_str(), line);
    run(s);
    fail_context.step.clear();
}
