/*
 * Runs a gauge module against this host and records what it does. loadModule attaches the module
 * image and checks Linkage, the gauge header, its routines and the element tree. It then points
 * the module's ImportTable at a PANELS table, and startGauge runs init, query, install and
 * initialize. While the module runs it calls the services here through that table. Each service
 * records and prints its call through a Service guard, checks that the records handed to it lie in
 * the image, and updates the single global `host`: bitmaps, image records, callback results, mouse
 * lists and events. The mouse steps hit-test the registered lists and enter the module through
 * intoModule, and shownImage and shownValue read back the callback results that update stored.
 */
#include "host.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "call.hpp"
#include "common.hpp"
#include "faults.hpp"
#include "loader.hpp"
#include "render.hpp"

// The one host that every service and step shares; the services take only 32-bit values, so there
// is no other way for them to reach this state.
Host host;
// Indexed by Routine; these names also become the entry names recorded in host.entered and appear
// in failure messages.
const char* const routineNames[RoutineCount] = {"query", "install", "initialize", "update",
                                                "generate", "draw", "kill"};

void say(const std::string& line) {
  // `%*s` with an empty string pads by host.indent spaces, so an indent of 4 puts four spaces
  // before the line.
  if (!host.quiet) std::printf("%*s%s\n", host.indent, "", line.c_str());
}

std::string HostCall::str() const {
  std::string s = name + "(";
  // Commas go only between texts: name "element_list_install" with texts {"root","module"} gives
  // "element_list_install(root,module)".
  for (size_t i = 0; i < text.size(); ++i) s += (i ? "," : "") + text[i];
  return s + ")";
}

// ---- the element tree ----

const char* kindName(uint32_t kind) {
  switch (kind) {
    case rec::StaticImage: return "static image";
    case rec::Needle: return "needle";
    case rec::Icon: return "icon";
  }
  // Reached for any kind other than the three in rec::ElementKind; checkElement stops the run on
  // such a kind before walk returns it.
  return "unknown kind";
}

uint32_t kindOf(uint32_t e) { return host.img.u32(e + rec::Kind); }

std::string nameOf(uint32_t e) {
  // indexOf walks the whole tree again; an element outside the tree gets only its kind and offset,
  // one inside gets "element N (...)" around them.
  int i = indexOf(e);
  std::string where = kindName(kindOf(e)) + std::string(" at ") + host.img.off(e);
  return i < 0 ? where : format("element %d (%s)", i, where.c_str());
}

namespace {
// Checks one element record before anything in it is used.
void checkElement(uint32_t e, size_t index) {
  const Image& img = host.img;
  std::string what = format("element %u", unsigned(index));
  // The header is checked first because the kind, which decides the full record size, lives in it.
  img.need(e, rec::HeaderSize, what);
  uint32_t kind = img.u32(e + rec::Kind);
  uint32_t size = 0;
  if (kind == rec::StaticImage) size = rec::StaticSize;
  if (kind == rec::Needle) size = rec::NeedleSize;
  if (kind == rec::Icon) size = rec::IconSize;
  // size is still 0 only when the kind matched none of the three known kinds.
  if (!size)
    fail(ExitError, format("%s at %s has kind %u; this host knows 0 (static image), 1 (needle) and 4 (icon)",
                           what.c_str(), img.off(e).c_str(), kind));
  what += format(" (%s)", kindName(kind));
  // Then the whole record for its kind must lie in the image, e.g. 224 bytes (rec::NeedleSize) for
  // a needle.
  img.need(e, size, what);
  // A static image has no MODULE_VAR or callback, so nothing past its record is checked.
  if (kind == rec::StaticImage) return;
  // A zero callback means none; a nonzero one must point at code inside the image.
  if (uint32_t cb = img.u32(e + rec::Callback)) img.needCode(cb, "the callback of " + what);
  if (kind == rec::Needle) {
    uint32_t table = img.u32(e + rec::NeedleTable), n = img.u32(e + rec::NeedleEntries);
    if (table && n) {
      // Capping n at 1000 before multiplying keeps n * 24 at most 24000, far from 32-bit overflow.
      if (n > 1000) fail(ExitError, format("%s has %u calibration entries", what.c_str(), n));
      img.need(table, n * rec::NonlinearitySize, "the calibration table of " + what);
    }
  }
}
}  // namespace

