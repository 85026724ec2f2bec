#include "run/panel.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "picture/bitmap.h"
#include "base/common.h"
#include "module/host.h"
#include "module/loader.h"
#include "module/records.h"
#include "lang/panel_cfg.h"
#include "lang/panel_lint.h"
#include "base/text.h"
#include "picture/render.h"
#include "run/scenario.h"
#include "run/shown.h"

namespace {

using panel::text::lower;

std::string joined(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// Each folder's files, listed once and kept for one pass over a panel: a panel names each module,
// and Windows matches names without regard to case, so a folder listed for each name would cost
// the folder's size for every gauge placed.
class folder_listings {
public:
    // The file of that name in a folder, its name matched without regard to case: the folder's own
    // spelling, or "" when there is none.
    std::string find(const std::string &folder, const std::string &name) {
        const std::unordered_map<std::string, std::string> &files = listing(folder);
        const auto it = files.find(lower(name));
        return it == files.end() ? "" : joined(folder, it->second);
    }

private:
    std::map<std::string, std::unordered_map<std::string, std::string>> listed_;  // by folder: lower case to own

    const std::unordered_map<std::string, std::string> &listing(const std::string &folder) {
        const auto [it, fresh] = listed_.try_emplace(folder);
        if (!fresh) return it->second;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(wide(joined(folder.empty() ? "." : folder, "*")).c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return it->second;
        do {
            const std::string entry = utf8(found.cFileName);
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) it->second.try_emplace(lower(entry), entry);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return it->second;
    }
};

// Where the panel's files are looked for: beside panel.cfg, then each --gauges folder.
std::vector<std::string> places(const panel_options &o) {
    std::vector<std::string> out = { folder_part(o.cfg) };
    out.insert(out.end(), o.gauge_dirs.begin(), o.gauge_dirs.end());
    return out;
}

// The panel as the lint asks for it: modules and backgrounds, read from the files without
// running any module's code; each file read once, and kept for loading the panel after the lint.
class files : public panel::panel_environment {
public:
    explicit files(panel_options o) : options_(std::move(o)) {}

    panel::module_lookup module(const std::string &file) override {
        panel::module_lookup out = found_module(file).lookup;
        if (const auto areas = click_areas_.find(lower(file)); out.facts && areas != click_areas_.end())
            out.facts->click_areas = areas->second;
        return out;
    }

    // The bytes of the module file found for gaugeNN=FILE, as the lint read them.
    const std::vector<uint8_t> &module_file(const std::string &file) { return found_module(file).bytes; }

    // Asked once for each: a panel loaded since has its companions loaded, from wherever they came.
    panel::companion_lookup companion(const panel::module_facts &importer, const std::string &name) override {
        const auto [it, fresh] = companions_.try_emplace(importer.path + "|" + lower(name));
        if (fresh) {
            const companion_search c = find_companion(full_path(importer.path), name);
            it->second = { c.loaded || !c.file.empty(), c.stand_in, c.file, c.problem, c.looked_in };
        }
        return it->second;
    }

    // The click areas of the gauges a panel loaded: their mouse rectangles, by module file name.
    void learn_click_areas() {
        click_areas_.clear();
        for (const auto &g : host.gauges) {
            std::vector<panel::pixel_size> &areas = click_areas_[lower(g->name)];
            for (uint32_t list : g->mouse_lists)
                for (uint32_t entry : mouse_entries(*g, list))
                    if (g->img.u32(entry + rec::rect_kind) == rec::child) {
                        const mouse_box b = read_mouse_box(g->img, entry);
                        areas.push_back({ b.width, b.height });
                    }
        }
    }

    panel::background_lookup background(const std::string &file) override { return found_background(file).lookup; }

    // A window's background as file= names it, decoded (empty where it cannot be read).
    const decoded_bitmap &background_bitmap(const std::string &file) { return found_background(file).bitmap; }

private:
    struct module_read {
        panel::module_lookup lookup;
        std::vector<uint8_t> bytes;
    };
    struct background_read {
        panel::background_lookup lookup;
        decoded_bitmap bitmap;
    };

    const panel_options options_;
    folder_listings listings_;
    std::map<std::string, module_read> modules_;  // by the name the panel gives
    std::map<std::string, background_read> backgrounds_;
    std::map<std::string, std::vector<panel::pixel_size>> click_areas_;
    std::map<std::string, panel::companion_lookup> companions_;

    module_read &found_module(const std::string &file) {
        const auto [it, fresh] = modules_.try_emplace(file);
        if (fresh) it->second = read_module(file);
        return it->second;
    }

    module_read read_module(const std::string &file) {
        module_read out;
        for (const std::string &folder : places(options_)) {
            out.lookup.looked_in.push_back(joined(folder.empty() ? "." : folder, file + ".gau"));
            const std::string path = listings_.find(folder, file + ".gau");
            if (path.empty()) continue;
            gauge_facts facts;
            std::string &problem = out.lookup.problem;
            problem = read_module_file(path, out.bytes);
            if (problem.empty()) problem = read_gauge_facts(out.bytes, facts);
            if (!problem.empty()) {
                problem = path + ": " + problem;
                return out;
            }
            out.lookup.facts = panel::module_facts{ path,
                                                    facts.gauge_name,
                                                    int(facts.default_width_mm),
                                                    { facts.background_width, facts.background_height },
                                                    {},
                                                    {} };
            std::vector<import> imports;
            if (file_imports(out.bytes, imports).empty())
                for (const import &i : imports) out.lookup.facts->imports.push_back(i.module);
            return out;
        }
        return out;
    }

    background_read &found_background(const std::string &file) {
        const auto [it, fresh] = backgrounds_.try_emplace(file);
        if (!fresh) return it->second;
        panel::background_lookup &out = it->second.lookup;
        out.path = joined(folder_part(options_.cfg), file);
        decoded_bitmap &b = it->second.bitmap;
        std::string bytes;
        out.problem = read_whole_file(out.path, 64u << 20, bytes);
        if (out.problem.empty())
            out.problem = decode_bmp_file(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), b);
        if (out.problem.empty()) out.size = panel::pixel_size{ b.width, b.height };
        return it->second;
    }
};

// panel.cfg read, or the line that refuses it when it cannot be.
std::string read_cfg(const panel_options &o, panel::panel_cfg &cfg) {
    std::string text;
    if (std::string why = read_whole_file(o.cfg, panel::max_file_size, text); !why.empty())
        return "panelhost: cannot read the panel file " + printable(o.cfg, 200) + ": " + why;
    cfg = panel::read_panel_cfg(text);
    return "";
}

panel::panel_cfg read_cfg(const panel_options &o) {
    panel::panel_cfg cfg;
    if (std::string why = read_cfg(o, cfg); !why.empty()) fail_at(exit_error, why);
    return cfg;
}

// The line that refuses a panel with errors: the first, and how many more the lint lists.
std::string first_error(const panel_options &o, const std::vector<panel::finding> &findings) {
    const auto errors = std::count_if(findings.begin(), findings.end(),
                                      [](const panel::finding &f) { return f.level == panel::severity::error; });
    for (const panel::finding &f : findings)
        if (f.level == panel::severity::error)
            return "panelhost: " + panel::format_finding(o.cfg, f) +
                   (errors > 1 ? format(" (and %d more: panelhost lint lists them)", int(errors - 1)) : "");
    return "";
}

// The gauge of a module the panel places: the running one the caller hands back (`ran`), or the
// module loaded from the bytes the lint read.
placed_gauge &place_module(const std::string &path, const std::vector<uint8_t> &file, const running_gauge &take_running,
                           bool &ran) {
    std::unique_ptr<placed_gauge> g = take_running ? take_running(path) : nullptr;
    ran = g != nullptr;
    return ran ? *host.gauges.emplace_back(std::move(g)) : load_module(path, &file);
}

// A gauge's background as it is drawn: its root element's bitmap, as a running gauge has it loaded,
// or as the module loaded holds it, read as its install will read it. Where there is none to read
// the install refuses the module, naming the bitmap; the size read from the file stands till then.
panel::pixel_size drawn_background(const placed_gauge &g, panel::pixel_size from_file) {
    if (const auto b = g.bitmaps.find(g.root); b != g.bitmaps.end() && !b->second.empty())
        return { b->second[0].width, b->second[0].height };
    const bitmap_resource r = read_bitmap_resource(g.handle, g.img.u32(g.root + rec::resource));
    return r.outcome == bitmap_resource::decoded ? panel::pixel_size{ r.bitmap.width, r.bitmap.height } : from_file;
}

void load_panel_with(const panel_options &options, const panel::panel_cfg &cfg, files &environment,
                     const running_gauge &take_running);

// What the last panel loaded was read from, kept for loaded_module and lint_loaded_panel.
std::unique_ptr<files> loaded;

// load_panel, with panel.cfg read already.
void load_read_panel(const panel_options &options, const panel::panel_cfg &cfg, const running_gauge &take_running) {
    // A companion of the era lies in the Gauges folder beside the gauges, which our build keeps
    // elsewhere: the loader is helped to the panel's folders.
    set_companion_folders(places(options));
    loaded = std::make_unique<files>(options);
    load_panel_with(options, cfg, *loaded, take_running);
}

// The files a panel is made of (panel_file), its modules' imports from the files the lint read.
std::vector<panel_file> files_of(const panel_options &options, const panel::panel_cfg &cfg, files &environment) {
    auto file_name = [](const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); };
    std::vector<panel_file> out = { { panel_file::cfg, file_name(options.cfg), options.cfg } };
    auto listed = [&](const std::string &name) {
        return std::any_of(out.begin(), out.end(), [&](const panel_file &f) { return lower(f.name) == lower(name); });
    };
    folder_listings listings;
    auto find = [&](const std::string &name) {
        for (const std::string &folder : places(options))
            if (std::string path = listings.find(folder, name); !path.empty()) return path;
        return std::string();
    };
    std::vector<std::string> modules;  // as the panel names them
    for (const panel::window_section &w : cfg.windows) {
        if (w.file && !listed(w.file->value)) {
            const std::string path = joined(folder_part(options.cfg), w.file->value);
            if (path_kind(path) == path_type::file) out.push_back({ panel_file::background, w.file->value, path });
        }
        for (const panel::gauge_placement &p : w.gauges)
            if (std::string path = find(p.file + ".gau"); !path.empty() && !listed(p.file + ".gau")) {
                out.push_back({ panel_file::module, file_name(path), path });
                modules.push_back(p.file);
            }
    }
    for (const std::string &m : modules) {
        std::vector<import> imports;
        if (!file_imports(environment.module_file(m), imports).empty()) continue;
        for (const import &i : imports)
            if (std::string path = find(i.module); !path.empty() && !listed(i.module))
                out.push_back({ panel_file::companion, file_name(path), path });
    }
    return out;
}

}  // namespace

