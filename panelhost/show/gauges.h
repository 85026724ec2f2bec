// What the window runs: the gauges, loaded from their private copies, and the files it watches
// for rebuilds; a rebuilt module or panel put in place of the running one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "run/panel.h"

namespace live {

// A file whose rebuilds the window watches: a module, or a panel's panel.cfg or background.
struct file_stamp {
    bool exists = false;
    uint64_t size = 0, written = 0;
    bool operator==(const file_stamp &) const = default;
};
file_stamp stamp_of(const std::string &path);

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
extern std::vector<watched_file> watched;
extern std::vector<std::string> companions;  // the private copies in `with`, in order

// The window's first gauge, or its panel, from new copies.
void load_first_module();
void load_first_panel();
// Copies a panel's files (panel_refusal's `made_of`) into a new load folder: panel.cfg,
// backgrounds and modules side by side, companions into `with`, where the panel's loading finds
// them (`--gauges`). Returns the copy of panel.cfg and the files to watch, or "" and why.
std::string copy_panel(const std::vector<panel_file> &made_of, const std::string &folder,
                       std::vector<watched_file> &files, std::string &why);

// A rebuilt module in place of the running one, as a host would: the gauge killed, the module's
// deinit, unloaded; the new one loaded and started where the old one was placed.
void swap_module(const std::string &old_copy, const std::string &new_copy);
// A panel whose panel.cfg or background changed comes up again from its new copies: the gauges it
// keeps placed anew, the others unloaded first, and the modules new or changed loaded.
void swap_panel(const std::string &cfg, std::vector<watched_file> &files);
// Every gauge killed, its module told it goes and unloaded, as the panel host closes a panel.
void unload_gauges();
void unload_companions();

}  // namespace live