std::vector<uint32_t> walk(uint32_t root) {
  const Image& img = host.img;
  std::vector<uint32_t> out;
  std::set<uint32_t> seen;
  // A generic lambda cannot name itself, so it receives itself as `self` to recurse.
  auto visit = [&](auto&& self, uint32_t e) -> void {
    // Any element reached twice stops the run, whether through a cycle or from two parents.
    if (!seen.insert(e).second)
      fail(ExitError, format("the element tree loops: the element at %s is reached a second time, "
                             "as element %u", img.off(e).c_str(), unsigned(out.size())));
    // This cap also bounds the recursion depth.
    if (out.size() >= 4096) fail(ExitError, "the element tree has more than 4096 elements");
    checkElement(e, out.size());
    // index is taken before the push, so the next-list message names this element even after its
    // children are appended.
    size_t index = out.size();
    out.push_back(e);
    uint32_t list = img.u32(e + rec::Next);
    // Next holds the address of a zero-terminated array of element addresses; a zero Next means no
    // children. Each 4-byte slot is checked before it is read.
    for (uint32_t i = 0; list; ++i) {
      img.need(list + 4 * i, 4, format("the next-element list of element %u", unsigned(index)));
      uint32_t next = img.u32(list + 4 * i);
      if (!next) break;
      self(self, next);
    }
  };
  visit(visit, root);
  return out;
}

std::vector<uint32_t> tree() { return walk(host.root); }

// Walks the tree afresh on each call, so the index follows the tree as it stands in the image now.
int indexOf(uint32_t e) {
  std::vector<uint32_t> t = tree();
  auto it = std::find(t.begin(), t.end(), e);
  return it == t.end() ? -1 : int(it - t.begin());
}