int lint_panel_file(const panel_options &options) {
    const panel::panel_cfg cfg = read_cfg(options);
    set_companion_folders(places(options));
    files environment(options);
    std::vector<panel::finding> findings = panel::lint_panel(cfg, environment);
    // Only a module's install routine names its mouse rectangles: a panel that loads is loaded,
    // its gauges started as `panel` starts them, and linted again with their click areas.
    if (panel::exit_code(findings) < 2 && !cfg.windows.empty()) {
        host.quiet = true;
        load_panel_with(options, cfg, environment, nullptr);
        environment.learn_click_areas();
        findings = panel::lint_panel(cfg, environment);
    }
    for (const panel::finding &f : findings) std::printf("%s\n", panel::format_finding(options.cfg, f).c_str());
    std::printf("%s: %u finding%s\n", options.cfg.c_str(), unsigned(findings.size()), findings.size() == 1 ? "" : "s");
    return panel::exit_code(findings);
}

std::string panel_refusal(const panel_options &options, std::vector<panel_file> &made_of) {
    panel::panel_cfg cfg;
    if (std::string why = read_cfg(options, cfg); !why.empty()) return why;
    set_companion_folders(places(options));
    files environment(options);
    const std::string why = first_error(options, panel::lint_panel(cfg, environment));
    if (why.empty()) made_of = files_of(options, cfg, environment);
    return why;
}

