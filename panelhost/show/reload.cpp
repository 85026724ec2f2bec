#include "show/reload.h"

#include <algorithm>
#include <ctime>
#include <functional>

#include "base/common.h"
#include "show/check.h"
#include "show/copies.h"
#include "show/design.h"
#include "show/session.h"

namespace live {
namespace {

// The reload being checked: what it puts in place once the check passes.
struct {
    std::string what;             // the file rebuilt, for messages
    std::string module;           // the module file rebuilt, or "" for a panel's files
    std::function<void()> apply;  // puts the new copies in place of the running ones
    std::vector<watched_file> files;
} pending;

std::string reload_line = "watching for rebuilds";
bool held = false;      // a panel's file changed on disk, not reloaded over gauges moved and not written
uint64_t refusals = 0;  // made so far

void begin_check(const std::string &what, const std::string &folder, std::vector<std::string> arguments,
                 std::function<void()> apply, std::vector<watched_file> files = {}) {
    pending.what = what;
    pending.module = files.empty() ? what : "";
    pending.apply = std::move(apply);
    pending.files = std::move(files);
    reload_line = "checking the rebuilt " + what;
    start_check(what, folder, std::move(arguments));
}

// A refusal stands on the files refused: a module's on the module, a panel's on every file of the
// panel that differs from the copy that runs.
void refuse_reload(const std::string &why, const std::string &module) {
    ++refusals;
    for (watched_file &w : watched)
        if (module.empty() ? !same_content(w.path, w.copy) : w.path == module)
            w.refusal = why, w.by_panel = module.empty(), w.refused_at = refusals;
    note("reload refused: " + why);
}

void reload_module(watched_file &w) {
    std::string why;
    const std::string folder = new_load_folder(folder_part(w.path));
    const std::string copy = copy_in(w.path, folder, file_part(w.copy), why);
    if (copy.empty()) return remove_tree(folder), refuse_reload(why, w.path);
    std::vector<std::string> arguments = { "run", "--quiet" };
    for (const std::string &c : companions) arguments.insert(arguments.end(), { "--with", c });
    arguments.insert(arguments.end(), { copy, write_check_scenario(folder) });
    const std::string old_copy = w.copy, path = w.path;
    begin_check(w.path, folder, arguments, [old_copy, copy, path] {
        swap_module(old_copy, copy);
        bool in_use = false;
        for (watched_file &f : watched) {
            if (f.path == path) f.copy = copy;
            in_use |= folder_part(f.copy) == folder_part(old_copy);
        }
        if (!in_use) remove_tree(folder_part(old_copy));
    });
}

void reload_panel() {
    std::vector<panel_file> made_of;
    if (std::string why = panel_refusal({ options.file, options.gauge_dirs }, made_of); !why.empty())
        return refuse_reload(without_program(why), "");
    std::vector<watched_file> files;
    std::string why;
    const std::string folder = new_load_folder(folder_part(options.file));
    const std::string cfg = copy_panel(made_of, folder, files, why);
    if (cfg.empty()) return remove_tree(folder), refuse_reload(why, "");
    std::vector<std::string> arguments = { "panel",       "--quiet", "--gauges",
                                           with_folder(), cfg,       write_check_scenario(folder) };
    begin_check(
        options.file, folder, arguments, [cfg] { swap_panel(cfg, pending.files); }, files);
}

// The rebuilt files passed: they replace the running ones.
void accept_check() {
    pending.apply();
    if (!pending.files.empty()) {  // a panel's: every copy it ran is done with, but the modules kept
        std::vector<std::string> old_folders;
        for (const watched_file &w : watched) old_folders.push_back(folder_part(w.copy));
        watched = std::move(pending.files);
        for (const std::string &f : old_folders)
            if (std::none_of(watched.begin(), watched.end(),
                             [&](const watched_file &w) { return folder_part(w.copy) == f; }))
                remove_tree(f);
    }
    for (watched_file &w : watched)
        if (w.path == pending.module) w.refusal.clear();
    char when[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&now));
    reload_line = "reloaded " + pending.what + " at " + when;
    note("reloaded " + pending.what);
    design_reloaded();
}

void finish_check() {
    std::string why;
    switch (check_verdict(why)) {
        case check_result::running: return;
        case check_result::passed: return accept_check();
        case check_result::refused: return refuse_reload(why, pending.module);
    }
}

// A file back as the copy that runs: nothing to reload, and its refusal no longer stands. A
// panel's refusal goes from every file it stood on, since it was the panel's as a whole: those of
// them still changed are taken again at the next look, as they are now.
void back_as_it_runs(watched_file &back) {
    if (back.refusal.empty()) return;
    if (back.by_panel)
        for (watched_file &w : watched)
            if (w.by_panel && !w.refusal.empty()) w.refusal.clear(), w.loaded = {};
    back.refusal.clear();
    reload_line = back.path + " is back as it runs: the running copy stands";
    note("back as it runs: " + back.path);
    if (const watched_file *w = standing()) note("still refused: " + w->refusal);
}

// A file is taken once it has stayed the same for a look (a build writing it is done), and only
// when its content differs from its copy: a panel's file (panel.cfg, a background) reloads the
// panel, and else a changed module, one a look, reloads itself.
double next_look = 0;

}  // namespace

const watched_file *standing() {
    const watched_file *latest = nullptr;
    for (const watched_file &w : watched)
        if (!w.refusal.empty() && (!latest || w.refused_at > latest->refused_at)) latest = &w;
    return latest;
}

const std::string &reload_text() { return reload_line; }

bool panel_change_held() { return held; }

void look_at_files(double now) {
    if (check_running()) return finish_check();
    if (now < next_look) return;
    next_look = now + 0.25;
    std::vector<watched_file *> changed;
    for (watched_file &w : watched) {
        const file_stamp s = stamp_of(w.path);
        const bool settled = s == w.seen;
        w.seen = s;
        if (!s.exists || s == w.loaded || !settled) continue;
        if (!same_content(w.path, w.copy)) {
            changed.push_back(&w);
            continue;
        }
        w.loaded = s;
        back_as_it_runs(w);
    }
    const auto panel_file_changed = [](const watched_file *w) { return w->kind != panel_file::module; };
    const bool was_held = held;
    held = design_unwritten() && std::any_of(changed.begin(), changed.end(), panel_file_changed);
    if (held && !was_held) note("held: the panel changed on disk is not reloaded over gauges moved and not written");
    if (held) changed.erase(std::remove_if(changed.begin(), changed.end(), panel_file_changed), changed.end());
    if (changed.empty()) return;
    if (std::any_of(changed.begin(), changed.end(),
                    [](const watched_file *w) { return w->kind != panel_file::module; })) {
        for (watched_file &w : watched) w.loaded = w.seen;
        return reload_panel();
    }
    changed[0]->loaded = changed[0]->seen;
    reload_module(*changed[0]);
}

}  // namespace live
