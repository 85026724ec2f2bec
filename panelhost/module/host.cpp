/*
 * Hosts a loaded gauge module. It reads and checks the module's exported Linkage, ImportTable,
 * gauge header and element list, points its PANELS import at a table of host services, and runs
 * its init and gauge routines. Every call into module code goes through into_module, which sets
 * `calling` so that a service the module calls back knows which gauge it serves. Each service logs
 * itself through the service guard, which also checks that handed-over records lie in the image.
 * Mouse positions are mapped onto the shown gauges and matched against registered mouse rectangle
 * lists, which either run a mouse function or queue a key event.
 */
#include "module/host.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "module/call.h"
#include "base/common.h"
#include "module/faults.h"
#include "base/limits.h"
#include "lang/panels.h"
#include "module/loader.h"
#include "module/plot.h"
#include "module/records.h"
#include "picture/render.h"

// The one state shared by every gauge and service: loaded gauges, output indent and quiet flag,
// the recorded calls, entries and events, variables and the mouse press.
host_state host;
uint64_t pictures_made = 0;
// Indexed by gauge_routine in run_routine and by routine number in read_records, so its order must
// match those numbers.
const char *const routine_names[routine_count] = { "query",    "install", "initialize", "update",
                                                   "generate", "draw",    "kill" };

// "%*s" with an empty string pads by host.indent spaces, so an indent of 4 prints four spaces
// before the line. Nothing is printed when quiet.
void say(const std::string &line) {
    if (!host.quiet) std::printf("%*s%s\n", host.indent, "", line.c_str());
}

// Joins the symbolic texts, not the raw values: a name "update" with texts {"root","0"} gives
// "update(root,0)".
std::string host_call::str() const {
    std::string s = name + "(";
    for (size_t i = 0; i < text.size(); ++i) s += (i ? "," : "") + text[i];
    return s + ")";
}