int write_panel_pictures(const panel_options &options, const std::string &out, bool force) {
    if (!out.empty() && path_kind(out) != path_type::folder)
        fail(exit_error,
             "--out " + printable(out, 200) + ": " +
                 (path_kind(out) == path_type::none ? "there is no such folder" : "it is a file, not a folder"));
    const panel::panel_cfg cfg = read_cfg(options);
    auto picture_name = [](const panel::window_section &w) { return format("window%02d.png", w.number); };
    // Every name held to the rules before anything is loaded, as a scenario's are.
    set_picture_folder(options.cfg, out.empty() ? folder_part(options.cfg) : out, force);
    for (const panel::window_section &w : cfg.windows) check_picture_file(picture_name(w), w.line);
    load_read_panel(options, cfg, nullptr);
    for (const auto &g : host.gauges) run_routine(*g, update);
    for (size_t i = 0; i < host.windows.size(); ++i) {
        host.window = i;
        const panel_window &w = host.windows[i];
        const picture &p = shown_picture();
        const std::string path = write_picture_file(picture_name(cfg.windows[i]), cfg.windows[i].line, p);
        std::printf("window %d \"%s\": %dx%d pixels, %u gauges: %s\n", w.number, w.title.c_str(), p.width, p.height,
                    unsigned(w.gauges.size()), path.c_str());
    }
    return 0;
}