namespace {
std::string elementLabel(uint32_t e) {
  int i = indexOf(e);
  return i < 0 ? host.img.off(e) : std::to_string(i);
}

// ---- symbolic arguments ----

// A service argument by what it is: the records a gauge hands over, checked to lie in its image,
// and plain values. AnyMouseList is a mouse list written `mouse` whichever list it is.
enum class Arg { Root, Header, MouseList, AnyMouseList, Size, Var, Handle, Id, Value };

// A name for messages and the byte count that must lie in the image; what is nullptr for arguments
// that are plain values.
struct Record { const char* what; uint32_t size; };
Record recordOf(Arg kind) {
  switch (kind) {
    case Arg::Root: return {"root element", rec::HeaderSize};
    // 88 bytes, the same header size loadModule checks.
    case Arg::Header: return {"gauge header", 88};
    case Arg::MouseList: case Arg::AnyMouseList: return {"mouse rectangle list", rec::RectSize};
    // Two 32-bit values, width then height; mouseListInstall copies these 8 bytes.
    case Arg::Size: return {"size", 8};
    case Arg::Var: return {"MODULE_VAR", rec::VarSize};
    default: return {nullptr, 0};
  }
}

// The size handed to mouse_list_install may be the one in the host's own record of the background.
bool hostSize(uint32_t v) {
  // elementListInstall hands the module the address of a HostImageRecord, and its width field
  // starts the size pair, so a size taken from there points into host memory rather than the
  // image.
  for (auto& [e, r] : host.records)
    if (v == uint32_t(uintptr_t(&r->width))) return true;
  return false;
}

std::string symbol(Arg kind, uint32_t v) {
  switch (kind) {
    // Handles, ids and values print as such; only address-like kinds go on to the named checks
    // below.
    case Arg::Handle: return v == host.handle ? "module" : hex(v);
    case Arg::Id: return hex(v);
    case Arg::Value: return std::to_string(int32_t(v));
    case Arg::AnyMouseList: return "mouse";
    default: break;
  }
  // The first match wins: 0, root, header, the last installed mouse list, the root's own size
  // record, an element's MODULE_VAR, then an image offset or hex. A pointer equal to element 3's
  // address plus 60 prints as "var:3".
  if (v == 0) return "0";
  if (v == host.root) return "root";
  if (v == host.header) return "header";
  if (host.lastMouseList && v == host.lastMouseList) return "mouse";
  auto r = host.records.find(host.root);
  // Only the root element's host record is named "size".
  if (r != host.records.end() && v == uint32_t(uintptr_t(&r->second->width))) return "size";
  std::vector<uint32_t> t = tree();
  for (size_t i = 0; i < t.size(); ++i)
    if (kindOf(t[i]) != rec::StaticImage && v == t[i] + rec::Var) return format("var:%u", unsigned(i));
  return host.img.holds(v, 1) ? host.img.off(v) : hex(v);
}

// Records a service call and prints it; the returned guard indents what happens inside it.
struct Service {
  int saved;
  Service(const char* name, std::initializer_list<std::pair<Arg, uint32_t>> args, const std::string& note = "") {
    HostCall c{name, {}, {}};
    // raw and text stay parallel, in argument order.
    for (auto [kind, v] : args) c.raw.push_back(v), c.text.push_back(symbol(kind, v));
    // The call is printed and recorded before the argument checks, so a refused call still appears
    // in the transcript and in host.calls.
    if (!host.quiet) say(c.str() + note);
    host.calls.push_back(std::move(c));
    // A record the gauge hands over lies in its image: the host would read and write it.
    for (auto [kind, v] : args)
      if (Record r = recordOf(kind); r.what && !(kind == Arg::Size && hostSize(v)) && !host.img.holds(v, r.size))
        fail(ExitError, format("%s: the %s it was handed, 0x%08X (%u bytes), is not inside the module image %s", name,
                               r.what, v, r.size, host.img.range().c_str()));
    // The destructor restores this, so output produced inside the service, such as callbacks
    // during update, is indented 2 deeper.
    saved = host.indent;
    host.indent += 2;
  }
  ~Service() { host.indent = saved; }
};

// ---- calls into the module ----

template <class F>
auto intoModule(const std::string& entry, F&& call) {
  // entered gets the entry name and entries counts every entry, which tells the rest of the host
  // that what is drawn may have changed.
  host.entered.push_back(entry);
  ++host.entries;
  int saved = host.indent;
  host.indent += 2;
  // The indent is raised only around the module call itself and then restored.
  auto result = call();
  host.indent = saved;
  return result;
}

std::string context() {
  const std::string* who = runningNow();
  // A null from runningNow gives an empty suffix.
  return who ? " (in " + *who + ")" : "";
}

// ---- bitmaps ----

void loadBitmap(uint32_t e, size_t index, uint32_t handle, uint32_t id, std::vector<Bitmap>& into) {
  auto refuse = [&](const std::string& why) {
    fail(ExitError, format("element %u (%s at %s): bitmap resource %s %s", unsigned(index),
                           kindName(kindOf(e)), host.img.off(e).c_str(), hex(id).c_str(), why.c_str()));
  };
  // Integer resource ids run from 1 to 0xFFFF, the range MAKEINTRESOURCEA can carry.
  if (id == 0 || id > 0xFFFF) refuse("is not a resource number");
  HMODULE m = reinterpret_cast<HMODULE>(uintptr_t(handle));
  // Looks the bitmap up in the resources of the handle the module passed, not in host.handle.
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  if (!r) refuse(format("is missing from module handle %s", hex(handle).c_str()));
  HGLOBAL g = LoadResource(m, r);
  const void* data = g ? LockResource(g) : nullptr;
  // The size is taken even if loading failed; it is used only after data has been checked.
  DWORD size = SizeofResource(m, r);
  if (!data) refuse("cannot be loaded");
  Bitmap b;
  // decodeDib returns an empty string on success, otherwise the reason it refused.
  std::string why = decodeDib(static_cast<const uint8_t*>(data), size, b);
  if (!why.empty()) refuse("is malformed: " + why);
  into.push_back(std::move(b));
}

// ---- services: every one __stdcall, taking and returning 32-bit values ----

#define SERVICE extern "C" uint32_t __attribute__((stdcall))

SERVICE elementListQuery(uint32_t root) {
  Service s("element_list_query", {{Arg::Root, root}});
  walk(root);  // a tree the host could not walk is refused here too, not at the next update
  return 0;
}

SERVICE elementListInstall(uint32_t root, uint32_t handle) {
  Service s("element_list_install", {{Arg::Root, root}, {Arg::Handle, handle}});
  std::vector<uint32_t> elements = walk(root);
  for (size_t i = 0; i < elements.size(); ++i) {
    uint32_t e = elements[i], kind = kindOf(e), res = host.img.u32(e + rec::Resource);
    // An icon loads IconCount images; every other kind loads one.
    uint32_t count = kind == rec::Icon ? host.img.u32(e + rec::IconCount) : 1;
    std::vector<Bitmap> images;
    std::string ids;
    int index = indexOf(e);
    for (uint32_t k = 0; k < count; ++k) {
      // Consecutive images are 3 ids apart: an icon with resource 0x100 and three images loads
      // 0x100, 0x103 and 0x106.
      loadBitmap(e, index < 0 ? i : index, handle, res + 3 * k, images);
      ids += " " + hex(res + 3 * k);
    }
    // Only an icon with an IconCount of 0 leaves images empty.
    std::string size = images.empty() ? "no images"
                                      : format("%dx%d", images[0].width, images[0].height);
    if (kind == rec::StaticImage) {
      // A record is created once per element and reused on a later install, so the address already
      // written into FirstImage stays valid; the unique_ptr keeps it fixed as the map grows.
      auto& r = host.records[e];
      if (!r) r = std::make_unique<HostImageRecord>();
      *r = {0x4D424850 /* "PHBM" */, images[0].width, images[0].height, e};
      // The module reads the bitmap's size through this address, at byte 4 of the record.
      host.img.putU32(e + rec::FirstImage, uint32_t(uintptr_t(r.get())));
    }
    // A repeated install replaces the element's images.
    host.bitmaps[e] = std::move(images);
    say(format("element %s: bitmap%s%s, %s", elementLabel(e).c_str(), count == 1 ? "" : "s",
               ids.c_str(), size.c_str()));
  }
  return 0;
}

SERVICE elementListInitialize(uint32_t root) {
  Service s("element_list_initialize", {{Arg::Root, root}});
  walk(root);  // a tree the host could not walk is refused here too, not at the next update
  return 0;
}

SERVICE elementListUpdate(uint32_t root) {
  Service s("element_list_update", {{Arg::Root, root}});
  const Image& img = host.img;
  for (uint32_t e : walk(root)) {
    if (kindOf(e) == rec::StaticImage) continue;
    uint32_t var = e + rec::Var;
    // Id 0 leaves the variable untouched. Otherwise its bits are written as an integer, and an id
    // absent from host.vars is inserted as 0 bits, which is +0.0.
    if (uint32_t id = img.u32(var + rec::VarId)) img.putU64(var + rec::VarValue, host.vars[id]);
    uint32_t cb = img.u32(e + rec::Callback);
    if (!cb) continue;
    ElementState& st = host.elements[e];
    // The pass mode picks the callback's argument: the element's own MODULE_VAR, null, or the
    // MODULE_VAR of the element at passOther.
    uint32_t arg = st.pass == PassMode::Own    ? var
                 : st.pass == PassMode::Null   ? 0
                                               : st.passOther + rec::Var;
    std::string label = elementLabel(e);
    // The double result is kept so that shownImage and shownValue can report it later.
    st.result = intoModule("callback:" + label,
                           [&] { return callModuleDouble("the callback of " + nameOf(e), cb, {arg}); });
    // called is set only after the callback returns.
    st.called = true;
    if (!host.quiet) say(format("-> callback:%s returned %s", label.c_str(), show(st.result).c_str()));
  }
  return 0;
}

SERVICE elementListGenerate(uint32_t root, uint32_t value) {
  Service s("element_list_generate", {{Arg::Root, root}, {Arg::Value, value}});
  walk(root);  // a tree the host could not walk is refused here too, not at the next update
  return 0;
}

SERVICE elementListPlot(uint32_t root) {
  Service s("element_list_plot", {{Arg::Root, root}});
  // The drawing itself is done by plotElements.
  plotElements(root);
  return 0;
}

SERVICE elementListKill(uint32_t root) {
  Service s("element_list_kill", {{Arg::Root, root}});
  for (uint32_t e : walk(root)) {
    host.bitmaps.erase(e);
    // FirstImage is cleared so it no longer points at a host record; the record stays in
    // host.records for a later install.
    if (kindOf(e) == rec::StaticImage) host.img.putU32(e + rec::FirstImage, 0);
  }
  return 0;
}

}  // namespace