namespace {
// Prefers the element's index in the gauge's tree. An element outside that tree is named by its
// image offset.
std::string element_label(const placed_gauge &g, uint32_t e) {
    int i = index_of(g, e);
    return i < 0 ? g.img.off(e) : std::to_string(i);
}

// ---- symbolic arguments ----

// A service argument by what it is: the records a gauge hands over, checked to lie in its image,
// and plain values. AnyMouseList is a mouse list written `mouse` whichever list it is.
enum class arg_kind { root, header, mouse_list, any_mouse_list, size, var, handle, id, value };

// what names the record in the refusal message; size is the number of bytes that must lie inside
// the image.
struct record_shape {
    const char *what;
    uint32_t size;
};
// Kinds with no record (handle, id, value) return a null what, which tells the service guard to
// skip the image check.
record_shape record_of(arg_kind kind) {
    switch (kind) {
        case arg_kind::root: return { "root element", rec::header_size };
        case arg_kind::header: return { "gauge header", 88 };
        case arg_kind::mouse_list:
        case arg_kind::any_mouse_list: return { "mouse rectangle list", rec::rect_size };
        case arg_kind::size: return { "size", 8 };
        case arg_kind::var: return { "MODULE_VAR", rec::var_size };
        default: return { nullptr, 0 };
    }
}

// The size handed to mouse_list_install may be the one in the host's own record of the background.
bool host_size(const placed_gauge &g, uint32_t v) {
    // The host's own image records live outside the module image, so a size pointing at one of
    // their width fields must be let through the image check.
    for (auto &[e, r] : g.records)
        if (v == uint32_t(uintptr_t(&r->width))) return true;
    return false;
}

// Handle, id and value kinds are named by kind alone. Every other value is matched against known
// addresses in order: zero, root, header, last mouse list, the root's host size, then each
// element's variable. For example, t[2] + rec::var prints "var:2". Anything else is shown as an
// image offset or plain hex.
std::string symbol(const placed_gauge &g, arg_kind kind, uint32_t v) {
    switch (kind) {
        case arg_kind::handle: return v == g.handle ? "module" : hex(v);
        case arg_kind::id: return hex(v);
        case arg_kind::value: return std::to_string(int32_t(v));
        case arg_kind::any_mouse_list: return "mouse";
        default: break;
    }
    if (v == 0) return "0";
    if (v == g.root) return "root";
    if (v == g.header) return "header";
    if (g.last_mouse_list && v == g.last_mouse_list) return "mouse";
    auto r = g.records.find(g.root);
    if (r != g.records.end() && v == uint32_t(uintptr_t(&r->second->width))) return "size";
    std::vector<uint32_t> t = tree(g);
    for (size_t i = 0; i < t.size(); ++i)
        if (kind_of(g, t[i]) != rec::static_image && v == t[i] + rec::var) return format("var:%u", unsigned(i));
    return g.img.holds(v, 1) ? g.img.off(v) : hex(v);
}

// On a panel of several gauges, calls and entries name their gauge: "altiscope:update".
std::string panel_prefix(const placed_gauge &g) { return host.gauges.size() > 1 ? g.name + ":" : ""; }

// The gauge whose module code runs: set for the length of each call into its module, so that the
// services it calls back know whose call it is. Only module_call sets it.
placed_gauge *calling = nullptr;

// Scope guard around a call into module code. It keeps the previous caller, so a nested call
// restores the outer gauge when it returns. For example, element_list_update runs callbacks inside
// a service the update routine called.
class module_call {
public:
    explicit module_call(placed_gauge &g) : saved_(calling) { calling = &g; }
    ~module_call() { calling = saved_; }
    module_call(const module_call &) = delete;
    module_call &operator=(const module_call &) = delete;

private:
    placed_gauge *saved_;
};

// The gauge whose call a service serves.
placed_gauge &caller() {
    // A service reached while no module call is active has no gauge to serve, so it is refused.
    if (!calling) fail(exit_error, "a host service was called while no gauge's code runs");
    return *calling;
}

// Records a service call and prints it; the returned guard indents what happens inside it.
struct service {
    // The indent in force before this service, put back by the destructor.
    int saved;
    // The symbolic texts are built only when they will be printed or recorded. After that, every
    // record-kind argument is checked against the image, whatever the output settings.
    service(panels::service_id id, std::initializer_list<std::pair<arg_kind, uint32_t>> args,
            const std::string &note = "") {
        const char *const name = panels::services[id].name;
        const placed_gauge &g = caller();
        if (host.recording || !host.quiet) {
            host_call c{ panel_prefix(g) + name, {}, {} };
            for (auto [kind, v] : args) c.raw.push_back(v), c.text.push_back(symbol(g, kind, v));
            if (!host.quiet) say(c.str() + note);
            if (host.recording) host.calls.push_back(std::move(c));
        }
        // A record the gauge hands over lies in its image: the host would read and write it.
        for (auto [kind, v] : args)
            if (record_shape r = record_of(kind);
                r.what && !(kind == arg_kind::size && host_size(g, v)) && !g.img.holds(v, r.size))
                fail(exit_error,
                     format("%s: the %s it was handed, 0x%08X (%u bytes), is not inside the module image %s", name,
                            r.what, v, r.size, g.img.range().c_str()));
        // The indent is raised only after the arguments pass, so whatever the service prints or
        // calls appears two columns deeper.
        saved = host.indent;
        host.indent += 2;
    }
    ~service() { host.indent = saved; }
};

// ---- calls into the module ----

template <class F>
auto into_module(placed_gauge &g, const std::string &entry, F &&call) {
    // Sets `calling` for exactly the length of call().
    const module_call in(g);
    if (host.recording) host.entered.push_back(panel_prefix(g) + entry);
    // The entry count grows even when not recording; element_list_plot stores it as plotted_at.
    ++host.entries;
    int saved = host.indent;
    host.indent += 2;
    auto result = call();
    host.indent = saved;
    return result;
}

// Names the routine or callback now running, if any, for the trap message.
std::string context() {
    const std::string *who = running_now();
    return who ? " (in " + *who + ")" : "";
}

// ---- bitmaps ----

void load_bitmap(const placed_gauge &g, uint32_t e, size_t index, uint32_t handle, uint32_t id,
                 std::vector<decoded_bitmap> &into) {
    // Every refusal names the element by index, kind and image offset, then the resource id.
    auto refuse = [&](const std::string &why) {
        fail(exit_error, format("element %u (%s at %s): bitmap resource %s %s", unsigned(index),
                                kind_name(kind_of(g, e)), g.img.off(e).c_str(), hex(id).c_str(), why.c_str()));
    };
    bitmap_resource r = read_bitmap_resource(handle, id);
    // Every outcome except decoded refuses the bitmap.
    switch (r.outcome) {
        case bitmap_resource::not_a_number: return refuse("is not a resource number");
        case bitmap_resource::missing: return refuse(format("is missing from module handle %s", hex(handle).c_str()));
        case bitmap_resource::cannot_load: return refuse("cannot be loaded");
        case bitmap_resource::too_large: return refuse("is " + r.why);
        case bitmap_resource::malformed: return refuse("is malformed: " + r.why);
        case bitmap_resource::decoded: break;
    }
    into.push_back(std::move(r.bitmap));
}

// ---- services: every one __stdcall, taking and returning 32-bit values ----

#define SERVICE extern "C" uint32_t __attribute__((stdcall))

// Does nothing beyond walking the tree, so a tree the host cannot walk fails at the call that
// handed it over.
SERVICE element_list_query(uint32_t root) {
    service s(panels::element_list_query, { { arg_kind::root, root } });
    const walked tree(caller(), root);  // a tree the host could not walk is refused here too, not at the next update
    return 0;
}

// For each element of the walked tree, loads its bitmaps from the module's resources and keeps
// them in g.bitmaps. A static image also gets a host record, whose address goes into the element's
// first_image field.
SERVICE element_list_install(uint32_t root, uint32_t handle) {
    service s(panels::element_list_install, { { arg_kind::root, root }, { arg_kind::handle, handle } });
    placed_gauge &g = caller();
    std::vector<uint32_t> elements = walk(g, root);
    for (size_t i = 0; i < elements.size(); ++i) {
        uint32_t e = elements[i], kind = kind_of(g, e), res = g.img.u32(e + rec::resource);
        // An icon loads icon_count images at ids three apart: resource 0x100 with count 3 loads
        // 0x100, 0x103 and 0x106. Every other kind loads one.
        uint32_t count = kind == rec::icon ? g.img.u32(e + rec::icon_count) : 1;
        std::vector<decoded_bitmap> images;
        std::string ids;
        int index = index_of(g, e);
        for (uint32_t k = 0; k < count; ++k) {
            // The label uses the gauge-tree index when the element has one, else its position in
            // this walk.
            load_bitmap(g, e, index < 0 ? i : index, handle, res + 3 * k, images);
            ids += " " + hex(res + 3 * k);
        }
        std::string size = images.empty() ? "no images" : format("%dx%d", images[0].width, images[0].height);
        if (kind == rec::static_image) {
            auto &r = g.records[e];
            // An existing record is reused, so the address already written into first_image stays
            // valid after a second install.
            if (!r) r = std::make_unique<host_image_record>();
            *r = { 0x4D424850 /* "PHBM" */, images[0].width, images[0].height, e };
            g.img.put_u32(e + rec::first_image, uint32_t(uintptr_t(r.get())));
        }
        // Replaces the bitmaps from any earlier install of the same element.
        g.bitmaps[e] = std::move(images);
        g.plot.version = 0;  // the bitmaps its last frame was drawn from are gone
        say(format("element %s: bitmap%s%s, %s", element_label(g, e).c_str(), count == 1 ? "" : "s", ids.c_str(),
                   size.c_str()));
    }
    return 0;
}

SERVICE element_list_initialize(uint32_t root) {
    service s(panels::element_list_initialize, { { arg_kind::root, root } });
    const walked tree(caller(), root);  // a tree the host could not walk is refused here too, not at the next update
    return 0;
}

// For each element that is not a static image, copies the host's value into its variable when the
// variable names a nonzero id. It then calls the element's callback, if any, and keeps the double
// result and the called flag for shown_image and shown_value.
SERVICE element_list_update(uint32_t root) {
    service s(panels::element_list_update, { { arg_kind::root, root } });
    placed_gauge &g = caller();
    const image &img = g.img;
    const walked tree(g, root);
    for (size_t i = 0; i < tree.elements().size(); ++i) {
        const uint32_t e = tree.elements()[i];
        if (kind_of(g, e) == rec::static_image) continue;
        uint32_t var = e + rec::var;
        if (uint32_t id = img.u32(var + rec::var_id)) img.put_u64(var + rec::var_value, host.vars[id]);
        uint32_t cb = img.u32(e + rec::callback);
        if (!cb) continue;
        element_state &st = g.elements[e];
        // The callback's argument follows the element's pass mode: its own variable's address, 0,
        // or the variable of the element named by pass_other.
        uint32_t arg = st.pass == pass_mode::own ? var : st.pass == pass_mode::null ? 0 : st.pass_other + rec::var;
        // Its place in the gauge's tree: this walk's, when this walk is of that tree.
        const int at = root == g.root ? int(i) : index_of(g, e);
        // The entry name and description are rebuilt only when the element's tree position
        // changes, not on every update.
        if (st.named_at != at) {
            st.entry = "callback:" + element_label(g, e);
            st.who = "the callback of " + name_of(g, e);
            st.named_at = at;
        }
        st.result = into_module(g, st.entry, [&] { return call_module_double(st.who, cb, { arg }); });
        st.called = true;
        if (!host.quiet) say(format("-> %s returned %s", st.entry.c_str(), show(st.result).c_str()));
    }
    return 0;
}

// Only walks the tree; the value is logged but not used.
SERVICE element_list_generate(uint32_t root, uint32_t value) {
    service s(panels::element_list_generate, { { arg_kind::root, root }, { arg_kind::value, value } });
    const walked tree(caller(), root);  // a tree the host could not walk is refused here too, not at the next update
    return 0;
}

// plotted_at holds the entry count at the time of plotting, so it can be compared with later
// entries.
SERVICE element_list_plot(uint32_t root) {
    service s(panels::element_list_plot, { { arg_kind::root, root } });
    placed_gauge &g = caller();
    plot_elements(g, root);
    g.plotted = true;
    g.plotted_at = host.entries;
    return 0;
}

// Drops the bitmaps and clears each static image's first_image pointer. The host records stay in
// g.records, and a later install reuses them.
SERVICE element_list_kill(uint32_t root) {
    service s(panels::element_list_kill, { { arg_kind::root, root } });
    placed_gauge &g = caller();
    g.plot.version = 0;
    for (uint32_t e : walk(g, root)) {
        g.bitmaps.erase(e);
        if (kind_of(g, e) == rec::static_image) g.img.put_u32(e + rec::first_image, 0);
    }
    return 0;
}

}  // namespace

