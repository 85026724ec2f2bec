// A flight's timeline: a CSV file of simulator variables, companion-module exports and clicks over
// time, and how a run steps through it. Plain C++, with no system call in it, so that the reader
// builds natively as well (for its tests and the fuzzer).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A column after the time: a simulator variable (by id or by a name of the table below), a 32-bit
// export of a companion module (MODULE:EXPORT), or the clicks.
struct timeline_column {
    enum class kind { variable, export_value, click } what = kind::variable;
    std::string header;  // as written
    uint32_t variable = 0;
    std::string module, export_name;
};

// A variable's value at a row's time; between two rows the value is linear.
struct timeline_key {
    double time, value;
    int line;
};

// What happens at a row's time exactly: an export written, or a click at (x, y).
struct timeline_event {
    double time;
    int line;
    size_t column;  // into timeline::columns
    int64_t value = 0, x = 0, y = 0;
};

struct timeline {
    std::vector<timeline_column> columns;
    std::vector<std::vector<timeline_key>> keys;  // by column; empty for exports and clicks
    std::vector<timeline_event> events;           // in the order they happen
    double start = 0, end = 0;                    // the first and last row's time
    int rows = 0;
};

// The variables this project's gauges read, by the names a timeline may give them, with the steps
// a live window's keys move them by (Up/Down, PgUp/PgDn): steps that move the gauges visibly.
struct named_variable {
    const char *name;
    uint32_t id;
    const char *unit, *read_by;
    double step, big_step;
};
extern const std::vector<named_variable> named_variables;

// The names as a Markdown table, which `panelhost variables` prints for the README.
std::string variables_markdown();

// A variable as a timeline's column and every step name it: its id (0x49, 323) or its name above.
// Returns "" and sets `id`, or why the word is neither, with the name a misspelt one likely meant.
std::string read_variable(const std::string &word, uint32_t &id);

// A timeline the reader cannot take: its line and one line that says why.
struct timeline_error : std::runtime_error {
    int line;
    timeline_error(int line, const std::string &why) : std::runtime_error(why), line(line) {}
};

// Reads a timeline's text. Throws timeline_error.
timeline read_timeline(const std::string &text);

// Stepping at `rate` updates a second: frame k is at time start + k / rate, the last frame is the
// first at or after the end, so that every row is reached.
constexpr int64_t max_frames = 1000000;
// A frame's time is a sum of thirds and the like: a row's time counts as reached within this, and
// rows closer than this share a time.
constexpr double time_slack = 1e-9;
int64_t frame_count(const timeline &t, double rate);  // may exceed max_frames; the caller refuses
double frame_time(const timeline &t, double rate, int64_t frame);

// A variable column's value at `time`: nothing before its first value, linear between its rows,
// the later row's value where two rows share a time, held after its last.
std::optional<double> value_at(const std::vector<timeline_key> &keys, double time);

// The events due by the frame at `time` that have not happened yet, from `next` on; advances
// `next` past them. An event happens at the first frame at or after its time.
std::vector<const timeline_event *> events_due(const timeline &t, double time, size_t &next);