// The entries of a mouse rectangle list, checked: a parent first, kinds 0 to 3, parents and
// ends of parents balanced, the last end of parent right before the end of the list.
std::vector<uint32_t> mouseEntries(uint32_t list) {
  const Image& img = host.img;
  std::vector<uint32_t> out;
  int depth = 0;
  for (uint32_t i = 0;; ++i) {
    // Checked before the entry is read, so a list without an end stops at 256 entries.
    if (i == 256) fail(ExitError, "mouse rectangle list at " + hex(list) + " has no end within 256 entries");
    uint32_t m = list + i * rec::RectSize;
    std::string what = format("mouse rectangle %u", i);
    img.need(m, rec::RectSize, what);
    uint32_t kind = img.u32(m + rec::RectKind);
    auto bad = [&](const char* why) {
      fail(ExitError, format("%s (at %s, kind %u) %s", what.c_str(), img.off(m).c_str(), kind, why));
    };
    if (kind > 3) bad("has a kind other than 0 (end of list), 1 (parent), 2 (child), 3 (end of parent)");
    // Because entry 0 must be a parent, an end of list is never entry 0, so the entry read just
    // before it always exists and has already been checked.
    if (i == 0 && kind != rec::Parent) bad("should be a parent: a list starts with its parent");
    if (kind == rec::EndOfList) {
      if (depth != 0) bad("ends the list inside a parent");
      if (img.u32(m - rec::RectSize + rec::RectKind) != rec::EndOfParent)
        bad("should follow an end of parent");
      return out;
    }
    // A parent adds 1 and an end of parent subtracts 1: parent, child, end of parent, end of list
    // gives depths 1, 1, 0, and the end is accepted at 0.
    depth += kind == rec::Parent ? 1 : kind == rec::EndOfParent ? -1 : 0;
    if (depth < 0) bad("ends a parent that was not begun");
    if (kind == rec::Child)
      if (uint32_t fn = img.u32(m + rec::RectFunction)) img.needCode(fn, "the mouse function of " + what);
    // Parents, children and ends of parent are returned; the closing end of list is not.
    out.push_back(m);
  }
}