// The entries of a mouse rectangle list, checked: a parent first, kinds 0 to 3, parents and
// ends of parents balanced, the last end of parent right before the end of the list.
std::vector<uint32_t> mouse_entries(const placed_gauge &g, uint32_t list) {
    const image &img = g.img;
    std::vector<uint32_t> out;
    int depth = 0;
    for (uint32_t i = 0;; ++i) {
        // Caps the scan, so a list with no end is refused instead of read past.
        if (i == 256) fail(exit_error, "mouse rectangle list at " + hex(list) + " has no end within 256 entries");
        uint32_t m = list + i * rec::rect_size;
        std::string what = format("mouse rectangle %u", i);
        img.need(m, rec::rect_size, what);
        uint32_t kind = img.u32(m + rec::rect_kind);
        auto bad = [&](const char *why) {
            fail(exit_error, format("%s (at %s, kind %u) %s", what.c_str(), img.off(m).c_str(), kind, why));
        };
        if (kind > 3) bad("has a kind other than 0 (end of list), 1 (parent), 2 (child), 3 (end of parent)");
        // Because entry 0 must be a parent, an end of list is never at i == 0, so the entry before
        // it, read below, is inside the list.
        if (i == 0 && kind != rec::parent) bad("should be a parent: a list starts with its parent");
        if (kind == rec::end_of_list) {
            if (depth != 0) bad("ends the list inside a parent");
            if (img.u32(m - rec::rect_size + rec::rect_kind) != rec::end_of_parent)
                bad("should follow an end of parent");
            return out;
        }
        depth += kind == rec::parent ? 1 : kind == rec::end_of_parent ? -1 : 0;
        if (depth < 0) bad("ends a parent that was not begun");
        if (kind == rec::child)
            if (uint32_t fn = img.u32(m + rec::rect_function)) img.need_code(fn, "the mouse function of " + what);
        out.push_back(m);
    }
}

