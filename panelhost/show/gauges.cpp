#include "show/gauges.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/common.h"
#include "base/text.h"
#include "module/companions.h"
#include "module/faults.h"
#include "module/host.h"
#include "module/loader.h"
#include "show/copies.h"
#include "show/session.h"

namespace live {

using panel::text::lower;

std::vector<watched_file> watched;
std::vector<std::string> companions;

file_stamp stamp_of(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) return {};
    return { true, uint64_t(a.nFileSizeHigh) << 32 | a.nFileSizeLow,
             uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime };
}

namespace {

// Companion modules are copied into `with` once for the whole run and, once loaded, stay: the
// gauges of every load bind to the same ones, and what they hold (poke) is kept. Returns the copy,
// or "" and why.
std::string copy_companion(const std::string &original, std::string &why) {
    for (const std::string &c : companions)
        if (panel::text::same_letters(file_part(c), file_part(original))) return c;
    const std::string copy = copy_in(original, with_folder(), file_part(original), why);
    if (!copy.empty()) companions.push_back(copy);
    return copy;
}

void load_companion(const std::string &original) {
    std::string why;
    const std::string copy = copy_companion(original, why);
    if (copy.empty()) fail(exit_error, why);
    HMODULE m = GetModuleHandleW(wide(full_path(copy)).c_str());
    add_companion(m ? m : load_module_file(copy, "companion module"));
}

// The modules a module imports from that lie beside it: the loader would find them there, but not
// beside its copy.
void load_companions_beside(const std::string &module) {
    std::vector<uint8_t> bytes;
    std::vector<import> imports;
    if (!read_module_file(module, bytes).empty() || !file_imports(bytes, imports).empty()) return;
    const std::string folder = module.substr(0, module.size() - file_part(module).size());
    for (const import &i : imports)
        if (path_kind(folder + i.module) == path_type::file) load_companion(folder + i.module);
}

panel_options private_panel(const std::string &cfg_copy) { return { cfg_copy, { with_folder() } }; }

// A path as Windows compares them: without regard to case or the kind of slash.
std::string path_key(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return lower(path);
}

size_t gauge_index(const std::string &copy) {
    for (size_t i = 0; i < host.gauges.size(); ++i)
        if (host.gauges[i]->path == copy) return i;
    fail(exit_error, "no gauge runs from " + copy);
}

void free_module(placed_gauge &g) {
    const HMODULE m = reinterpret_cast<HMODULE>(uintptr_t(g.handle));
    forget_module(m);
    FreeLibrary(m);
}

// The last gauge killed, its module told it goes and unloaded.
void unload_last_gauge() {
    placed_gauge &last = *host.gauges.back();
    run_routine(last, kill);
    run_module_deinit(last);
    free_module(last);
    host.gauges.pop_back();
}

// The running gauges a panel coming up again keeps, by the new copy of their module. A gauge is
// its module file: a panel places a file once (the lint refuses a second placement, since Windows
// attaches a file once per process), so the same file, found at the same place with the same
// content, is the same gauge, whatever its window, gaugeNN key, position or width now; it stays
// loaded with its state. A renamed copy is a file, and a gauge, of its own. The new files' entries
// take the running copies' names.
std::map<std::string, std::unique_ptr<placed_gauge>> kept_gauges(std::vector<watched_file> &files) {
    std::map<std::string, std::unique_ptr<placed_gauge>> kept;
    for (watched_file &f : files) {
        if (f.kind != panel_file::module) continue;
        const auto old = std::find_if(watched.begin(), watched.end(), [&](const watched_file &w) {
            return w.kind == panel_file::module && path_key(w.path) == path_key(f.path) && same_content(f.copy, w.copy);
        });
        if (old == watched.end()) continue;
        const size_t index = gauge_index(old->copy);
        kept[path_key(f.copy)] = std::move(host.gauges[index]);
        host.gauges.erase(host.gauges.begin() + index);
        f.copy = old->copy;
    }
    return kept;
}

}  // namespace