namespace {

SERVICE mouseListInstall(uint32_t list, uint32_t header, uint32_t size) {
  Service s("mouse_list_install", {{Arg::AnyMouseList, list}, {Arg::Header, header}, {Arg::Size, size}});
  std::vector<uint32_t> entries = mouseEntries(list);
  // Copies width and height from size, which is either a host image record or 8 bytes already
  // checked by Service.
  std::memcpy(host.mouseSize, reinterpret_cast<const void*>(uintptr_t(size)), 8);
  host.lastMouseList = list;
  say(format("mouse list at %s, size %dx%d:", host.img.off(list).c_str(), host.mouseSize[0], host.mouseSize[1]));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint32_t m = entries[i];
    const Image& img = host.img;
    static const char* kinds[] = {"end of list", "parent", "child", "end of parent"};
    // mouseEntries has limited the kind at offset 0 to 0..3, so indexing kinds stays in range.
    std::string line = format("rectangle %u: %s", unsigned(i), kinds[img.u32(m)]);
    if (img.u32(m) == rec::Child) {
      // The box is at offsets 4, 8, 12 and 16: x, y, width, height.
      line += format(" (%d, %d, %dx%d) flags %s", img.i32(m + 4), img.i32(m + 8), img.i32(m + 12),
                     img.i32(m + 16), hex(img.u32(m + rec::RectFlags)).c_str());
      // A mouse function takes precedence over an event, as it does in activate.
      if (uint32_t fn = img.u32(m + rec::RectFunction)) line += ", mouse function " + img.off(fn);
      else if (uint32_t ev = img.u32(m + rec::RectEvent)) line += ", event " + hex(ev);
    }
    say("  " + line);
  }
  return 0;
}

SERVICE mouseListRegister(uint32_t list, uint32_t header) {
  Service s("mouse_list_register", {{Arg::MouseList, list}, {Arg::Header, header}});
  mouseEntries(list);
  // Registering the same list again keeps a single entry; the order of first registration is the
  // hit-test order.
  if (std::find(host.mouseLists.begin(), host.mouseLists.end(), list) == host.mouseLists.end())
    host.mouseLists.push_back(list);
  return 0;
}

SERVICE mouseListUnregister(uint32_t list, uint32_t header) {
  Service s("mouse_list_unregister", {{Arg::MouseList, list}, {Arg::Header, header}});
  // Removes the list if present; unregistering an unknown list does nothing.
  std::erase(host.mouseLists, list);
  return 0;
}

SERVICE triggerKeyEvent(uint32_t id, uint32_t value) {
  Service s("trigger_key_event", {{Arg::Id, id}, {Arg::Value, value}});
  // byHost is false because the module raised this event, unlike events the host sends for a
  // clicked rectangle.
  host.events.push_back({id, int32_t(value), false});
  return 0;
}

SERVICE lookupVar(uint32_t var) {
  // The id is read only when the whole MODULE_VAR lies in the image; otherwise the note is left
  // off and Service stops the run before anything is written.
  const bool inside = host.img.holds(var, rec::VarSize);
  const uint32_t id = inside ? host.img.u32(var + rec::VarId) : 0;
  // An id absent from host.vars is inserted as 0 bits.
  const uint64_t v = host.vars[id];
  Service s("lookup_var", {{Arg::Var, var}}, inside ? format("  # variable %s = %s", hex(id).c_str(), showBits(v).c_str()) : "");
  host.img.putU64(var + rec::VarValue, v);
  return 0;
}

// Every slot the host does not provide stops the run, naming the slot.
template <uint32_t Slot>
uint32_t __attribute__((stdcall)) trap() {
  // Slot * 4 is the byte offset of the slot in PANELS, the same offsets the set calls below use.
  fail(ExitError, format("module called host slot 0x%02X, which this host does not provide%s", Slot * 4,
                         context().c_str()));
}