namespace {

// Checks the list and reads eight bytes at size as two 32-bit values, printed as width x height.
// It remembers the list so symbol can name it "mouse", then prints each entry. It does not add the
// list to mouse_lists, so hit testing ignores it until it is registered.
SERVICE mouse_list_install(uint32_t list, uint32_t header, uint32_t size) {
    service s(panels::mouse_list_install,
              { { arg_kind::any_mouse_list, list }, { arg_kind::header, header }, { arg_kind::size, size } });
    placed_gauge &g = caller();
    std::vector<uint32_t> entries = mouse_entries(g, list);
    std::memcpy(g.mouse_size, reinterpret_cast<const void *>(uintptr_t(size)), 8);
    g.last_mouse_list = list;
    say(format("mouse list at %s, size %dx%d:", g.img.off(list).c_str(), g.mouse_size[0], g.mouse_size[1]));
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t m = entries[i];
        const image &img = g.img;
        static const char *kinds[] = { "end of list", "parent", "child", "end of parent" };
        // mouse_entries has already limited each kind to 0 to 3, so the kinds[] index is in range.
        std::string line = format("rectangle %u: %s", unsigned(i), kinds[img.u32(m)]);
        if (img.u32(m) == rec::child) {
            const mouse_box b = read_mouse_box(img, m);
            line += format(" (%d, %d, %dx%d) flags %s", b.x, b.y, b.width, b.height,
                           hex(img.u32(m + rec::rect_flags)).c_str());
            // A mouse function takes precedence over an event, as in activate.
            if (uint32_t fn = img.u32(m + rec::rect_function))
                line += ", mouse function " + img.off(fn);
            else if (uint32_t ev = img.u32(m + rec::rect_event))
                line += ", event " + hex(ev);
        }
        say("  " + line);
    }
    return 0;
}

// The list is checked on each registration but added only once; registering it again changes
// nothing.
SERVICE mouse_list_register(uint32_t list, uint32_t header) {
    service s(panels::mouse_list_register, { { arg_kind::mouse_list, list }, { arg_kind::header, header } });
    placed_gauge &g = caller();
    mouse_entries(g, list);
    if (std::find(g.mouse_lists.begin(), g.mouse_lists.end(), list) == g.mouse_lists.end())
        g.mouse_lists.push_back(list);
    return 0;
}

// Removes every occurrence of the list. The list is not walked, so an unregistered or malformed
// list passes.
SERVICE mouse_list_unregister(uint32_t list, uint32_t header) {
    service s(panels::mouse_list_unregister, { { arg_kind::mouse_list, list }, { arg_kind::header, header } });
    std::erase(caller().mouse_lists, list);
    return 0;
}

