// panelhost bench MODULE [CALLS]: what each function of a gauge module costs the host per call.
//
// The module is loaded and bound as for a scenario, but to host services that do nothing, so
// that a routine's time is its own plus its calls into the host, not the host's work. Every
// routine, element callback and mouse function is then called CALLS times in a row, repeated,
// and set beside an empty function of the same form from bench-empty.dll (built with the
// gauges' compiler, flags and linker, next to panelhost.exe): the ratio is what the gauge's
// function costs over a call that does nothing. Each function is first called once through
// the checked-call thunk, so one that breaks the calling contract stops the bench instead of
// corrupting the loop that times it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "call.hpp"
#include "common.hpp"
#include "image.hpp"
#include "loader.hpp"

int bench(const std::string& module, const std::string& calls);

namespace {

constexpr int Repetitions = 7;  // odd: the median is one of them
constexpr long DefaultCalls = 200000;

// ---- the host: services that do nothing, each removing its arguments ----

uint32_t __stdcall none1(uint32_t) { return 0; }
uint32_t __stdcall none2(uint32_t, uint32_t) { return 0; }
uint32_t __stdcall none3(uint32_t, uint32_t, uint32_t) { return 0; }

// Only for the one install at the start: it gives the root the image record whose size the
// install routine passes on, and keeps the mouse list the routine hands over.
int32_t rootImage[4] = {0, 1, 1, 0};  // a tag, then the size (a PIXPOINT) at byte 4
uint32_t mouseList = 0;
uint32_t __stdcall setupElementInstall(uint32_t root, uint32_t) {
  *reinterpret_cast<uint32_t*>(uintptr_t(root) + 60) = uint32_t(uintptr_t(rootImage));
  return 0;
}
uint32_t __stdcall setupMouseInstall(uint32_t list, uint32_t, uint32_t) {
  mouseList = list;
  return 0;
}

template <uint32_t Slot>
uint32_t __stdcall missing() {
  fail(ExitError, format("module called host slot 0x%02X, which the bench does not provide", Slot * 4));
}
template <size_t... I>
void fillMissing(uint32_t* t, std::index_sequence<I...>) {
  ((t[I] = uint32_t(uintptr_t(&missing<I>))), ...);
}

struct Panels {
  uint32_t slot[64];
  explicit Panels(bool setup) {
    fillMissing(slot, std::make_index_sequence<64>());
    auto set = [&](uint32_t offset, auto fn) { slot[offset / 4] = uint32_t(uintptr_t(fn)); };
    set(0x60, none1);                                        // element_list_query
    set(0x64, setup ? setupElementInstall : none2);          // element_list_install
    set(0x68, none1);                                        // element_list_initialize
    set(0x6C, none1);                                        // element_list_update
    set(0x70, none2);                                        // element_list_generate
    set(0x74, none1);                                        // element_list_plot
    set(0x7C, none1);                                        // element_list_kill
    set(0x80, setup ? setupMouseInstall : none3);            // mouse_list_install
    set(0x84, none2);                                        // mouse_list_register
    set(0x88, none2);                                        // mouse_list_unregister
    set(0x90, none2);                                        // trigger_key_event
    set(0xA0, none1);                                        // lookup_var
  }
};
Panels setupPanels(true), nonePanels(false);

// ---- what is timed ----

enum Form { Plain, WithValue, ElementCallback, MouseFunction, FormCount };
const char* const emptyNames[FormCount] = {"empty_routine", "empty_routine_1", "empty_callback", "empty_mouse"};

struct Target {
  std::string name, when;
  Form form;
  uint32_t fn, a = 0, b = 0;
};

// Per-call nanoseconds of n calls in a row. The loop is the same for a gauge's function and
// the empty one of its form, so the ratio holds the loop's own cost on both sides.
double perCall(Form form, uint32_t fn, uint32_t a, uint32_t b, long n) {
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  switch (form) {
    case Plain: {
      auto f = reinterpret_cast<void(__stdcall*)()>(uintptr_t(fn));
      for (long i = 0; i < n; ++i) f();
      break;
    }
    case WithValue: {
      auto f = reinterpret_cast<void(__stdcall*)(uint32_t)>(uintptr_t(fn));
      for (long i = 0; i < n; ++i) f(a);
      break;
    }
    case ElementCallback: {
      auto f = reinterpret_cast<double(__stdcall*)(uint32_t)>(uintptr_t(fn));
      for (long i = 0; i < n; ++i) f(a);
      break;
    }
    case MouseFunction: {
      auto f = reinterpret_cast<uint32_t(__stdcall*)(uint32_t, uint32_t)>(uintptr_t(fn));
      for (long i = 0; i < n; ++i) f(a, b);
      break;
    }
    case FormCount: break;
  }
  QueryPerformanceCounter(&t1);
  return double(t1.QuadPart - t0.QuadPart) * 1e9 / double(freq.QuadPart) / double(n);
}

// Once through the checked-call thunk: a broken contract stops here, with its name.
void checkOnce(const Target& t) {
  std::string who = "the bench's call of " + t.name;
  switch (t.form) {
    case Plain: callModule(who, t.fn, {}); break;
    case WithValue: callModule(who, t.fn, {t.a}); break;
    case ElementCallback: callModuleDouble(who, t.fn, {t.a}); break;
    case MouseFunction: callModule(who, t.fn, {t.a, t.b}); break;
    case FormCount: break;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string directoryOfThisProgram() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  size_t slash = s.find_last_of("\\/");
  return slash == std::string::npos ? "" : s.substr(0, slash + 1);
}

uint32_t exported(HMODULE m, const std::string& path, const char* name) {
  uint32_t a = uint32_t(uintptr_t(GetProcAddress(m, name)));
  if (!a) fail(ExitError, format("module %s does not export %s", path.c_str(), name));
  return a;
}

// The elements with a callback, numbered in tree order as in scenarios (the root is 0).
void addCallbacks(const Image& img, uint32_t root, std::vector<Target>& out) {
  std::set<uint32_t> seen;
  int index = 0;
  auto visit = [&](auto&& self, uint32_t e) -> void {
    if (!seen.insert(e).second || seen.size() > 4096) fail(ExitError, "the element tree loops or is too large");
    img.need(e, 60, format("element %d", index));
    uint32_t kind = img.u32(e);
    if (kind == 1 || kind == 4) {
      img.need(e, 92, format("element %d", index));
      if (uint32_t cb = img.u32(e + 88)) {
        img.needCode(cb, format("the callback of element %d", index));
        out.push_back({format("callback:%d (%s)", index, kind == 1 ? "needle" : "icon"), "each update",
                       ElementCallback, cb, e + 60});
      }
    }
    ++index;
    if (uint32_t list = img.u32(e + 40))
      for (uint32_t i = 0;; ++i) {
        img.need(list + 4 * i, 4, "a next-element list");
        uint32_t next = img.u32(list + 4 * i);
        if (!next) break;
        self(self, next);
      }
  };
  visit(visit, root);
}

// The children of the mouse list with a mouse function, numbered by their place in the list,
// each clicked in its middle as a host would hand the point.
int32_t clickPoints[256][2];
void addMouseFunctions(const Image& img, uint32_t list, std::vector<Target>& out) {
  for (uint32_t i = 0; list && i < 256; ++i) {
    uint32_t m = list + 44 * i;
    img.need(m, 44, format("mouse rectangle %u", i));
    uint32_t kind = img.u32(m);
    if (kind == 0) break;
    uint32_t fn = img.u32(m + 36);
    if (kind != 2 || !fn) continue;
    img.needCode(fn, format("the mouse function of mouse rectangle %u", i));
    clickPoints[i][0] = img.i32(m + 4) + img.i32(m + 12) / 2;
    clickPoints[i][1] = img.i32(m + 8) + img.i32(m + 16) / 2;
    out.push_back({format("mouse:%u", i), "each click", MouseFunction, fn, uint32_t(uintptr_t(clickPoints[i])),
                   0x20000000});
  }
}

}  // namespace

int bench(const std::string& module, const std::string& callsText) {
  long calls = DefaultCalls;
  if (!callsText.empty()) {
    int64_t v;
    if (!parseInt(callsText, v) || v < 1 || v > 100000000) fail(ExitUsage, "CALLS is a number from 1 to 100000000");
    calls = long(v);
  }

  std::string fixture = directoryOfThisProgram() + "bench-empty.dll";
  HMODULE empty = loadModuleFile(fixture);
  uint32_t emptyFn[FormCount];
  for (int f = 0; f < FormCount; ++f) emptyFn[f] = exported(empty, fixture, emptyNames[f]);

  HMODULE m = loadModuleFile(module);
  Image img;
  img.attach(uint32_t(uintptr_t(m)));
  uint32_t linkage = exported(m, module, "Linkage"), importTable = exported(m, module, "ImportTable");
  img.need(linkage, 32, "Linkage");
  img.need(importTable, 8, "ImportTable");
  uint32_t header = img.u32(linkage + 24);
  img.need(header, 88, "the gauge header");
  uint32_t list = img.u32(header + 8);
  img.need(list, 4, "the element list");
  uint32_t root = img.u32(list);
  img.need(root, 80, "the root element");

  std::vector<Target> targets;
  static const char* const routineNames[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
  for (int r = 0; r < 7; ++r) {
    uint32_t fn = img.u32(header + 12 + 4 * r);
    img.needCode(fn, format("the %s routine", routineNames[r]));
    bool takesOne = r == 1 || r == 4;
    targets.push_back({routineNames[r], r == 3 ? "each update" : "", takesOne ? WithValue : Plain, fn,
                       r == 1 ? uint32_t(uintptr_t(m)) : 0});
  }
  for (int r = 0; r < 2; ++r) {
    uint32_t fn = img.u32(linkage + 4 + 4 * r);
    img.needCode(fn, r ? "the module deinit routine" : "the module init routine");
    targets.push_back({r ? "module deinit" : "module init", "", Plain, fn});
  }

  // Bound to the setup services, started as a host starts a gauge; then to the empty ones.
  auto bind = [&](Panels& p) {
    for (uint32_t i = 0;; ++i) {
      uint32_t entry = importTable + 8 * i;
      img.need(entry, 8, format("ImportTable entry %u", i));
      uint32_t id = img.u32(entry);
      if (id == 0 || i == 64) fail(ExitError, "ImportTable has no entry 0x0F for PANELS");
      if (id == 0x0F) return img.putU32(entry + 4, uint32_t(uintptr_t(p.slot)));
    }
  };
  bind(setupPanels);
  for (int r : {7, 0, 1, 2}) checkOnce(targets[r]);  // module init, query, install, initialize
  addCallbacks(img, root, targets);
  addMouseFunctions(img, mouseList, targets);
  bind(nonePanels);
  for (const Target& t : targets) checkOnce(t);

  // Modules run with the x87 control word Windows starts threads with.
  uint16_t savedControl;
  asm volatile("fnstcw %0" : "=m"(savedControl));
  static const uint16_t moduleControl = ModuleControlWord;
  asm volatile("fldcw %0" : : "m"(moduleControl));

  std::printf("bench %s: ns a call, %ld calls a repetition, %d repetitions after one to warm up;\n"
              "empty: the median of the empty function of the same form in bench-empty.dll;\n"
              "ratio: the median over the repetitions of the function's time over the empty one's\n\n",
              module.c_str(), calls, Repetitions);
  std::printf("%-20s %-11s %8s %8s %8s %8s %6s\n", "function", "called", "min", "median", "max", "empty", "ratio");
  for (const Target& t : targets) {
    uint32_t base = emptyFn[t.form];
    perCall(t.form, base, t.a, t.b, calls);
    perCall(t.form, t.fn, t.a, t.b, calls);
    std::vector<double> own, empties, ratios;
    for (int r = 0; r < Repetitions; ++r) {
      double e = perCall(t.form, base, t.a, t.b, calls);
      double o = perCall(t.form, t.fn, t.a, t.b, calls);
      own.push_back(o), empties.push_back(e), ratios.push_back(o / e);
    }
    std::printf("%-20s %-11s %8.2f %8.2f %8.2f %8.2f %6.2f\n", t.name.c_str(), t.when.c_str(),
                *std::min_element(own.begin(), own.end()), median(own),
                *std::max_element(own.begin(), own.end()), median(empties), median(ratios));
  }
  asm volatile("fldcw %0" : : "m"(savedControl));
  std::fflush(stdout);
  return 0;
}