template <size_t... I>
std::array<uint32_t, sizeof...(I)> traps(std::index_sequence<I...>) {
  // The pack expands to one trap instantiation per index 0..63, each knowing its own slot.
  return {uint32_t(uintptr_t(&trap<I>))...};
}

// The services that do nothing, for timing a gauge's own work (bench): each only removes its
// arguments, as the real one does.
uint32_t __attribute__((stdcall)) nothing1(uint32_t) { return 0; }
uint32_t __attribute__((stdcall)) nothing2(uint32_t, uint32_t) { return 0; }
// Argument counts match the services they replace: three for mouse_list_install, and two for
// install, generate, register, unregister and key events.
uint32_t __attribute__((stdcall)) nothing3(uint32_t, uint32_t, uint32_t) { return 0; }

// PANELS: the module reads it through ImportTable. Every slot the host does not provide traps.
struct Panels {
  // 64 four-byte slots, covering byte offsets 0x00 to 0xFC.
  uint32_t slot[64];
  explicit Panels(bool doNothing) {
    // Every slot traps first; the provided services then overwrite their own slots.
    auto t = traps(std::make_index_sequence<64>());
    for (size_t i = 0; i < 64; ++i) slot[i] = t[i];
    // offset is a byte offset, so 0x60 lands in slot 24.
    auto set = [&](uint32_t offset, auto fn, auto none) { slot[offset / 4] = uint32_t(uintptr_t(doNothing ? none : fn)); };
    set(0x60, &elementListQuery, &nothing1);
    set(0x64, &elementListInstall, &nothing2);
    set(0x68, &elementListInitialize, &nothing1);
    set(0x6C, &elementListUpdate, &nothing1);
    set(0x70, &elementListGenerate, &nothing2);
    set(0x74, &elementListPlot, &nothing1);
    set(0x7C, &elementListKill, &nothing1);
    set(0x80, &mouseListInstall, &nothing3);
    set(0x84, &mouseListRegister, &nothing2);
    set(0x88, &mouseListUnregister, &nothing2);
    set(0x90, &triggerKeyEvent, &nothing2);
    set(0xA0, &lookupVar, &nothing1);
  }
};
// Both tables have static storage, so the slot addresses handed to the module stay valid for the
// whole run. Offsets left unset, such as 0x78 and 0x8C, keep their traps.
const Panels servingPanels(false), emptyPanels(true);


}  // namespace

// ---- startup ----

void bindPanels(bool doNothing) {
  const Image& img = host.img;
  for (uint32_t i = 0;; ++i) {
    // ImportTable entries are 8 bytes, an id and then a pointer word; an id of 0 ends the table.
    uint32_t entry = host.importTable + 8 * i;
    if (i == 64) fail(ExitError, "ImportTable has no end within 64 entries");
    img.need(entry, 8, format("ImportTable entry %u", i));
    uint32_t id = img.u32(entry);
    if (id == 0) fail(ExitError, "ImportTable has no entry 0x0F for PANELS");
    // Writes the address of the chosen slot array into entry 0x0F's pointer word; the module then
    // calls services by their byte offset in that array.
    if (id == 0x0F) return img.putU32(entry + 4, uint32_t(uintptr_t((doNothing ? emptyPanels : servingPanels).slot)));
  }
}

void startModule(const std::string& path) {
  loadModule(path);
  startGauge();
}

