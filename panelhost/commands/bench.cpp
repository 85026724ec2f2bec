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

#include "module/call.h"
#include "base/common.h"
#include "module/faults.h"
#include "module/host.h"
#include "module/records.h"
#include "module/loader.h"

int bench(const std::string &module, uint32_t calls);

namespace {

constexpr int repetitions = 7;  // odd: the median is one of them
constexpr long default_calls = 200000;

// ---- what is timed ----

enum call_form { plain, with_value, element_callback, mouse_function, form_count };
const char *const empty_names[form_count] = { "empty_routine", "empty_routine_1", "empty_callback", "empty_mouse" };

struct target {
    std::string name, when;
    call_form form;
    uint32_t fn, a = 0, b = 0;
};

// Per-call nanoseconds of n calls in a row. The loop is the same for a gauge's function and
// the empty one of its form, so the ratio holds the loop's own cost on both sides. The calls run
// under the host's guard, as one stretch of module code: a fault names them, and calls that do
// not come back within the watchdog's time are a hang.
double per_call(const std::string &who, call_form form, uint32_t fn, uint32_t a, uint32_t b, long n) {
    running_module running(who);
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    switch (form) {
        case plain: {
            auto f = reinterpret_cast<void(__stdcall *)()>(uintptr_t(fn));
            for (long i = 0; i < n; ++i) f();
            break;
        }
        case with_value: {
            auto f = reinterpret_cast<void(__stdcall *)(uint32_t)>(uintptr_t(fn));
            for (long i = 0; i < n; ++i) f(a);
            break;
        }
        case element_callback: {
            auto f = reinterpret_cast<double(__stdcall *)(uint32_t)>(uintptr_t(fn));
            for (long i = 0; i < n; ++i) f(a);
            break;
        }
        case mouse_function: {
            auto f = reinterpret_cast<uint32_t(__stdcall *)(uint32_t, uint32_t)>(uintptr_t(fn));
            for (long i = 0; i < n; ++i) f(a, b);
            break;
        }
        case form_count: break;
    }
    QueryPerformanceCounter(&t1);
    return double(t1.QuadPart - t0.QuadPart) * 1e9 / double(freq.QuadPart) / double(n);
}

// Once through the checked-call thunk: a broken contract stops here, with its name.
void check_once(const target &t) {
    std::string who = "the bench's call of " + t.name;
    switch (t.form) {
        case plain: call_module(who, t.fn, {}); break;
        case with_value: call_module(who, t.fn, { t.a }); break;
        case element_callback: call_module_double(who, t.fn, { t.a }); break;
        case mouse_function: call_module(who, t.fn, { t.a, t.b }); break;
        case form_count: break;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string directory_of_this_program() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? "" : s.substr(0, slash + 1);
}

// The elements with a callback, numbered in tree order as in scenarios (the root is 0).
void add_callbacks(const placed_gauge &g, std::vector<target> &out) {
    const std::vector<uint32_t> elements = tree(g);
    for (size_t i = 0; i < elements.size(); ++i) {
        const uint32_t e = elements[i], kind = kind_of(g, e);
        if (kind == rec::static_image) continue;
        if (uint32_t cb = g.img.u32(e + rec::callback))
            out.push_back({ format("callback:%u (%s)", unsigned(i), kind_name(kind)), "each update", element_callback,
                            cb, e + rec::var });
    }
}

// The children of the installed mouse list with a mouse function, numbered by their place in the
// list, each clicked in its middle as a host would hand the point.
int32_t click_points[256][2];
void add_mouse_functions(const placed_gauge &g, std::vector<target> &out) {
    if (!g.last_mouse_list) return;
    const image &img = g.img;
    const std::vector<uint32_t> entries = mouse_entries(g, g.last_mouse_list);
    for (size_t i = 0; i < entries.size() && i < 256; ++i) {
        const uint32_t m = entries[i], fn = img.u32(m + rec::rect_function);
        if (img.u32(m + rec::rect_kind) != rec::child || !fn) continue;
        const mouse_box b = read_mouse_box(img, m);
        click_points[i][0] = b.x + b.width / 2;
        click_points[i][1] = b.y + b.height / 2;
        out.push_back({ format("mouse:%u", unsigned(i)), "each click", mouse_function, fn,
                        uint32_t(uintptr_t(click_points[i])), rec::left_click });
    }
}

}  // namespace

// calls: how many in a row, 0 for the default.
int bench(const std::string &module, uint32_t calls_asked) {
    const long calls = calls_asked ? long(calls_asked) : default_calls;

    // The empty functions, built as the gauges are, beside panelhost.exe.
    const std::string fixture = directory_of_this_program() + "bench-empty.dll";
    HMODULE empty = load_module_file(fixture, "the bench's empty module");
    uint32_t empty_fn[form_count];
    for (int f = 0; f < form_count; ++f)
        if (!(empty_fn[f] = uint32_t(uintptr_t(GetProcAddress(empty, empty_names[f])))))
            fail(exit_error, format("%s does not export %s", fixture.c_str(), empty_names[f]));

    // The gauge, loaded, checked and started as for a scenario, quietly.
    host.quiet = true;
    placed_gauge &g = start_module(module);
    std::vector<target> targets;
    for (int r = 0; r < routine_count; ++r)
        targets.push_back({ routine_names[r], r == update ? "each update" : "",
                            r == install || r == generate ? with_value : plain, g.routines[r],
                            r == install ? g.handle : 0 });
    targets.push_back({ "module init", "", plain, g.module_init });
    targets.push_back({ "module deinit", "", plain, g.module_deinit });
    add_callbacks(g, targets);
    add_mouse_functions(g, targets);

    // Timed against services that do nothing; each function first once through the checked call.
    bind_panels(g, true);
    for (const target &t : targets) check_once(t);

    // Modules run with the x87 control word Windows starts threads with.
    uint16_t saved_control;
    asm volatile("fnstcw %0" : "=m"(saved_control));
    static const uint16_t module_control = module_control_word;
    asm volatile("fldcw %0" : : "m"(module_control));

    std::printf(
        "bench %s: ns a call, %ld calls a repetition, %d repetitions after one to warm up;\n"
        "empty: the median of the empty function of the same form in bench-empty.dll;\n"
        "ratio: the median over the repetitions of the function's time over the empty one's\n\n",
        module.c_str(), calls, repetitions);
    std::printf("%-20s %-11s %8s %8s %8s %8s %6s\n", "function", "called", "min", "median", "max", "empty", "ratio");
    for (const target &t : targets) {
        const uint32_t base = empty_fn[t.form];
        const std::string who = "the bench's calls of " + t.name,
                          who_empty = "the bench's calls of the empty " + t.name;
        per_call(who_empty, t.form, base, t.a, t.b, calls);
        per_call(who, t.form, t.fn, t.a, t.b, calls);
        std::vector<double> own, empties, ratios;
        for (int r = 0; r < repetitions; ++r) {
            double e = per_call(who_empty, t.form, base, t.a, t.b, calls);
            double o = per_call(who, t.form, t.fn, t.a, t.b, calls);
            own.push_back(o), empties.push_back(e), ratios.push_back(o / e);
        }
        std::printf("%-20s %-11s %8.2f %8.2f %8.2f %8.2f %6.2f\n", t.name.c_str(), t.when.c_str(),
                    *std::min_element(own.begin(), own.end()), median(own), *std::max_element(own.begin(), own.end()),
                    median(empties), median(ratios));
    }
    asm volatile("fldcw %0" : : "m"(saved_control));
    std::fflush(stdout);
    return 0;
}