void load_panel(const panel_options &options, const running_gauge &take_running) {
    load_read_panel(options, read_cfg(options), take_running);
}

void place_gauge(placed_gauge &g, int x, int y, int width, double pixels_per_unit, panel::pixel_size shape) {
    g.x = x * pixels_per_unit, g.y = y * pixels_per_unit;
    // As the lint sized it, which held it against the largest gauge panelhost draws.
    g.scale = panel::drawn_size(width, pixels_per_unit, drawn_background(g, shape)).scale;
}

std::optional<panel::module_facts> loaded_module(const std::string &file) {
    return loaded ? loaded->module(file).facts : std::nullopt;
}

std::vector<panel::finding> lint_loaded_panel(std::string_view text) {
    if (!loaded) return {};
    loaded->learn_click_areas();
    return panel::lint_panel(panel::read_panel_cfg(text), *loaded);
}

namespace {

void load_panel_with(const panel_options &options, const panel::panel_cfg &cfg, files &environment,
                     const running_gauge &take_running) {
    if (std::string why = first_error(options, panel::lint_panel(cfg, environment)); !why.empty())
        fail_at(exit_error, why);
    if (cfg.windows.empty()) fail(exit_error, options.cfg + " places no window");

    // Every module first, in panel order, then every gauge started, as a panel comes up; a gauge
    // that ran already is placed and left as it is.
    std::vector<placed_gauge *> running;
    for (const panel::window_section &section : cfg.windows) {
        panel_window w;
        w.number = section.number;
        for (const panel::window_title &t : cfg.titles)
            if (t.number == section.number) w.title = t.title;
        const decoded_bitmap &background = environment.background_bitmap(section.file->value);
        w.background = { background.width, background.height, background.rgb };
        w.background_version = ++pictures_made;
        // A window's units are its size_mm; its background spans them.
        w.pixels_per_unit = section.size_mm ? double(background.width) / section.size_mm->value.width : 1.0;
        for (const panel::gauge_placement &p : section.gauges) {
            const panel::module_lookup found = environment.module(p.file);
            bool ran = false;
            placed_gauge &g = place_module(found.facts->path, environment.module_file(p.file), take_running, ran);
            if (ran) running.push_back(&g);
            g.name = p.file;
            place_gauge(g, p.x, p.y, p.width.value_or(found.facts->default_width), w.pixels_per_unit,
                        found.facts->background);
            w.gauges.push_back(&g);
        }
        host.windows.push_back(std::move(w));
    }
    for (const auto &g : host.gauges) {
        if (std::find(running.begin(), running.end(), g.get()) != running.end()) continue;
        fail_context.module = g->path;
        if (!host.quiet)
            std::printf("%s at (%g, %g), %g window pixels a pixel of its own\n", g->name.c_str(), g->x, g->y, g->scale);
        start_gauge(*g);
    }
    fail_context.module.clear();
    host.window = 0;
}

}  // namespace