void loadModule(const std::string& path) {
  HMODULE m = loadModuleFile(path);
  // Set right after loading so every later failure names the module.
  failContext.module = path;
  host.path = path;
  host.handle = uint32_t(uintptr_t(m));
  Image& img = host.img;
  // From here on, every need and needCode check measures against this module's image.
  img.attach(host.handle);
  // A zero from GetProcAddress means the name is not exported; an export that is found must also
  // have size bytes inside the image.
  auto exported = [&](const char* name, uint32_t size) {
    uint32_t a = uint32_t(uintptr_t(GetProcAddress(m, name)));
    if (!a) fail(ExitError, format("the module does not export %s, so it is no gauge module (a gauge module exports "
                                   "Linkage and ImportTable)", name));
    img.need(a, size, std::string("the exported ") + name);
    return a;
  };
  host.linkage = exported("Linkage", 32);
  host.importTable = exported("ImportTable", 8);

  // Linkage holds its id at byte 0, init at 4, deinit at 8 and the header address at 24.
  if (uint32_t id = img.u32(host.linkage); id != 0x13)
    fail(ExitError, format("Linkage id is %s, not 0x13", hex(id).c_str()));
  host.moduleInit = img.u32(host.linkage + 4);
  host.moduleDeinit = img.u32(host.linkage + 8);
  img.needCode(host.moduleInit, "Linkage's module init routine (byte 4)");
  img.needCode(host.moduleDeinit, "Linkage's module deinit routine (byte 8)");
  host.header = img.u32(host.linkage + 24);
  img.need(host.header, 88, "the gauge header (Linkage byte 24)");
  host.gaugeName = img.cstr(img.u32(host.header + 4), "the gauge name (header byte 4)");
  for (int r = 0; r < RoutineCount; ++r) {
    // Routine r sits at header byte 12 + 4r, so draw (r = 5) is at byte 32.
    host.routines[r] = img.u32(host.header + 12 + 4 * r);
    img.needCode(host.routines[r], format("the gauge's %s routine (header byte %d)", routineNames[r], 12 + 4 * r));
  }
  // Header byte 8 points to a cell holding the root element's address, hence the second read.
  uint32_t list = img.u32(host.header + 8);
  img.need(list, 4, "the element list (header byte 8)");
  host.root = img.u32(list);
  // Walking here checks the whole element tree before any module code runs.
  std::vector<uint32_t> elements = tree();

  // Bound before startGauge enters the module, so every service call already finds PANELS in
  // place.
  bindPanels(false);

  if (!host.quiet)
    std::printf("module %s at 0x%08X (%s bytes): gauge \"%s\", version %u, width %u mm, %u elements\n",
                path.c_str(), img.base, hex(img.size).c_str(), host.gaugeName.c_str(), img.u32(host.header),
                img.u32(host.header + 44), unsigned(elements.size()));
  for (size_t i = 0; i < elements.size(); ++i) {
    uint32_t e = elements[i], kind = kindOf(e);
    std::string line = format("element %u: %s, bitmap %s at (%d, %d), flags %s", unsigned(i), kindName(kind),
                              hex(img.u32(e + rec::Resource)).c_str(), img.i32(e + rec::PosX),
                              img.i32(e + rec::PosY), hex(img.u32(e + rec::Flags)).c_str());
    if (kind == rec::Icon) line += format(", %u images", img.u32(e + rec::IconCount));
    if (kind != rec::StaticImage) {
      line += ", variable " + hex(img.u32(e + rec::Var));
      uint32_t cb = img.u32(e + rec::Callback);
      line += cb ? ", callback " + img.off(cb) : ", no callback";
    }
    say(line);
  }
}

void startGauge() {
  if (!host.quiet) std::printf("> startup\n");
  runModuleInit();
  // Install alone is given the module handle, which reaches element_list_install through the
  // gauge.
  runRoutine(Query);
  runRoutine(Install, host.handle);
  runRoutine(Initialize);
  // What the scenario examines starts after startup.
  host.calls.clear();
  // entered and events are cleared along with calls, so all three expectations see only what
  // follows startup.
  host.entered.clear();
  host.events.clear();
}

void runModuleInit() {
  intoModule("init", [] {
    return callModule("the module init routine", host.moduleInit, {});
  });
  say("-> init returned");
}

void runModuleDeinit() {
  intoModule("deinit", [] {
    return callModule("the module deinit routine", host.moduleDeinit, {});
  });
  say("-> deinit returned");
}

void runRoutine(Routine r, uint32_t arg) {
  std::string who = format("the gauge's %s routine", routineNames[r]);
  intoModule(routineNames[r], [&] {
    // Only install and generate receive an argument; every other routine is called with none.
    return r == Install || r == Generate ? callModule(who, host.routines[r], {arg})
                                         : callModule(who, host.routines[r], {});
  });
  if (!host.quiet) say(format("-> %s returned", routineNames[r]));
}

// ---- the mouse ----

