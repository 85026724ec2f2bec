#include "show/show.h"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "base/common.h"
#include "module/companions.h"
#include "module/faults.h"
#include "module/host.h"
#include "base/limits.h"
#include "module/loader.h"
#include "run/panel.h"
#include "lang/panel_cfg.h"
#include "base/text.h"
#include "picture/render.h"
#include "run/scenario.h"
#include "lang/timeline.h"

namespace {

using panel::text::lower;

show_options options;
bool panel_mode = false;

// The log on standard output: each key event, each reload and its outcome, as they happen.
void note(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

double seconds_now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / frequency;
}

std::string file_name(const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); }

// ---- private copies ----

// The window runs private copies of the files it was given, so that a build can always write the
// originals: Windows refuses to overwrite a loaded module's file, and Wine maps it as it lies on
// disk. They live in a folder of this run's own: `with` holds the companion modules, loaded once
// and kept, and each load of gauges gets a folder of its own (g1, g2, ...).
struct {
    std::string root, with;
    int loads = 0;
    // Each private copy, and each load's folder, with the file or folder the user named: messages
    // name those.
    std::map<std::string, std::string> originals;
} copies;

std::string to_originals(const std::string &message) {
    std::vector<std::pair<std::string, std::string>> names(copies.originals.begin(), copies.originals.end());
    std::sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    std::string out = message;
    for (const auto &[copy, original] : names)
        for (size_t at = out.find(copy); at != std::string::npos; at = out.find(copy, at + original.size()))
            out.replace(at, copy.size(), original);
    return out;
}

// to_originals for the fault handler, which may not allocate: the longest copy `text` starts with.
size_t copy_at(const char *text, const char *&original) {
    size_t longest = 0;
    for (const auto &[copy, name] : copies.originals)
        if (copy.size() > longest && std::strncmp(text, copy.c_str(), copy.size()) == 0)
            longest = copy.size(), original = name.c_str();
    return longest;
}