SERVICE trigger_key_event(uint32_t id, uint32_t value) {
    service s(panels::trigger_key_event, { { arg_kind::id, id }, { arg_kind::value, value } });
    // The false marks an event the module sent; activate queues mouse-rectangle events with true.
    host.events.push_back({ id, int32_t(value), false });
    return 0;
}

// The id and value are read before the guard so its note can show them. The guard then refuses a
// variable outside the image before the value is written back.
SERVICE lookup_var(uint32_t var) {
    placed_gauge &g = caller();
    const bool inside = g.img.holds(var, rec::var_size);
    const uint32_t id = inside ? g.img.u32(var + rec::var_id) : 0;
    const uint64_t v = host.vars[id];
    service s(panels::lookup_var, { { arg_kind::var, var } },
              inside ? format("  # variable %s = %s", hex(id).c_str(), show_bits(v).c_str()) : "");
    g.img.put_u64(var + rec::var_value, v);
    return 0;
}

// Every slot the host does not provide stops the run, naming the slot.
template <uint32_t slot_index>
uint32_t __attribute__((stdcall)) trap() {
    fail(exit_error, format("module called host slot 0x%02X, which this host does not provide%s",
                            slot_index * panels::slot_size, context().c_str()));
}

// One trap address per slot index, in index order.
template <size_t... I>
std::array<uint32_t, sizeof...(I)> traps(std::index_sequence<I...>) {
    return { uint32_t(uintptr_t(&trap<I>))... };
}

// A service's stand-in, for timing a gauge's own work (bench): it only removes its arguments, as
// the real one does.
template <class... A>
uint32_t __attribute__((stdcall)) nothing(A...) {
    return 0;
}

// A service's implementation and its stand-in, keyed by its row of panels::services; the compiler
// holds the implementation to the row's argument count.
struct binding {
    panels::service_id id;
    uint32_t serve, stand_in;
};
template <panels::service_id id, class... A>
binding bind(uint32_t __attribute__((stdcall)) (*serve)(A...)) {
    static_assert(sizeof...(A) == panels::services[id].args, "the service takes other arguments than its row says");
    return { id, uint32_t(uintptr_t(serve)), uint32_t(uintptr_t(&nothing<A...>)) };
}
const binding bindings[] = {
    bind<panels::element_list_query>(&element_list_query),
    bind<panels::element_list_install>(&element_list_install),
    bind<panels::element_list_initialize>(&element_list_initialize),
    bind<panels::element_list_update>(&element_list_update),
    bind<panels::element_list_generate>(&element_list_generate),
    bind<panels::element_list_plot>(&element_list_plot),
    bind<panels::element_list_kill>(&element_list_kill),
    bind<panels::mouse_list_install>(&mouse_list_install),
    bind<panels::mouse_list_register>(&mouse_list_register),
    bind<panels::mouse_list_unregister>(&mouse_list_unregister),
    bind<panels::trigger_key_event>(&trigger_key_event),
    bind<panels::lookup_var>(&lookup_var),
};
// Fails the build unless there is exactly one binding per listed service.
static_assert(sizeof bindings / sizeof *bindings == panels::service_count, "a service of panels::services is unbound");

// PANELS: the module reads it through ImportTable. Every slot the host does not provide traps.
struct panels_table {
    uint32_t slot[panels::slot_count];
    explicit panels_table(bool do_nothing) {
        const auto t = traps(std::make_index_sequence<panels::slot_count>());
        std::copy(t.begin(), t.end(), slot);
        for (const binding &b : bindings)
            slot[panels::services[b.id].offset / panels::slot_size] = do_nothing ? b.stand_in : b.serve;
    }
};
// Both tables are built once, at static initialisation. bind_panels points a module at one of
// them.
const panels_table serving_panels(false), empty_panels(true);

}  // namespace

// ---- startup ----

void bind_panels(placed_gauge &g, bool do_nothing) {
    const image &img = g.img;
    for (uint32_t i = 0;; ++i) {
        uint32_t entry = g.import_table + 8 * i;
        if (i == 64) fail(exit_error, "ImportTable has no end within 64 entries");
        img.need(entry, 8, format("ImportTable entry %u", i));
        uint32_t id = img.u32(entry);
        if (id == 0) fail(exit_error, "ImportTable has no entry 0x0F for PANELS");
        if (id == 0x0F)
            return img.put_u32(entry + 4, uint32_t(uintptr_t((do_nothing ? empty_panels : serving_panels).slot)));
    }
}

placed_gauge &start_module(const std::string &path) {
    placed_gauge &g = load_module(path);
    start_gauge(g);
    return g;
}

