// panelhost bench MODULE [CALLS]: what each function of a gauge module costs the host per call.
//
// The module is loaded, checked, bound and started by the host as for a scenario; then its
// ImportTable points at services that do nothing, so that a routine's time is its own plus its
// calls into the host, not the host's work. Every
// routine, element callback and mouse function is then called CALLS times in a row, repeated,
// and set beside an empty function of the same form from bench-empty.dll (built with the
// gauges' compiler, flags and linker, next to panelhost.exe): the ratio is what the gauge's
// function costs over a call that does nothing. Each function is first called once through
// the checked-call thunk, so one that breaks the calling contract stops the bench instead of
// corrupting the loop that times it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "call.hpp"
#include "common.hpp"
#include "faults.hpp"
#include "host.hpp"
#include "loader.hpp"

int bench(const std::string& module, uint32_t calls);

namespace {

constexpr int Repetitions = 7;  // odd: the median is one of them
constexpr long DefaultCalls = 200000;

// ---- what is timed ----

enum Form { Plain, WithValue, ElementCallback, MouseFunction, FormCount };
const char* const emptyNames[FormCount] = {"empty_routine", "empty_routine_1", "empty_callback", "empty_mouse"};

struct Target {
  std::string name, when;
  Form form;
  uint32_t fn, a = 0, b = 0;
};

// Per-call nanoseconds of n calls in a row. The loop is the same for a gauge's function and
// the empty one of its form, so the ratio holds the loop's own cost on both sides. The calls run
// under the host's guard, as one stretch of module code: a fault names them, and calls that do
// not come back within the watchdog's time are a hang.
double perCall(const std::string& who, Form form, uint32_t fn, uint32_t a, uint32_t b, long n) {
  Running running(who);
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

// The elements with a callback, numbered in tree order as in scenarios (the root is 0).
void addCallbacks(std::vector<Target>& out) {
  const std::vector<uint32_t> elements = tree();
  for (size_t i = 0; i < elements.size(); ++i) {
    const uint32_t e = elements[i], kind = kindOf(e);
    if (kind == rec::StaticImage) continue;
    if (uint32_t cb = host.img.u32(e + rec::Callback))
      out.push_back({format("callback:%u (%s)", unsigned(i), kindName(kind)), "each update", ElementCallback, cb,
                     e + rec::Var});
  }
}

// The children of the installed mouse list with a mouse function, numbered by their place in the
// list, each clicked in its middle as a host would hand the point.
int32_t clickPoints[256][2];
void addMouseFunctions(std::vector<Target>& out) {
  if (!host.lastMouseList) return;
  const Image& img = host.img;
  const std::vector<uint32_t> entries = mouseEntries(host.lastMouseList);
  for (size_t i = 0; i < entries.size() && i < 256; ++i) {
    const uint32_t m = entries[i], fn = img.u32(m + rec::RectFunction);
    if (img.u32(m + rec::RectKind) != rec::Child || !fn) continue;
    clickPoints[i][0] = img.i32(m + 4) + img.i32(m + 12) / 2;
    clickPoints[i][1] = img.i32(m + 8) + img.i32(m + 16) / 2;
    out.push_back({format("mouse:%u", unsigned(i)), "each click", MouseFunction, fn,
                   uint32_t(uintptr_t(clickPoints[i])), rec::LeftClick});
  }
}

}  // namespace

// calls: how many in a row, 0 for the default.
int bench(const std::string& module, uint32_t callsAsked) {
  const long calls = callsAsked ? long(callsAsked) : DefaultCalls;

  // The empty functions, built as the gauges are, beside panelhost.exe.
  const std::string fixture = directoryOfThisProgram() + "bench-empty.dll";
  HMODULE empty = loadModuleFile(fixture, "the bench's empty module");
  uint32_t emptyFn[FormCount];
  for (int f = 0; f < FormCount; ++f)
    if (!(emptyFn[f] = uint32_t(uintptr_t(GetProcAddress(empty, emptyNames[f])))))
      fail(ExitError, format("%s does not export %s", fixture.c_str(), emptyNames[f]));

  // The gauge, loaded, checked and started as for a scenario, quietly.
  host.quiet = true;
  startModule(module);
  std::vector<Target> targets;
  for (int r = 0; r < RoutineCount; ++r)
    targets.push_back({routineNames[r], r == Update ? "each update" : "",
                       r == Install || r == Generate ? WithValue : Plain, host.routines[r], r == Install ? host.handle : 0});
  targets.push_back({"module init", "", Plain, host.moduleInit});
  targets.push_back({"module deinit", "", Plain, host.moduleDeinit});
  addCallbacks(targets);
  addMouseFunctions(targets);

  // Timed against services that do nothing; each function first once through the checked call.
  bindPanels(true);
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
    const uint32_t base = emptyFn[t.form];
    const std::string who = "the bench's calls of " + t.name, whoEmpty = "the bench's calls of the empty " + t.name;
    perCall(whoEmpty, t.form, base, t.a, t.b, calls);
    perCall(who, t.form, t.fn, t.a, t.b, calls);
    std::vector<double> own, empties, ratios;
    for (int r = 0; r < Repetitions; ++r) {
      double e = perCall(whoEmpty, t.form, base, t.a, t.b, calls);
      double o = perCall(who, t.form, t.fn, t.a, t.b, calls);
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