void make_folder(const std::string &path) {
    if (!CreateDirectoryW(wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail(exit_error, "cannot make the folder " + path + ": " + windows_error(GetLastError()));
}

std::string new_load_folder(const std::string &original_folder) {
    const std::string folder = copies.root + format("/g%d", ++copies.loads);
    make_folder(folder);
    copies.originals[folder] = original_folder.empty() ? "." : original_folder;
    return folder;
}

// Copies a file into a private folder under `name` (which may hold a folder part, as a panel's
// background may); returns the copy's path, and "" with `why` when it cannot. A copy never lands
// outside the folder: panel.cfg refuses such a background, and a name is checked here all the same.
std::string copy_in(const std::string &original, const std::string &folder, const std::string &name, std::string &why) {
    if (panel::leads_out_of_folder(name)) {
        why = "show: the window runs a copy of the panel, and " + quoted(name) +
              " leads out of the panel's folder: keep the file in that folder or one below it";
        return "";
    }
    std::string path = folder;
    for (size_t start = 0, slash; (slash = name.find_first_of("/\\", start)) != std::string::npos; start = slash + 1) {
        path += "/" + name.substr(start, slash - start);
        CreateDirectoryW(wide(path).c_str(), nullptr);
    }
    path = folder + "/" + name;
    if (!CopyFileW(wide(original).c_str(), wide(path).c_str(), FALSE)) {
        why = "cannot copy " + original + ": " + windows_error(GetLastError());
        return "";
    }
    copies.originals[path] = original;
    return path;
}

void remove_tree(const std::string &path) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(path + "/*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = utf8(found.cFileName);
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path + "/" + name);
            else
                DeleteFileW(wide(path + "/" + name).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(wide(path).c_str());
}

bool same_content(const std::string &a, const std::string &b) {
    std::string x, y;
    return !b.empty() && read_whole_file(a, 256u << 20, x).empty() && read_whole_file(b, 256u << 20, y).empty() &&
           x == y;
}

// ---- what runs: the gauges, from their copies ----

// A file whose rebuilds the window watches: a module, or a panel's panel.cfg or background.
struct file_stamp {
    bool exists = false;
    uint64_t size = 0, written = 0;
    bool operator==(const file_stamp &) const = default;
};

file_stamp stamp_of(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) return {};
    return { true, uint64_t(a.nFileSizeHigh) << 32 | a.nFileSizeLow,
             uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime };
}

struct watched_file {
    panel_file::kind_of kind;
    std::string path;         // the original
    std::string copy;         // its copy that runs now
    file_stamp loaded, seen;  // when it was last taken (loaded or refused), and at the last look
    // Why its content on disk was refused, while that stands; whether by a panel's check (which
    // refuses every changed file of the panel at once); and when, the latest standing being shown.
    std::string refusal{};
    bool by_panel = false;
    uint64_t refused_at = 0;
};
std::vector<watched_file> watched;
std::vector<std::string> companions;  // the private copies in `with`, in order

// Companion modules are copied into `with` once for the whole run and, once loaded, stay: the
// gauges of every load bind to the same ones, and what they hold (poke) is kept. Returns the copy,
// or "" and why.
std::string copy_companion(const std::string &original, std::string &why) {
    for (const std::string &c : companions)
        if (lower(file_name(c)) == lower(file_name(original))) return c;
    const std::string copy = copy_in(original, copies.with, file_name(original), why);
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
    const std::string folder = module.substr(0, module.size() - file_name(module).size());
    for (const import &i : imports)
        if (path_kind(folder + i.module) == path_type::file) load_companion(folder + i.module);
}

void load_single(const std::string &copy) {
    placed_gauge &g = load_module(copy);
    start_gauge(g);
}

void load_first_module() {
    for (const std::string &w : options.with) load_companion(w);
    load_companions_beside(options.file);
    std::string why;
    const std::string copy =
        copy_in(options.file, new_load_folder(folder_part(options.file)), file_name(options.file), why);
    if (copy.empty()) fail(exit_error, why);
    load_single(copy);
    watched = { { panel_file::module, options.file, copy, stamp_of(options.file), stamp_of(options.file) } };
}

panel_options private_panel(const std::string &cfg_copy) { return { cfg_copy, { copies.with } }; }

// Copies a panel's files into a new load folder: panel.cfg, backgrounds and modules side by side,
// companions into `with`, where the panel's loading finds them (`--gauges`). Returns the copy of
// panel.cfg and the files to watch, or "" and why.
std::string copy_panel(const std::string &folder, std::vector<watched_file> &files, std::string &why) {
    std::string cfg;
    for (const panel_file &f : panel_files({ options.file, options.gauge_dirs })) {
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
    if (std::string why = panel_refusal({ options.file, options.gauge_dirs }); !why.empty()) fail_at(exit_error, why);
    for (const std::string &w : options.with) load_companion(w);
    std::string why;
    const std::string cfg = copy_panel(new_load_folder(folder_part(options.file)), watched, why);
    if (cfg.empty()) fail(exit_error, why);
    load_panel(private_panel(cfg));
}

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

// A rebuilt module in place of the running one, as a host would: the gauge killed, the module's
// deinit, unloaded; the new one loaded and started where the old one was placed.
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

// Every gauge killed, its module told it goes and unloaded, as the panel host closes a panel.
void unload_gauges() {
    release_press();
    for (const auto &g : host.gauges) run_routine(*g, kill);
    for (const auto &g : host.gauges) run_module_deinit(*g);
    for (const auto &g : host.gauges) free_module(*g);
    host.gauges.clear();
    host.windows.clear();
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

// A panel whose panel.cfg or background changed comes up again from its new copies: the gauges it
// keeps placed anew, the others unloaded first, and the modules new or changed loaded.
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
    for (auto &[copy, g] : kept)  // one the panel did not take (it places what panel_files lists: none)
        if (g) host.gauges.push_back(std::move(g)), unload_last_gauge();
    for (size_t i = 0; i < files.size(); ++i)  // the new copies of the modules kept are not used
        if (files[i].copy != before[i].copy) DeleteFileW(wide(before[i].copy).c_str());
    for (size_t i = 0; i < host.windows.size(); ++i)
        if (host.windows[i].number == window) host.window = i;
}

// ---- reloading: each rebuilt file checked in a process of its own first ----

// A module that panelhost refuses ends the process that loaded it (panelhost's refusals end the
// run, from wherever they are found, module code on the stack included). So a rebuilt file is
// first run in a child panelhost, the same program, on the new copies, the way the window would
// run it: loaded, started, updated and drawn with the simulator's current variables, then killed
// and deinitialised as the next reload will. Only a file that passes replaces the running one;
// one that is refused leaves it running and the child's one line is shown.
struct {
    HANDLE process = nullptr;
    double started = 0;
    int attempt = 0;
    std::string folder, what;  // the new load's folder; the file rebuilt, for messages
    std::string module;        // the module file rebuilt, or "" for a panel's files
    std::vector<std::string> arguments;
    std::function<void()> apply;  // puts the new copies in place of the running ones
    std::vector<watched_file> files;
} check;

// What the window shows of the reloads when no refusal stands.
std::string reload_line = "watching for rebuilds";
uint64_t refusals = 0;  // made so far

// The file whose refusal the window shows: the latest that still stands, or null.
const watched_file *standing() {
    const watched_file *latest = nullptr;
    for (const watched_file &w : watched)
        if (!w.refusal.empty() && (!latest || w.refused_at > latest->refused_at)) latest = &w;
    return latest;
}

// The scenario the child runs: the window's variables, then what the window does with a gauge.
std::string write_check_scenario(const std::string &folder) {
    std::string text = "# the check of a rebuilt file: what the window does with it\n";
    for (const auto &[id, bits] : host.vars)
        if (id) text += format("set 0x%X bits:0x%016llX\n", id, (unsigned long long)bits);
    text += "update\ndraw\nupdate\ndraw\nkill\ndeinit\n";
    const std::string path = folder + "/check.scn";
    if (std::string why = replace_file(path, text.data(), text.size()); !why.empty())
        fail(exit_error, "cannot write " + path + ": " + why);
    return path;
}

std::wstring quote(const std::wstring &s) { return L"\"" + s + L"\""; }

// The child's last words (faults.h) go to a file of its own folder, never over the window's own.
void give_last_words_file() {
    const std::wstring path = wide(check.folder + "/check.words");
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    SetEnvironmentVariableW(L"PANELHOST_LAST_WORDS", path.c_str());
}

void start_check_process() {
    give_last_words_file();
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring line = quote(exe);
    for (const std::string &a : check.arguments) line += L" " + quote(wide(a));
    SECURITY_ATTRIBUTES inherited{ sizeof inherited, nullptr, TRUE };
    auto open = [&](const std::string &name, DWORD access, DWORD how) {
        return CreateFileW(wide(check.folder + "/" + name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, how, 0, nullptr);
    };
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE out = open("check.out", GENERIC_WRITE, CREATE_ALWAYS), err = open("check.err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in, start.hStdOutput = out, start.hStdError = err;
    PROCESS_INFORMATION p{};
    const bool started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &start, &p);
    const DWORD code = GetLastError();
    for (HANDLE h : { in, out, err })
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) fail(exit_error, "cannot start the check of " + check.what + ": " + windows_error(code));
    CloseHandle(p.hThread);
    check.process = p.hProcess;
    check.started = seconds_now();
    ++check.attempt;
}

void begin_check(const std::string &what, const std::string &folder, std::vector<std::string> arguments,
                 std::function<void()> apply, std::vector<watched_file> files = {}) {
    check.what = what, check.folder = folder, check.attempt = 0;
    check.module = files.empty() ? what : "";
    check.arguments = std::move(arguments);
    check.apply = std::move(apply);
    check.files = std::move(files);
    reload_line = "checking the rebuilt " + what;
    start_check_process();
}

// panelhost's one line without its "panelhost: ".
std::string without_program(std::string line) {
    if (line.rfind("panelhost: ", 0) == 0) line.erase(0, 11);
    return line;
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
    const std::string copy = copy_in(w.path, folder, file_name(w.copy), why);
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
    if (std::string why = panel_refusal({ options.file, options.gauge_dirs }); !why.empty())
        return refuse_reload(without_program(why), "");
    std::vector<watched_file> files;
    std::string why;
    const std::string folder = new_load_folder(folder_part(options.file));
    const std::string cfg = copy_panel(folder, files, why);
    if (cfg.empty()) return remove_tree(folder), refuse_reload(why, "");
    std::vector<std::string> arguments = { "panel",     "--quiet", "--gauges",
                                           copies.with, cfg,       write_check_scenario(folder) };
    begin_check(
        options.file, folder, arguments, [cfg] { swap_panel(cfg, check.files); }, files);
}

// What the child wrote to a file of its folder (at most 1 MiB). Under Wine a process is seen to
// end before its handles are closed, so the file is opened sharing writes with them.
std::string child_output(const std::string &name) {
    HANDLE f = CreateFileW(wide(check.folder + "/" + name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(" + name + " cannot be read: " + windows_error(GetLastError()) + ")";
    std::string text(1u << 20, '\0');
    DWORD got = 0;
    if (!ReadFile(f, text.data(), DWORD(text.size()), &got, nullptr)) got = 0;
    CloseHandle(f);
    text.resize(got);
    return text;
}

// The last line of a text that is not blank: panelhost's one line on a refusal.
std::string last_line(const std::string &text) {
    std::string last;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (std::string line = text.substr(start, end - start); line.find_first_not_of(" \r") != std::string::npos)
            last = line;
        start = end + 1;
    }
    return last;
}

// The rebuilt files passed: they replace the running ones.
void accept_check() {
    check.apply();
    if (!check.files.empty()) {  // a panel's: every copy it ran is done with, but the modules kept
        std::vector<std::string> old_folders;
        for (const watched_file &w : watched) old_folders.push_back(folder_part(w.copy));
        watched = std::move(check.files);
        for (const std::string &f : old_folders)
            if (std::none_of(watched.begin(), watched.end(),
                             [&](const watched_file &w) { return folder_part(w.copy) == f; }))
                remove_tree(f);
    }
    for (watched_file &w : watched)
        if (w.path == check.module) w.refusal.clear();
    char when[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&now));
    reload_line = "reloaded " + check.what + " at " + when;
    note("reloaded " + check.what);
}

// A line of the child's without the scenario's place or "panelhost: ", naming the files the user gave.
std::string child_line(std::string line) {
    const std::string scenario = check.folder + "/check.scn:";
    if (line.rfind(scenario, 0) == 0 && line.find(": ", scenario.size()) != std::string::npos)
        line.erase(0, line.find(": ", scenario.size()) + 2);
    return to_originals(without_program(line));
}

// Where module code ran as the child died, by its last words: " in ROUTINE" or ", after ROUTINE
// returned", and the module when a panel's check ran several; "" before any ran.
std::string last_place() {
    std::string words = child_output("check.words");
    words.resize(std::min(words.find('\0'), words.size()));
    const size_t end = words.find('\n');
    if (end == std::string::npos) return "";
    std::string module = child_line(words.substr(0, end));
    const std::string where = to_originals(words.substr(end + 1, words.find('\n', end + 1) - end - 1));
    if (module.size() >= 2 && module.compare(module.size() - 2, 2, ": ") == 0) module.resize(module.size() - 2);
    return where.empty() || module.empty() || module == check.what ? where : where + " of " + module;
}

// A child that ended without its one line. A fault that no handler could report ends a process
// with the exception's code, as Windows reports a crashed process, or kills it by a signal, which
// Wine reports as exit code 0, an exit that panelhost makes only after its summary.
std::string silent_end(DWORD code, const std::string &out) {
    const std::string who = "the check of " + check.what, where = last_place();
    if (code == 0)
        return who + " was killed by a signal" + where +
               (where.rfind(" in ", 0) == 0 ? ": a fault in module code that no handler could report, as when it "
                                              "wrecks its stack pointer (Wine gives the process exit code 0)"
                                            : ": a crash outside any module's code (Wine's, the emulator's or "
                                              "panelhost's own; Wine gives the process exit code 0)");
    if (code >= 0x80000000u)
        return format("%s crashed with exception 0x%08lX (%s)%s, saying nothing", who.c_str(), (unsigned long)code,
                      exception_name(code), where.c_str());
    return format("%s ended with exit code %lu%s and no message%s", who.c_str(), (unsigned long)code, where.c_str(),
                  out.empty() ? ", nor any output" : (": " + printable(out, 200)).c_str());
}

// Why the child refused: its one line, "SCENARIO:LINE: MODULE: why" or "panelhost: MODULE: why",
// cut to the module and why, naming the files the user gave.
std::string refusal(const std::string &last, DWORD code, const std::string &out) {
    return last.empty() ? silent_end(code, out) : child_line(last);
}

// The child's verdict, once it has ended (or after 120 s, when it is ended).
void finish_check() {
    const bool ended = WaitForSingleObject(check.process, 0) == WAIT_OBJECT_0;
    if (!ended && seconds_now() - check.started < 120) return;
    DWORD code = 0;
    if (ended) {
        GetExitCodeProcess(check.process, &code);
    } else {
        TerminateProcess(check.process, exit_error);
        WaitForSingleObject(check.process, 5000);
    }
    CloseHandle(check.process);
    check.process = nullptr;
    const std::string out = child_output("check.out"), last = last_line(child_output("check.err"));
    if (ended && code == 0 && out.find("every expectation held") != std::string::npos) return accept_check();
    // Under an emulator the child itself may now and then crash or fault in the system's own code,
    // as tools/wine-run knows: that is tried once more, never a fault the module makes.
    const bool chance = ended && (last.empty() || last.find("(the system's own code)") != std::string::npos);
    if (chance && check.attempt < 2) return start_check_process();
    const std::string why =
        ended ? refusal(last, code, out) : format("the check of %s did not end within 120 s", check.what.c_str());
    remove_tree(check.folder);  // its last words read
    refuse_reload(why, check.module);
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

// Looks at the watched files four times a second. A file is taken once it has stayed the same
// for a look (a build writing it is done), and only when its content differs from its copy: a
// panel's file (panel.cfg, a background) reloads the panel, and else a changed module, one a
// look, reloads itself.
double next_look = 0;

void look_at_files(double now) {
    if (check.process) return finish_check();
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
    if (changed.empty()) return;
    if (std::any_of(changed.begin(), changed.end(),
                    [](const watched_file *w) { return w->kind != panel_file::module; })) {
        for (watched_file &w : watched) w.loaded = w.seen;
        return reload_panel();
    }
    changed[0]->loaded = changed[0]->seen;
    reload_module(*changed[0]);
}

// ---- the simulator's variables ----

// A variable's name and steps from the table of named ones; any other steps by 1 and 10.
named_variable variable(uint32_t id) {
    for (const named_variable &k : named_variables)
        if (k.id == id) return k;
    return { nullptr, id, nullptr, nullptr, 1, 10 };
}

double value_of(uint32_t id) {
    double v;
    const uint64_t bits = host.vars[id];
    std::memcpy(&v, &bits, 8);
    return v;
}

void set_value(uint32_t id, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    host.vars[id] = bits;
}

// The variables the gauges have read (the host keeps each one asked for) or the scenario or keys set.
std::vector<uint32_t> variables() {
    std::vector<uint32_t> out;
    for (const auto &[id, bits] : host.vars)
        if (id) out.push_back(id);
    return out;
}

std::string variable_text(uint32_t id) {
    const named_variable k = variable(id);
    const double v = value_of(id);
    std::string text = (k.name ? std::string(k.name) + " " : "variable ") + hex(id) + " = " + show(v);
    if (id == 0x49 && std::isfinite(v)) text += format(" m (%.0f ft)", v / 0.3048);
    if (id == 0x02 && std::isfinite(v)) text += format(" (%g m)", v / 256);
    return text;
}

uint32_t selected = 0;  // the variable the keys change
bool typing = false;    // V: a variable's id being typed
std::string typed;

void step_variable(int steps, bool big) {
    const std::vector<uint32_t> list = variables();
    if (list.empty()) return;
    if (std::find(list.begin(), list.end(), selected) == list.end()) selected = list[0];
    const named_variable k = variable(selected);
    double v = value_of(selected);
    if (!std::isfinite(v)) v = 0;
    v += steps * (big ? k.big_step : k.step);
    set_value(selected, std::fabs(v) < 1e-9 ? 0.0 : v);
    note(variable_text(selected));
}

// ---- the window ----

HWND window = nullptr;
int32_t picture_width = 0, picture_height = 0;
constexpr int line_height = 15, status_lines = 8, least_width = 640;
int status_height() { return status_lines * line_height + 8; }

// The client area drawn off screen, one 32-bit pixel each, then put on the screen whole.
struct {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    uint32_t *pixels = nullptr;
    int width = 0, height = 0;
} canvas;
HFONT font = nullptr;
std::vector<uint8_t> last_picture;  // what the canvas shows of the gauges, to draw only a change
std::string last_status;

int client_width() { return std::max(picture_width * options.scale, least_width); }
int client_height() { return picture_height * options.scale + status_height(); }

// A picture of width x height at --scale within the largest window panelhost shows, or the run
// ends saying so: refused before the window opens, and when a rebuild or another of the panel's
// windows brings a larger picture.
void hold_to_window(int64_t width, int64_t height) {
    const int s = options.scale;
    const std::string why = limits::beyond(width * s, height * s, limits::window_side, "window panelhost shows");
    if (why.empty()) return;
    const int64_t most = std::max<int64_t>(1, limits::window_side / std::max<int64_t>({ 1, width, height }));
    fail(exit_error, format("show: at --scale %d the picture of %lld x %lld pixels is %s: give --scale %lld at most", s,
                            (long long)width, (long long)height, why.c_str(), (long long)most));
}

void make_canvas() {
    if (canvas.dc) DeleteDC(canvas.dc), DeleteObject(canvas.bitmap);
    canvas.width = client_width(), canvas.height = client_height();
    BITMAPINFO info{};
    info.bmiHeader = { sizeof(BITMAPINFOHEADER), canvas.width, -canvas.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    void *bits = nullptr;
    canvas.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // It leaves the last error code as another call set it: what it wants is what there is to say.
    if (!canvas.bitmap)
        fail(exit_error,
             format("cannot make the window's picture of %d x %d pixels (%lld MB): the system has no memory "
                    "for it",
                    canvas.width, canvas.height, (long long)canvas.width * canvas.height * 4 >> 20));
    canvas.pixels = static_cast<uint32_t *>(bits);
    canvas.dc = CreateCompatibleDC(nullptr);
    SelectObject(canvas.dc, canvas.bitmap);
    std::fill(canvas.pixels, canvas.pixels + size_t(canvas.width) * canvas.height, 0x202020u);
    last_picture.clear();
    last_status.clear();
}

void fit_window() {
    RECT r{ 0, 0, client_width(), client_height() };
    const DWORD style = DWORD(GetWindowLongW(window, GWL_STYLE));
    AdjustWindowRect(&r, style, FALSE);
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    make_canvas();
}

// The gauges' picture as `png` writes it: each pixel `scale` x `scale`, at the top left.
bool draw_picture() {
    const picture &p = shown_picture();
    if (p.width != picture_width || p.height != picture_height) {
        hold_to_window(p.width, p.height);
        picture_width = p.width, picture_height = p.height;
        fit_window();
    }
    if (p.rgb == last_picture) return false;
    last_picture = p.rgb;
    const int s = options.scale;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t *c = p.at(x, y);
            const uint32_t pixel = uint32_t(c[0]) << 16 | c[1] << 8 | c[2];
            for (int dy = 0; dy < s; ++dy)
                std::fill_n(&canvas.pixels[size_t(y * s + dy) * canvas.width + size_t(x) * s], s, pixel);
        }
    return true;
}

// ---- the mouse ----

int32_t mouse_x = -1, mouse_y = -1;  // the picture pixel under the mouse, or -1
rectangle_under hover;
bool held = false, held_repeats = false;  // the button held, on a rectangle that repeats
double pressed_at = 0, next_repeat = 0;
// A held button repeats as the simulator's panels do for a rectangle with the repeat flag: the
// first repeat 0.4 s after the press, then 8 a second.
constexpr double repeat_delay = 0.4, repeat_interval = 0.125;

const char *cursor_name(int32_t kind) {
    switch (kind) {
        case rec::up_arrow: return "up arrow";
        case rec::down_arrow: return "down arrow";
        case rec::hand: return "hand";
        case rec::no_cursor: return "no cursor";
    }
    return nullptr;
}

// Windows has no stock down arrow: the up arrow's shape, drawn pointing down, made here.
HCURSOR made_down_arrow() {
    static HCURSOR made = [] {
        uint8_t and_mask[32 * 4], xor_mask[32 * 4];
        std::memset(and_mask, 0xFF, sizeof and_mask);
        std::memset(xor_mask, 0, sizeof xor_mask);
        auto inside = [](int x, int y) {
            const bool shaft = y >= 2 && y < 18 && x >= 13 && x <= 18;
            const bool head = y >= 16 && y <= 29 && std::abs(2 * x - 31) <= 2 * (29 - y) + 1;
            return shaft || head;
        };
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) edge |= inside(x + dx, y + dy);
                if (!edge) continue;
                and_mask[y * 4 + x / 8] &= uint8_t(~(0x80 >> (x % 8)));  // black outline, white inside
                if (inside(x, y)) xor_mask[y * 4 + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        return CreateCursor(GetModuleHandleW(nullptr), 15, 30, 32, 32, and_mask, xor_mask);
    }();
    return made;
}

HCURSOR cursor_for(int32_t kind) {
    if (kind == rec::up_arrow) return LoadCursorA(nullptr, IDC_UPARROW);
    if (kind == rec::down_arrow) return made_down_arrow();
    if (kind == rec::hand) return LoadCursorA(nullptr, IDC_HAND);
    return LoadCursorA(nullptr, IDC_ARROW);
}

void find_hover() {
    const rectangle_under before = hover;
    hover = mouse_x < 0 ? rectangle_under{} : rectangle_at(mouse_x, mouse_y);
    if (mouse_x >= 0 && (hover.gauge != before.gauge || hover.index != before.index || hover.cursor != before.cursor))
        SetCursor(cursor_for(hover.gauge ? hover.cursor : 0));
}

std::string hover_text() {
    if (!hover.gauge) return "";
    const char *cursor = cursor_name(hover.cursor);
    // A rectangle without a help id of its own shows its parent's.
    const std::string help = hover.help || !hover.parent_help ? "help id " + hex(hover.help)
                                                              : "help id " + hex(hover.parent_help) + " (its parent's)";
    return format("%s rectangle %d, %s, %s%s", hover.gauge->name.c_str(), hover.index,
                  cursor ? cursor : format("cursor %d", hover.cursor).c_str(), help.c_str(),
                  hover.flags & rec::repeat ? ", repeats while held" : "");
}

// ---- a frame ----

std::vector<key_event> recent_events;  // most recent last
uint64_t frames = 0;

void take_events() {
    for (const key_event &e : host.events) note("event " + events_text({ e }, true));
    recent_events.insert(recent_events.end(), host.events.begin(), host.events.end());
    if (recent_events.size() > 64) recent_events.erase(recent_events.begin(), recent_events.end() - 64);
    host.events.clear();
    // Nothing examines the calls and entries here: dropped, so that a long run stays small.
    host.calls.clear();
    host.entered.clear();
}

std::string title_text() {
    std::string title = "panelhost show " + options.file;
    if (const std::string h = hover_text(); !h.empty()) title += " - " + h;
    if (standing()) title += " - reload refused";
    return title;
}

std::vector<std::string> status_text() {
    std::vector<std::string> lines;
    const std::string h = hover_text();
    lines.push_back("mouse: " + (h.empty() ? std::string("on no rectangle") : h));
    std::string vars;
    if (typing) {
        vars = "variable id, hex: " + typed + "_  (Enter adds it, Esc cancels)";
    } else {
        for (uint32_t id : variables()) {
            const std::string t = variable_text(id);
            vars += (vars.empty() ? "" : "   ") + (id == selected ? "[" + t + "]" : t);
        }
        if (vars.empty()) vars = "the gauges have read no variable yet (V adds one by id)";
    }
    lines.push_back("variables: " + vars);
    std::vector<key_event> latest(recent_events.rbegin(), recent_events.rend());
    if (latest.size() > 16) latest.resize(16);
    lines.push_back("key events, latest first: " +
                    (latest.empty() ? std::string("none yet") : events_text(latest, false)));
    const watched_file *refused = standing();
    lines.push_back("reload: " +
                    (refused ? "reload refused, the last good one runs: " + refused->refusal : reload_line));
    return lines;
}

const wchar_t *const keys_help =
    L"keys: Tab next variable, Up/Down one step, PgUp/PgDn ten, Home zero, V variable by id, W next window, "
    L"Esc close";

void draw_status() {
    const std::vector<std::string> lines = status_text();
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    if (all == last_status) return;
    last_status = all;
    const int top = picture_height * options.scale;
    RECT area{ 0, top, canvas.width, canvas.height };
    HBRUSH ground = CreateSolidBrush(RGB(0x20, 0x20, 0x20));
    FillRect(canvas.dc, &area, ground);
    DeleteObject(ground);
    SelectObject(canvas.dc, font);
    SetBkMode(canvas.dc, TRANSPARENT);
    // Lines: mouse (1), variables (2), events (1), reload (2), keys (1).
    const int rows[] = { 1, 2, 1, 2 };
    int y = top + 4;
    for (size_t i = 0; i < lines.size(); ++i) {
        SetTextColor(canvas.dc, i == 3 && standing() ? RGB(0xFF, 0x80, 0x60) : RGB(0xE0, 0xE0, 0xE0));
        RECT r{ 6, y, canvas.width - 6, y + rows[i] * line_height };
        const std::wstring w = wide(lines[i]);
        DrawTextW(canvas.dc, w.c_str(), int(w.size()), &r, DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
        y += rows[i] * line_height;
    }
    SetTextColor(canvas.dc, RGB(0x90, 0x90, 0x90));
    RECT r{ 6, y, canvas.width - 6, y + 2 * line_height };
    DrawTextW(canvas.dc, keys_help, -1, &r, DT_WORDBREAK | DT_NOPREFIX);
    SetWindowTextW(window, wide(title_text()).c_str());
}

void repaint() {
    const bool changed = draw_picture();
    const std::string before = last_status;
    draw_status();
    if (changed || before != last_status) InvalidateRect(window, nullptr, FALSE);
}

void frame(double now) {
    if (!selected && !variables().empty()) selected = variables()[0];
    for (const auto &g : host.gauges) run_routine(*g, update);
    if (held) {
        // Repeats due since the last frame, but never a burst after a stall.
        if (now - next_repeat > 4 * repeat_interval) next_repeat = now;
        for (; now >= next_repeat; next_repeat += repeat_interval) {
            repeat_press();
            if (held_repeats) note(format("repeat after %.3f s", now - pressed_at));
        }
    }
    ++frames;
    look_at_files(now);
    find_hover();
    take_events();
    repaint();
}

// ---- input ----

bool to_picture(LPARAM l, int32_t &x, int32_t &y) {
    const int cx = GET_X_LPARAM(l), cy = GET_Y_LPARAM(l);
    if (cx < 0 || cy < 0 || cx >= picture_width * options.scale || cy >= picture_height * options.scale) return false;
    x = cx / options.scale, y = cy / options.scale;
    return true;
}

// V: a variable's id typed in hex, "0x" or not; Enter selects it (and adds it to those shown).
void typed_key(WPARAM k) {
    if (k == VK_ESCAPE) typing = false;
    if (k == VK_BACK && !typed.empty()) typed.pop_back();
    if (k != VK_RETURN) return;
    typing = false;
    int64_t id;
    const std::string number = typed.rfind("0x", 0) == 0 || typed.rfind("0X", 0) == 0 ? typed : "0x" + typed;
    if (parse_int(number, id) && id > 0 && id <= 0xFFFFFFFF) {
        selected = uint32_t(id);
        host.vars.try_emplace(selected, 0);
    }
}

void next_variable(int direction) {
    const std::vector<uint32_t> list = variables();
    if (list.empty()) return;
    const auto at = std::find(list.begin(), list.end(), selected);
    const size_t n = list.size(), i = at == list.end() ? n - 1 : size_t(at - list.begin());
    selected = list[(i + n + direction) % n];
}

void zero_variable() {
    const std::vector<uint32_t> list = variables();
    if (std::find(list.begin(), list.end(), selected) == list.end()) return;
    set_value(selected, 0);
    note(variable_text(selected));
}

struct key_action {
    WPARAM key;
    void (*act)();
};
constexpr key_action key_actions[] = {
    { VK_ESCAPE, [] { DestroyWindow(window); } },
    { VK_TAB, [] { next_variable(GetKeyState(VK_SHIFT) < 0 ? -1 : 1); } },
    { VK_UP, [] { step_variable(1, false); } },
    { VK_DOWN, [] { step_variable(-1, false); } },
    { VK_PRIOR, [] { step_variable(1, true); } },
    { VK_NEXT, [] { step_variable(-1, true); } },
    { VK_HOME, zero_variable },
    { 'V', [] { typing = true, typed.clear(); } },
    { 'W', [] { host.window = host.windows.empty() ? 0 : (host.window + 1) % host.windows.size(); } },
};

void key(WPARAM k) {
    if (typing) return typed_key(k);
    for (const key_action &a : key_actions)
        if (a.key == k) return a.act();
}

void mouse_moved(HWND h, LPARAM l) {
    int32_t x, y;
    if (!to_picture(l, x, y)) x = y = -1;
    if (x != mouse_x || y != mouse_y) {
        mouse_x = x, mouse_y = y;
        find_hover();
        repaint();
    }
    TRACKMOUSEEVENT track{ sizeof track, TME_LEAVE, h, 0 };
    TrackMouseEvent(&track);
}

void button_down(HWND h, LPARAM l) {
    int32_t x, y;
    if (!to_picture(l, x, y) || held) return;
    SetCapture(h);
    held = true;
    pressed_at = seconds_now();
    next_repeat = pressed_at + repeat_delay;
    note(format("press at (%d, %d)", x, y));
    held_repeats = (rectangle_at(x, y).flags & rec::repeat) != 0;
    press_at(x, y);
    take_events();
    repaint();
}

// The button up, or the mouse taken away from the window while it was held.
void button_up(bool up) {
    if (!held) return;
    held = false;
    release_press();
    // How long the window saw it held: a repeat is due only from repeat_delay on.
    note(format("release after %.3f s", seconds_now() - pressed_at));
    if (up) ReleaseCapture();
}

LRESULT CALLBACK window_procedure(HWND h, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            BitBlt(dc, 0, 0, canvas.width, canvas.height, canvas.dc, 0, 0, SRCCOPY);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_MOUSEMOVE: mouse_moved(h, l); return 0;
        case WM_MOUSELEAVE:
            mouse_x = mouse_y = -1;
            find_hover();
            repaint();
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(l) != HTCLIENT) break;
            SetCursor(cursor_for(hover.gauge ? hover.cursor : 0));
            return TRUE;
        case WM_LBUTTONDOWN: button_down(h, l); return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED: button_up(message == WM_LBUTTONUP); return 0;
        case WM_KEYDOWN:
            key(w);
            repaint();
            return 0;
        case WM_CHAR:
            if (typing && std::isxdigit(int(w)) && typed.size() < 10) {
                typed += char(w);
                repaint();
            }
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(h, message, w, l);
}

void open_window() {
    for (const panel_window &w : host.windows) hold_to_window(w.background.width, w.background.height);
    const picture &p = shown_picture();
    hold_to_window(p.width, p.height);
    WNDCLASSW c{};
    c.lpfnWndProc = window_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = nullptr;  // set for each place: WM_SETCURSOR
    c.lpszClassName = L"panelhost show";
    if (!RegisterClassW(&c)) fail(exit_error, "cannot open a window: " + windows_error(GetLastError()));
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    picture_width = p.width, picture_height = p.height;
    RECT r{ 0, 0, client_width(), client_height() };
    AdjustWindowRect(&r, style, FALSE);
    window = CreateWindowW(c.lpszClassName, wide(title_text()).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, c.hInstance, nullptr);
    if (!window)
        fail(exit_error,
             "cannot open a window (on Linux Wine needs an X display: bin/panelhost opens it on DISPLAY, or on "
             "WINE_RUN_DISPLAY where that is set): " +
                 windows_error(GetLastError()));
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    make_canvas();
    repaint();
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    POINT origin{ 0, 0 };
    ClientToScreen(window, &origin);
    note(format("window open: %s, picture %dx%d at scale %d, client area at (%ld, %ld), %dx%d, %d updates a second",
                options.file.c_str(), picture_width, picture_height, options.scale, origin.x, origin.y, client_width(),
                client_height(), options.rate));
}

// Updates the schedule had due while the run was behind, and skipped: with those made, they account
// for the rate on a machine that stalls the window.
double skipped = 0;

// Updates and draws at the rate given, on a schedule that keeps the average exact (no drift); a
// run that falls behind skips updates rather than bursting.
double run_window() {
    const double period = 1.0 / options.rate, start = seconds_now();
    double next = start;
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) return seconds_now() - start;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        const double now = seconds_now();
        if (options.seconds && now - start >= options.seconds) return now - start;
        if (now >= next) {
            frame(now);
            next += period;
            if (now - next > 4 * period) {
                skipped += (now + period - next) / period;
                next = now + period;
            }
            continue;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::ceil((next - now) * 1000)), QS_ALLINPUT);
    }
}

