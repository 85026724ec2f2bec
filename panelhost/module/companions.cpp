#include "module/companions.h"

#include <algorithm>
#include <cstdint>

#include "base/common.h"
#include "module/host.h"
#include "module/loader.h"
#include "base/text.h"

namespace {

using panel::text::lower;

std::vector<HMODULE> with_modules;  // in the order of the command line

std::string module_file(HMODULE m) {
    wchar_t path[1024];
    const DWORD n = GetModuleFileNameW(m, path, 1024);
    return n && n < 1024 ? utf8(std::wstring(path, n)) : "";
}

// Whether a module file lies in a folder Windows names (UINT n characters of `folder`).
bool lies_in(const std::string &file, const wchar_t *folder, UINT n) {
    return n && n < MAX_PATH && lower(file).rfind(lower(utf8(std::wstring(folder, n))) + "\\", 0) == 0;
}

// panelhost, or a module of the system (its C runtime among them): their data is the host's own
// state, which a scenario must not reach.
bool host_module(HMODULE m) {
    if (m == GetModuleHandleW(nullptr)) return true;
    const std::string file = module_file(m);
    wchar_t folder[MAX_PATH];
    if (lies_in(file, folder, GetSystemDirectoryW(folder, MAX_PATH))) return true;
    return lies_in(file, folder, GetWindowsDirectoryW(folder, MAX_PATH));
}

}  // namespace

const std::vector<import> &gauge_imports(const placed_gauge &g) { return module_imports(g.path); }

void add_companion(HMODULE module) { with_modules.push_back(module); }

std::vector<HMODULE> companion_modules() {
    std::vector<HMODULE> out;
    const auto add = [&](HMODULE m) {
        const bool gauge = std::any_of(host.gauges.begin(), host.gauges.end(),
                                       [&](const auto &g) { return g->handle == uint32_t(uintptr_t(m)); });
        if (m && !gauge && !host_module(m) && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    };
    for (HMODULE m : with_modules) add(m);
    for (const auto &g : host.gauges)
        for (const import &i : gauge_imports(*g)) add(GetModuleHandleW(wide(i.module).c_str()));
    return out;
}

std::string companion_names(const std::vector<HMODULE> &companions) {
    std::string out;
    for (HMODULE m : companions) {
        const std::string file = module_file(m);
        out += (out.empty() ? "" : ", ") + printable(file.substr(file.find_last_of("\\/") + 1));
    }
    return out.empty() ? "none here" : out;
}
