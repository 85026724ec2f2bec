// `panelhost show`: a gauge, or a panel's window, in a real window that runs it live: updated and
// drawn at a steady rate, clicked with the real mouse, its simulator variables changed with keys,
// and reloaded when its files are rebuilt on disk.
#pragma once
#include <string>
#include <vector>

struct show_options {
    std::string file;      // a gauge module, or a panel.cfg (a name ending in .cfg)
    std::string scenario;  // run first, as set-up; "" for none
    std::string out;       // --out: where the scenario's pictures go
    bool force = false;    // --force: its pictures may replace files that are no pictures
    std::vector<std::string> with, gauge_dirs;
    int scale = 1;    // window pixels a picture pixel, each way
    int rate = 18;    // updates a second
    int seconds = 0;  // closes after this long live; 0: when the window is closed
};

// Runs the window until it is closed; returns the exit code.
int show_window(const show_options &options);
