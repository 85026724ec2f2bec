// The panel.cfg reader: the windows of an aircraft's panel and the gauges placed on them, every
// value with the line it came from, and findings about the text itself.  Plain C++ with no Win32,
// so that it builds into panelhost and natively for the tests and the fuzzer.  panelhost/README.md (Panels)
// says which points of the format the reader decides for itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panel {

// A note tells what the bench did for the panel; it asks nothing of the designer.
enum class severity { note, warning, error };

struct finding {
    int line = 0;  // from 1; 0 for the file as a whole
    severity level = severity::warning;
    std::string message;  // one line: text taken from the file is quoted and cut short
};

template <class T>
struct located {
    T value{};
    int line = 0;
};

// size_mm=W,H; or size_mm=W as the 1998 documentation writes it, the height then following the
// background bitmap's proportions (height 0 here).
struct window_size {
    int width = 0, height = 0;
};

// Bytes [at, at + size) of the text read, counted from its first byte (a byte-order mark included).
struct text_span {
    std::size_t at = 0, size = 0;
};

// gaugeNN=FILE, x, y[, width] or gaugeNN=FILE!GAUGE, x, y[, width]
struct gauge_placement {
    int line = 0;
    int number = 0;                         // NN
    std::string file;                       // the module's file name without .gau, as written
    std::optional<std::string> gauge_name;  // GAUGE of the FILE!GAUGE form
    int x = 0, y = 0;                       // in the window's units
    std::optional<int> width;               // in the window's units; empty: the module's default width
    // Where the numbers are written, so that a new placement changes those bytes alone. Without a
    // width, width_text is what a width would take the place of: nothing just after y, or from
    // there to the end of an empty width field ("y, ,").
    text_span x_text, y_text, width_text;
};

// windowNN=title in [Window Titles]
struct window_title {
    int line = 0;
    int number = 0;
    std::string title;
};

// [WindowNN]
struct window_section {
    int line = 0;  // of the section header
    int number = 0;
    std::optional<located<std::string>> file;  // the background bitmap, beside panel.cfg
    std::optional<located<window_size>> size_mm;
    std::optional<located<double>> window_size_ratio;
    std::optional<located<int>> position;
    std::optional<located<bool>> visible;
    std::optional<located<std::string>> ident;
    std::vector<gauge_placement> gauges;  // by number
};

struct panel_cfg {
    int titles_line = 0;                  // of [Window Titles]; 0 when there is none
    std::vector<window_title> titles;     // by number
    std::vector<window_section> windows;  // by number
    std::vector<finding> findings;        // by line
};

// Whole numbers in a panel.cfg (positions, widths, sizes) lie within these bounds; beyond them a
// value is refused rather than trusted, and products of two of them never overflow.
inline constexpr int max_coordinate = 1000000;
// Longer lines are refused; no line of a real panel.cfg comes near.
inline constexpr std::size_t max_line_length = 4096;
// A larger file is refused whole.
inline constexpr std::size_t max_file_size = std::size_t(64) << 20;

// Reads the text of a panel.cfg.  Never throws; whatever it cannot take becomes a finding.
panel_cfg read_panel_cfg(std::string_view text) noexcept;

// Whether a file name that panel.cfg gives could, joined to the panel's folder, name a file outside
// it: an absolute path, a drive or stream (any colon), or ".." parts that climb above the folder. A
// window's background lies in the panel's folder or below it.
bool leads_out_of_folder(std::string_view name);

// FILE:LINE: error: message (FILE: error: ... for the file as a whole).
std::string format_finding(std::string_view file_name, const finding &f);

// 0 when there are no findings, 1 for warnings only, 2 when any is an error.
int exit_code(const std::vector<finding> &findings);

}  // namespace panel