// Either the gauges of the current window or every loaded gauge in load order. target_at treats
// later ones as lying on top.
std::vector<placed_gauge *> shown_gauges() {
    if (!host.windows.empty()) return host.windows[host.window].gauges;
    std::vector<placed_gauge *> all;
    for (const auto &g : host.gauges) all.push_back(g.get());
    return all;
}

namespace {
// The records a loaded module exports, read and checked: Linkage, ImportTable, the gauge header,
// its routines and its element list.
void read_records(placed_gauge &g, HMODULE m) {
    image &img = g.img;
    auto exported = [&](const char *name, uint32_t size) {
        uint32_t a = uint32_t(uintptr_t(GetProcAddress(m, name)));
        if (!a)
            fail(exit_error, format("the module does not export %s, so it is no gauge module (a gauge module exports "
                                    "Linkage and ImportTable)",
                                    name));
        img.need(a, size, std::string("the exported ") + name);
        return a;
    };
    g.linkage = exported("Linkage", linkage_size);
    g.import_table = exported("ImportTable", 8);

    linkage_record linkage;
    read_linkage(image_words(img), g.linkage, linkage);
    // Any Linkage id other than 0x13 is refused before the rest of Linkage is used.
    if (linkage.id != 0x13) fail(exit_error, format("Linkage id is %s, not 0x13", hex(linkage.id).c_str()));
    g.module_init = linkage.module_init;
    g.module_deinit = linkage.module_deinit;
    img.need_code(g.module_init, "Linkage's module init routine (byte 4)");
    img.need_code(g.module_deinit, "Linkage's module deinit routine (byte 8)");
    g.header = linkage.header;
    img.need(g.header, gauge_header_size, "the gauge header (Linkage byte 24)");
    gauge_header_record header;
    read_gauge_header(image_words(img), g.header, header);
    g.gauge_name = img.cstr(header.name, "the gauge name (header byte 4)");
    for (int r = 0; r < routine_count; ++r) {
        g.routines[r] = header.routines[r];
        img.need_code(g.routines[r],
                      format("the gauge's %s routine (header byte %u)", routine_names[r], routine_field(r)));
    }
    img.need(header.element_list, 4, "the element list (header byte 8)");
    // The header holds the address of a word that holds the root element.
    g.root = img.u32(header.element_list);
}

// The transcript's lines for a loaded module: where it lies, its header, and every element.
void say_module(const placed_gauge &g, const std::vector<uint32_t> &elements) {
    const image &img = g.img;
    gauge_header_record header;
    read_gauge_header(image_words(img), g.header, header);
    if (!host.quiet)
        std::printf("module %s at 0x%08X (%s bytes): gauge \"%s\", version %u, width %u mm, %u elements\n",
                    g.path.c_str(), img.base, hex(img.size).c_str(), g.gauge_name.c_str(), header.version,
                    header.default_width, unsigned(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        uint32_t e = elements[i], kind = kind_of(g, e);
        std::string line = format("element %u: %s, bitmap %s at (%d, %d), flags %s", unsigned(i), kind_name(kind),
                                  hex(img.u32(e + rec::resource)).c_str(), img.i32(e + rec::pos_x),
                                  img.i32(e + rec::pos_y), hex(img.u32(e + rec::flags)).c_str());
        if (kind == rec::icon) line += format(", %u images", img.u32(e + rec::icon_count));
        if (kind != rec::static_image) {
            line += ", variable " + hex(img.u32(e + rec::var));
            uint32_t cb = img.u32(e + rec::callback);
            line += cb ? ", callback " + img.off(cb) : ", no callback";
        }
        say(line);
    }
}
}  // namespace

// The gauge name is the file name without its extension: "dir\alti.gau" gives "alti", and "dir/.x"
// keeps ".x" because a dot right after the slash is not taken as an extension.
placed_gauge &load_module(const std::string &path, const std::vector<uint8_t> *file) {
    HMODULE m = load_module_file(path, "module", file);
    // Each gauge is held by unique_ptr, so its address stays fixed as more are loaded; `calling`
    // and host.press keep raw pointers to it.
    placed_gauge &g = *host.gauges.emplace_back(std::make_unique<placed_gauge>());
    const size_t slash = path.find_last_of("/\\"), dot = path.find_last_of('.');
    g.name = path.substr(slash + 1, dot != std::string::npos && dot > slash + 1 ? dot - slash - 1 : std::string::npos);
    fail_context.module = path;
    g.path = path;
    g.handle = uint32_t(uintptr_t(m));
    g.img.attach(g.handle);
    read_records(g, m);
    const std::vector<uint32_t> elements = tree(g);
    // The PANELS import must be bound before start_gauge runs module code that calls services.
    bind_panels(g, false);
    say_module(g, elements);
    return g;
}

// Runs module init, then query, install (handed the module handle) and initialize, in that order.
void start_gauge(placed_gauge &g) {
    if (!host.quiet) std::printf("> startup\n");
    run_module_init(g);
    run_routine(g, query);
    run_routine(g, install, g.handle);
    run_routine(g, initialize);
    // What the scenario examines starts after startup.
    host.calls.clear();
    host.entered.clear();
    host.events.clear();
}

void run_module_init(placed_gauge &g) {
    into_module(g, "init", [&] { return call_module("the module init routine", g.module_init, {}); });
    say("-> init returned");
}

void run_module_deinit(placed_gauge &g) {
    into_module(g, "deinit", [&] { return call_module("the module deinit routine", g.module_deinit, {}); });
    say("-> deinit returned");
}

// Only install and generate are handed an argument; the other routines get none.
void run_routine(placed_gauge &g, gauge_routine r, uint32_t arg) {
    // Built once, so each call can hand call_module a string that outlives the call.
    static const std::vector<std::string> whos = [] {
        std::vector<std::string> out;
        for (const char *name : routine_names) out.push_back(format("the gauge's %s routine", name));
        return out;
    }();
    const std::string &who = whos[r];
    into_module(g, routine_names[r], [&] {
        return r == install || r == generate ? call_module(who, g.routines[r], { arg })
                                             : call_module(who, g.routines[r], {});
    });
    if (!host.quiet) say(format("-> %s%s returned", panel_prefix(g).c_str(), routine_names[r]));
}

// ---- the mouse ----

std::optional<gauge_point> on_gauge(const placed_gauge &g, int32_t x, int32_t y) {
    // Maps the pixel's centre into gauge units. With g.x 100, scale 2 and x 103, (103.5 - 100) / 2
    // is 1.75, which floors to 1. The negated range test also rejects NaN, so any non-finite
    // result gives no point.
    const double fx = std::floor((x + 0.5 - g.x) / g.scale), fy = std::floor((y + 0.5 - g.y) / g.scale);
    if (!(fx >= INT32_MIN && fx <= INT32_MAX && fy >= INT32_MIN && fy <= INT32_MAX)) return std::nullopt;
    return gauge_point{ int32_t(fx), int32_t(fy) };
}

// A gauge with no root bitmap counts as covering every point; otherwise the point must lie inside
// the first root image.
bool covers(const placed_gauge &g, gauge_point p) {
    auto b = g.bitmaps.find(g.root);
    return b == g.bitmaps.end() || b->second.empty() ||
           (p.x >= 0 && p.y >= 0 && p.x < b->second[0].width && p.y < b->second[0].height);
}

// Returns the first child rectangle holding the point, taking lists in registration order and
// entries in list order. The index counts every entry, parents included.
mouse_hit rectangle_of(const placed_gauge &g, gauge_point p) {
    const image &img = g.img;
    for (uint32_t list : g.mouse_lists) {
        std::vector<uint32_t> entries = mouse_entries(g, list);
        for (size_t i = 0; i < entries.size(); ++i) {
            uint32_t m = entries[i];
            if (img.u32(m + rec::rect_kind) != rec::child) continue;
            if (read_mouse_box(img, m).holds(p.x, p.y)) return { list, m, int(i), p };
        }
    }
    return {};
}

// Tries the topmost gauge first. With several gauges, a point outside a gauge's background passes
// to the gauges below, and a point on its background with no rectangle ends the search. A lone
// gauge is tested whatever its coverage.
mouse_target target_at(int32_t x, int32_t y) {
    const std::vector<placed_gauge *> shown = shown_gauges();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        placed_gauge &g = **it;
        const std::optional<gauge_point> p = on_gauge(g, x, y);
        if (!p || (!covers(g, *p) && shown.size() > 1)) continue;
        if (const mouse_hit hit = rectangle_of(g, *p); hit.index >= 0) return { &g, hit };
        if (shown.size() > 1) break;  // covered by this gauge, on none of its rectangles
    }
    return {};
}

