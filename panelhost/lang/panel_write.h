// A panel.cfg written back with some of its gauges placed anew: only the numbers of the gauge lines
// that moved change, and every other byte (comments, order, spacing, case, line ends) stays as
// read, so that a designer's file comes back as theirs. Plain C++ with no Win32, like the reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// gaugeNN of [WindowNN], placed at x, y with the width given: empty leaves the line's width as it
// is (a line without one keeps drawing the module's default width).
struct placement_change {
    int window = 0, gauge = 0;
    int x = 0, y = 0;
    std::optional<int> width;
    bool operator==(const placement_change &) const = default;
};

// The text of a panel.cfg with each change's gauge line's numbers replaced; "" or why not (one
// line), in which case `out` is left empty. A change must name a gauge line that the reader places
// and hold numbers that the reader takes back.
std::string rewrite_placements(std::string_view text, const std::vector<placement_change> &changes, std::string &out);

}  // namespace panel