void close_down() {
    unload_gauges();
    for (const std::string &c : companions)
        if (HMODULE m = GetModuleHandleW(wide(full_path(c)).c_str())) forget_module(m), FreeLibrary(m);
    if (check.process) TerminateProcess(check.process, exit_error), WaitForSingleObject(check.process, 5000);
    remove_tree(copies.root);
}

}  // namespace

int show_window(const show_options &given) {
    options = given;
    host.quiet = true;
    const std::string name = lower(file_name(options.file));
    panel_mode = name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0;
    if (!panel_mode && path_kind(options.file) != path_type::file)  // a panel's: panel_refusal says it
        fail(exit_error,
             "show: " + options.file +
                 (path_kind(options.file) == path_type::none ? ": there is no such file" : ": it is a folder"));
    if (!options.scenario.empty()) read_scenario_file(options.scenario, options.out, options.force);

    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) fail(exit_error, "show: no temporary folder: " + windows_error(GetLastError()));
    copies.root = utf8(temp) + format("panelhost-show-%lu", GetCurrentProcessId());
    copies.with = copies.root + "/with";
    make_folder(copies.root);
    make_folder(copies.with);
    rewrite_message = to_originals;
    original_at = copy_at;
    std::atexit([] { remove_tree(copies.root); });  // also after a refusal ends the run

    const auto start = [] { panel_mode ? load_first_panel() : load_first_module(); };
    if (options.scenario.empty()) {
        start();
    } else {
        run_scenario_on(start, true);
        const step_order end = scenario_end_order();
        if (end.killed || end.deinitialised)
            fail(exit_error, format("%s leaves the gauges %s (line %d), but the window runs installed gauges: end it "
                                    "with '%s'",
                                    options.scenario.c_str(), end.deinitialised ? "deinitialised" : "killed",
                                    end.deinitialised ? end.deinitialised : end.killed,
                                    end.deinitialised ? "init' and 'install" : "install"));
        release_press();  // the real mouse's button is up
        take_events();
    }
    open_window();
    const double seconds = run_window();
    close_down();
    note(format("closed: %llu updates in %.1f s, %.1f a second, %.0f skipped while behind", (unsigned long long)frames,
                seconds, seconds > 0 ? double(frames) / seconds : 0.0, skipped));
    return 0;
}