namespace {
// Static storage keeps the address handed to the module valid after activate returns; each click
// overwrites it.
int32_t click_point[2];  // the PIXPOINT handed to mouse functions

// Runs the rectangle's mouse function with the click point and flags, keeping its return value.
// Otherwise it queues the rectangle's key event, or says it has neither.
void activate(placed_gauge &g, const mouse_hit &hit, uint32_t flags) {
    const image &img = g.img;
    if (uint32_t fn = img.u32(hit.entry + rec::rect_function)) {
        click_point[0] = hit.at.x, click_point[1] = hit.at.y;
        std::string who = format("the mouse function of mouse rectangle %d", hit.index);
        uint32_t r = into_module(g, format("mouse:%d", hit.index), [&] {
            return call_module(who, fn, { uint32_t(uintptr_t(click_point)), flags });
        });
        host.mouse_return = r;
        say(format("-> mouse:%d returned %d", hit.index, int32_t(r)));
    } else if (uint32_t ev = img.u32(hit.entry + rec::rect_event)) {
        host.events.push_back({ ev, 0, true });
        say(format("host sends key event %s for mouse rectangle %d", hex(ev).c_str(), hit.index));
    } else {
        say(format("mouse rectangle %d names neither a mouse function nor a key event", hit.index));
    }
}
}  // namespace

