// What `panelhost show` is given on its command line.
#pragma once
#include <string>
#include <vector>

struct show_options {
    std::string file;      // a gauge module, or a panel.cfg (a name ending in .cfg)
    std::string scenario;  // run first, as set-up; "" for none
    std::string out;       // --out: where the scenario's pictures go
    bool force = false;    // --force: its pictures may replace files that are no pictures
    std::vector<std::string> with, gauge_dirs;
    int scale = 1;        // window pixels a picture pixel, each way
    int rate = 18;        // updates a second
    int seconds = 0;      // closes after this long live; 0: when the window is closed
    bool design = false;  // --design: opens in design mode
};