void load_first_module() {
    for (const std::string &w : options.with) load_companion(w);
    load_companions_beside(options.file);
    std::string why;
    const std::string copy =
        copy_in(options.file, new_load_folder(folder_part(options.file)), file_part(options.file), why);
    if (copy.empty()) fail(exit_error, why);
    start_module(copy);
    watched = { { panel_file::module, options.file, copy, stamp_of(options.file), stamp_of(options.file) } };
}

std::string copy_panel(const std::vector<panel_file> &made_of, const std::string &folder,
                       std::vector<watched_file> &files, std::string &why) {
    std::string cfg;
    for (const panel_file &f : made_of) {
        if (f.kind == panel_file::companion) {
            if (copy_companion(f.path, why).empty()) return "";
            continue;
        }
        const std::string copy = copy_in(f.path, folder, f.name, why);
        if (copy.empty()) return "";
        if (f.kind == panel_file::cfg) cfg = copy;
        files.push_back({ f.kind, f.path, copy, stamp_of(f.path), stamp_of(f.path) });
    }
    return cfg;
}

void load_first_panel() {
    // Refused as `panel` refuses it, with the same line, before anything is copied.
    std::vector<panel_file> made_of;
    if (std::string why = panel_refusal({ options.file, options.gauge_dirs }, made_of); !why.empty())
        fail_at(exit_error, why);
    for (const std::string &w : options.with) load_companion(w);
    std::string why;
    const std::string cfg = copy_panel(made_of, new_load_folder(folder_part(options.file)), watched, why);
    if (cfg.empty()) fail(exit_error, why);
    load_panel(private_panel(cfg));
}

void swap_module(const std::string &old_copy, const std::string &new_copy) {
    const size_t index = gauge_index(old_copy);
    std::unique_ptr<placed_gauge> old = std::move(host.gauges[index]);
    host.gauges.erase(host.gauges.begin() + index);
    if (host.press.gauge == old.get()) release_press();
    run_routine(*old, kill);
    run_module_deinit(*old);
    free_module(*old);
    load_module(new_copy);
    std::unique_ptr<placed_gauge> fresh = std::move(host.gauges.back());
    host.gauges.pop_back();
    fresh->name = old->name, fresh->x = old->x, fresh->y = old->y, fresh->scale = old->scale;
    for (panel_window &w : host.windows) std::replace(w.gauges.begin(), w.gauges.end(), old.get(), fresh.get());
    placed_gauge &started = **host.gauges.insert(host.gauges.begin() + index, std::move(fresh));
    start_gauge(started);
    DeleteFileW(wide(old_copy).c_str());  // its folder may still hold a panel's other copies
}

void unload_gauges() {
    release_press();
    for (const auto &g : host.gauges) run_routine(*g, kill);
    for (const auto &g : host.gauges) run_module_deinit(*g);
    for (const auto &g : host.gauges) free_module(*g);
    host.gauges.clear();
    host.windows.clear();
}

void swap_panel(const std::string &cfg, std::vector<watched_file> &files) {
    const int window = host.windows.empty() ? -1 : host.windows[host.window].number;
    release_press();
    const std::vector<watched_file> before = files;
    std::map<std::string, std::unique_ptr<placed_gauge>> kept = kept_gauges(files);
    unload_gauges();
    load_panel(private_panel(cfg), [&](const std::string &module) {
        const auto it = kept.find(path_key(module));
        return it == kept.end() ? nullptr : std::move(it->second);
    });
    for (auto &[copy, g] : kept)  // one the panel did not take (it places what panel_refusal lists: none)
        if (g) host.gauges.push_back(std::move(g)), unload_last_gauge();
    for (size_t i = 0; i < files.size(); ++i)  // the new copies of the modules kept are not used
        if (files[i].copy != before[i].copy) DeleteFileW(wide(before[i].copy).c_str());
    for (size_t i = 0; i < host.windows.size(); ++i)
        if (host.windows[i].number == window) host.window = i;
}

void unload_companions() {
    for (const std::string &c : companions)
        if (HMODULE m = GetModuleHandleW(wide(full_path(c)).c_str())) forget_module(m), FreeLibrary(m);
}

}  // namespace live