void click(int32_t x, int32_t y) {
    const mouse_target t = target_at(x, y);
    if (!t.gauge) return say(format("no mouse rectangle at (%d, %d)", x, y));
    activate(*t.gauge, t.hit, rec::left_click);
}

// The press is recorded even on a miss, with hit false, so repeat_press can tell the two apart.
void press_at(int32_t x, int32_t y) {
    const mouse_target t = target_at(x, y);
    host.press = { true, t.gauge != nullptr, t.gauge, t.hit.list, t.hit.index, t.hit.at.x, t.hit.at.y };
    if (!t.gauge) return say(format("no mouse rectangle at (%d, %d)", x, y));
    activate(*t.gauge, t.hit, rec::left_click);
}

// Looks the pressed rectangle up again, because the module may have unregistered or changed its
// list since the press. Only rectangles with the repeat flag run again, with repeat added to the
// flags.
void repeat_press() {
    const host_state::press_state &p = host.press;
    if (!p.hit) return say("the press is on no mouse rectangle");
    placed_gauge &g = *p.gauge;
    if (std::find(g.mouse_lists.begin(), g.mouse_lists.end(), p.list) == g.mouse_lists.end())
        return say("the pressed mouse rectangle's list is no longer registered");
    std::vector<uint32_t> entries = mouse_entries(g, p.list);
    if (size_t(p.index) >= entries.size()) return say("the pressed mouse rectangle is gone");
    const mouse_hit hit{ p.list, entries[p.index], p.index, { p.x, p.y } };
    if (!(g.img.u32(hit.entry + rec::rect_flags) & rec::repeat))
        return say(format("mouse rectangle %d does not repeat", p.index));
    activate(g, hit, rec::left_click | rec::repeat);
}

void release_press() { host.press = {}; }

// Walks the entries before the hit to find the parents enclosing it. For parent A, parent B,
// child, end of parent, then a hit at index 4, only A remains, so the parent help comes from A.
rectangle_under rectangle_in(const placed_gauge &g, const mouse_hit &hit) {
    if (hit.index < 0) return {};
    const image &img = g.img;
    const std::vector<uint32_t> entries = mouse_entries(g, hit.list);
    std::vector<uint32_t> parents;  // those the rectangle lies in, innermost last
    for (int i = 0; i < hit.index; ++i) {
        const uint32_t kind = img.u32(entries[i] + rec::rect_kind);
        if (kind == rec::parent) parents.push_back(entries[i]);
        if (kind == rec::end_of_parent && !parents.empty()) parents.pop_back();
    }
    return { &g,
             hit.index,
             img.i32(hit.entry + rec::rect_cursor),
             img.u32(hit.entry + rec::rect_help),
             img.u32(hit.entry + rec::rect_flags),
             parents.empty() ? 0 : img.u32(parents.back() + rec::rect_help) };
}

rectangle_under rectangle_at(int32_t x, int32_t y) {
    const mouse_target t = target_at(x, y);
    return t.gauge ? rectangle_in(*t.gauge, t.hit) : rectangle_under{};
}

// ---- what is shown ----

namespace {
// What the host keeps for an element; an element never updated has the state it starts with.
element_state state_of(const placed_gauge &g, uint32_t e) {
    auto it = g.elements.find(e);
    return it == g.elements.end() ? element_state{} : it->second;
}
}  // namespace

// Returns -1 for a hidden element and 0 when there is no callback or it has not run yet. Otherwise
// it returns the callback result as an image index: 2.0 gives 2, while 2.5, NaN or an out-of-range
// result sets why and returns INT32_MIN.
int32_t shown_image(const placed_gauge &g, uint32_t icon, std::string &why) {
    if (g.img.u32(icon + rec::flags) & rec::hidden) return -1;
    if (!g.img.u32(icon + rec::callback)) return 0;
    const element_state st = state_of(g, icon);
    if (!st.called) return 0;  // drawn from its record until its first update
    double r = st.result;
    if (std::isnan(r) || r != std::trunc(r) || r < INT32_MIN || r > INT32_MAX) {
        why = "callback result " + show(r) + " is not an image index";
        return INT32_MIN;
    }
    return int32_t(r);
}

// An element with a callback shows its last result, with why set if the callback never ran. A
// needle without one shows its variable's value read as a double; any other kind shows 0.
double shown_value(const placed_gauge &g, uint32_t e, std::string &why) {
    uint32_t kind = kind_of(g, e);
    if (g.img.u32(e + rec::callback)) {
        const element_state st = state_of(g, e);
        if (!st.called) why = "its callback has not been called yet";
        return st.result;
    }
    return kind == rec::needle ? g.img.f64(e + rec::var + rec::var_value) : 0.0;
}