namespace {
// Static storage keeps the address handed to the mouse function valid; it is rewritten before each
// call.
int32_t clickPoint[2];  // the PIXPOINT handed to mouse functions

struct Hit { uint32_t list = 0, entry = 0; int index = -1; };

// Lists are tried in registration order and entries in list order, and the first child whose box
// holds the point wins.
Hit hitTest(int32_t x, int32_t y) {
  const Image& img = host.img;
  for (uint32_t list : host.mouseLists) {
    std::vector<uint32_t> entries = mouseEntries(list);
    for (size_t i = 0; i < entries.size(); ++i) {
      uint32_t m = entries[i];
      if (img.u32(m + rec::RectKind) != rec::Child) continue;
      // The bounds are widened to 64 bits so bx + w cannot overflow. The box is half-open: (10,
      // 20, 30x40) covers x 10..39 and y 20..59.
      int64_t bx = img.i32(m + 4), by = img.i32(m + 8), w = img.i32(m + 12), h = img.i32(m + 16);
      // The index counts every entry mouseEntries returns, parents and ends of parent included.
      if (x >= bx && x < bx + w && y >= by && y < by + h) return {list, m, int(i)};
    }
  }
  return {};
}

void activate(const Hit& hit, int32_t x, int32_t y, uint32_t flags) {
  const Image& img = host.img;
  if (uint32_t fn = img.u32(hit.entry + rec::RectFunction)) {
    clickPoint[0] = x, clickPoint[1] = y;
    std::string who = format("the mouse function of mouse rectangle %d", hit.index);
    uint32_t r = intoModule(format("mouse:%d", hit.index), [&] {
      // The mouse function receives the address of the PIXPOINT and the flags.
      return callModule(who, fn, {uint32_t(uintptr_t(clickPoint)), flags});
    });
    // Kept for the expectations until the next mouse function replaces it.
    host.mouseReturn = r;
    say(format("-> mouse:%d returned %d", hit.index, int32_t(r)));
  } else if (uint32_t ev = img.u32(hit.entry + rec::RectEvent)) {
    // byHost is true: the host sends this event on the rectangle's behalf.
    host.events.push_back({ev, 0, true});
    say(format("host sends key event %s for mouse rectangle %d", hex(ev).c_str(), hit.index));
  } else {
    say(format("mouse rectangle %d names neither a mouse function nor a key event", hit.index));
  }
}
}  // namespace

void click(int32_t x, int32_t y) {
  Hit hit = hitTest(x, y);
  if (hit.index < 0) return say(format("no mouse rectangle at (%d, %d)", x, y));
  activate(hit, x, y, rec::LeftClick);
}

void pressAt(int32_t x, int32_t y) {
  Hit hit = hitTest(x, y);
  // The press is recorded even when nothing is hit, so repeatPress can report that.
  host.press = {true, hit.index >= 0, hit.list, hit.index, x, y};
  if (hit.index < 0) return say(format("no mouse rectangle at (%d, %d)", x, y));
  activate(hit, x, y, rec::LeftClick);
}

void repeatPress() {
  const Host::Press& p = host.press;
  if (!p.hit) return say("the press is on no mouse rectangle");
  if (std::find(host.mouseLists.begin(), host.mouseLists.end(), p.list) == host.mouseLists.end())
    return say("the pressed mouse rectangle's list is no longer registered");
  // The list is read again because the module may have changed it since the press.
  std::vector<uint32_t> entries = mouseEntries(p.list);
  // p.index is not negative here, because hit was true when the press was recorded.
  if (size_t(p.index) >= entries.size()) return say("the pressed mouse rectangle is gone");
  Hit hit{p.list, entries[p.index], p.index};
  if (!(host.img.u32(hit.entry + rec::RectFlags) & rec::Repeat))
    return say(format("mouse rectangle %d does not repeat", p.index));
  // A repeat uses the original press point and adds the Repeat flag to LeftClick.
  activate(hit, p.x, p.y, rec::LeftClick | rec::Repeat);
}

// Resets the press to its defaults, with held and hit both false.
void releasePress() { host.press = {}; }

// ---- what is shown ----

int32_t shownImage(uint32_t icon, std::string& why) {
  // -1 means the icon shows nothing.
  if (host.img.u32(icon + rec::Flags) & rec::Hidden) return -1;
  if (!host.img.u32(icon + rec::Callback)) return 0;
  const ElementState& st = host.elements[icon];
  if (!st.called) return 0;  // drawn from its record until its first update
  double r = st.result;
  // The result must be an integral double within int32 range: 2.0 gives image 2, while 2.5 or NaN
  // gives INT32_MIN and a reason.
  if (std::isnan(r) || r != std::trunc(r) || r < INT32_MIN || r > INT32_MAX) {
    why = "callback result " + show(r) + " is not an image index";
    return INT32_MIN;
  }
  return int32_t(r);
}

double shownValue(uint32_t e, std::string& why) {
  uint32_t kind = kindOf(e);
  // With a callback, its stored result is returned even before the first call (0 by default), with
  // why set. Without one, a needle shows its MODULE_VAR value read from the image, and any other
  // kind shows 0.
  if (host.img.u32(e + rec::Callback)) {
    const ElementState& st = host.elements[e];
    if (!st.called) why = "its callback has not been called yet";
    return st.result;
  }
  return kind == rec::Needle ? host.img.f64(e + rec::Var + rec::VarValue) : 0.0;
}
