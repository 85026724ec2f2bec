/*
 * Reads a timeline, comma-separated text whose header names `time` and then its columns, and plays
 * it back by time. Variable cells become keys kept per column, which value_at interpolates between
 * rows. Export and click cells become events in row order, which events_due hands out through a
 * cursor that the caller keeps from frame to frame. frame_count and frame_time map the span from
 * the first row to the last onto frames at a rate. Every refusal throws timeline_error with the
 * line it was found on.
 */
#include "lang/timeline.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/text.h"

const std::vector<named_variable> named_variables = {
    // altitude by 10 and 100 ft, the ground elevation by 1 and 10 m, the brakes by 1 and 10
    { "altitude", 0x49, "meters", "altiscope (the height is altitude less ground elevation)", 3.048, 30.48 },
    { "ground_elevation", 2, "meters x 256", "altiscope", 256, 2560 },
    { "brake_left", 0x140, "on above 0", "wheellamps (left lamp)", 1, 10 },
    { "brake_right", 0x141, "on above 0", "wheellamps (right lamp)", 1, 10 },
    { "brake_centre", 0x143, "on above 0", "wheellamps (centre lamp)", 1, 10 },
};

// One row per named variable, with the id shown by hex.
std::string variables_markdown() {
    std::string out = "| name | variable | unit | read by |\n|---|--:|---|---|\n";
    for (const named_variable &v : named_variables)
        out += format("| `%s` | %s | %s | %s |\n", v.name, hex(v.id).c_str(), v.unit, v.read_by);
    return out;
}

namespace {

// The names, comma-separated, as the refusals below list them.
std::string variable_names() {
    std::string out;
    for (const named_variable &v : named_variables) out += (out.empty() ? "" : ", ") + std::string(v.name);
    return out;
}

// The name a misspelt one was likely meant to be, or none.
const char *near_variable(const std::string &word) {
    // The word is lowered before it is compared, and the first name within two edits wins. For
    // example, "Altitude" fails the exact, case-sensitive match in read_variable but comes back
    // here as altitude.
    for (const named_variable &v : named_variables)
        if (panel::text::edit_distance(panel::text::lower(word), v.name) <= 2) return v.name;
    return nullptr;
}

}  // namespace

// Returns "" and sets id on success; otherwise it returns the message and leaves id as it was. A
// name is matched exactly first, then an integer from 0 to UINT32_MAX is accepted.
std::string read_variable(const std::string &word, uint32_t &id) {
    for (const named_variable &v : named_variables)
        if (word == v.name) return id = v.id, "";
    int64_t n;
    if (parse_int(word, n) && n >= 0 && n <= UINT32_MAX) return id = uint32_t(n), "";
    if (const char *near = near_variable(word))
        return format("no variable is named %s; did you mean %s?", quoted(word).c_str(), near);
    return format("expected a variable's id (0x49) or name (%s), got %s", variable_names().c_str(),
                  quoted(word).c_str());
}

namespace {

// Bounds that keep a timeline a flight: an hour at most, a header a spreadsheet would write.
constexpr double max_time = 3600;
// max_columns counts the columns after time, so a header may hold 257 cells.
constexpr size_t max_columns = 256, max_line = 4096;

[[noreturn]] void bad(int line, const std::string &why) { throw timeline_error(line, why); }

// Only spaces and tabs are trimmed; a cell of nothing but blanks becomes "".
std::string trimmed(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits at every comma with no quoting. "a,,b" gives three cells with an empty middle one, a
// trailing comma gives a trailing empty cell, and an empty line gives one empty cell, so the
// result is never empty.
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> out;
    for (size_t from = 0;;) {
        const size_t comma = line.find(',', from);
        out.push_back(trimmed(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

// The order of the checks matters. "click" is tested first, then any colon makes the header an
// export column (so no variable name can hold a colon), and only then is it read as a variable.
// bad never returns, so the end of the function is never reached.
timeline_column column(int line, const std::string &h) {
    timeline_column c;
    c.header = h;
    if (h.empty()) bad(line, "a column without a name in the header");
    if (!is_utf8(h)) bad(line, format("the column %s is not UTF-8 text", quoted(h).c_str()));
    if (h == "click") return c.what = timeline_column::kind::click, c;
    if (const size_t colon = h.find(':'); colon != std::string::npos) {
        c.what = timeline_column::kind::export_value;
        c.module = h.substr(0, colon), c.export_name = h.substr(colon + 1);
        if (c.module.empty() || c.export_name.empty() || c.export_name.find(':') != std::string::npos)
            bad(line, format("expected an export column MODULE:EXPORT (decelunit.GAU:autobrakes), got %s",
                             quoted(h).c_str()));
        return c;
    }
    if (read_variable(h, c.variable).empty()) return c;
    const char *near = near_variable(h);
    bad(line, format("unknown column %s%s: a column is a variable's id (0x49) or name (%s), MODULE:EXPORT, or click",
                     quoted(h).c_str(), near ? format(" (%s?)", near).c_str() : "", variable_names().c_str()));
}

// What a column is for duplicates: the same variable by id or name, the same export.
std::string identity(const timeline_column &c) {
    // Variables compare by their hex id, so "altitude" and "0x49" in one header come out as the
    // same column and are refused.
    switch (c.what) {
        case timeline_column::kind::variable: return "variable " + hex(c.variable);
        case timeline_column::kind::export_value: return "export " + c.module + ":" + c.export_name;
        case timeline_column::kind::click: break;
    }
    return "click";
}

// The same, as a refusal shows it: an export's name as quoted text, control bytes and all.
std::string shown_identity(const timeline_column &c) {
    if (c.what == timeline_column::kind::export_value) return "export " + quoted(c.module + ":" + c.export_name);
    return identity(c);
}

// words always has at least one cell, because cells never returns an empty list. keys gets one
// list per column, including the export and click columns, whose lists stay empty.
void read_header(int line, const std::vector<std::string> &words, timeline &t) {
    if (words[0] != "time")
        bad(line, format("the header's first column must be time (seconds), got %s", quoted(words[0]).c_str()));
    if (words.size() < 2) bad(line, "the header names no column after time");
    if (words.size() > max_columns + 1) bad(line, format("more than %u columns", unsigned(max_columns)));
    for (size_t i = 1; i < words.size(); ++i) {
        timeline_column c = column(line, words[i]);
        for (const timeline_column &d : t.columns)
            if (identity(d) == identity(c))
                bad(line, format("%s and %s are the same column (%s)", quoted(d.header).c_str(),
                                 quoted(c.header).c_str(), shown_identity(c).c_str()));
        t.columns.push_back(c);
    }
    t.keys.resize(t.columns.size());
}

// A row must have exactly as many cells as the header.
void read_row(int line, const std::vector<std::string> &words, timeline &t) {
    if (words.size() != t.columns.size() + 1)
        bad(line,
            format("%u cells, but the header has %u columns", unsigned(words.size()), unsigned(t.columns.size() + 1)));
    double time;
    if (!parse_float(words[0], time) || !std::isfinite(time) || time < 0 || time > max_time)
        bad(line, format("expected a time in seconds from 0 to %g, got %s", max_time, quoted(words[0]).c_str()));
    // Only a strictly earlier time is refused, so rows may share a time.
    if (t.rows && time < t.end)
        bad(line, format("the time %s comes before the previous row's %s: rows are in the order of time",
                         show(time).c_str(), show(t.end).c_str()));
    if (!t.rows) t.start = time;
    t.end = time;
    ++t.rows;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const std::string &w = words[i + 1];
        // An empty cell adds no key and no event, so a variable keeps interpolating toward its
        // next filled row.
        if (w.empty()) continue;
        const timeline_column &c = t.columns[i];
        const std::string where = format("column %s", quoted(c.header).c_str());
        if (c.what == timeline_column::kind::variable) {
            double v;
            if (!parse_float(w, v) || !std::isfinite(v))
                bad(line, format("%s: expected a number (1.5, -3, 1e3), got %s", where.c_str(), quoted(w).c_str()));
            t.keys[i].push_back({ time, v, line });
        } else if (c.what == timeline_column::kind::export_value) {
            int64_t v;
            // The range from INT32_MIN to UINT32_MAX lets a value be written either signed or
            // unsigned.
            if (!parse_int(w, v) || v < INT32_MIN || v > UINT32_MAX)
                bad(line, format("%s: expected a 32-bit integer, got %s", where.c_str(), quoted(w).c_str()));
            t.events.push_back({ time, line, i, v });
        } else {
            // The point is split at its first blank and the rest is trimmed, so "10   20" reads as
            // x 10, y 20.
            const size_t blank = w.find_first_of(" \t");
            int64_t x, y;
            if (blank == std::string::npos || !parse_int(w.substr(0, blank), x) ||
                !parse_int(trimmed(w.substr(blank)), y) || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN ||
                y > INT32_MAX)
                bad(line, format("%s: expected a point X Y (two integers and a blank between), got %s", where.c_str(),
                                 quoted(w).c_str()));
            // Events are pushed by row and then by column, so t.events stays in order of time,
            // which events_due relies on.
            t.events.push_back({ time, line, i, 0, x, y });
        }
    }
}

}  // namespace

timeline read_timeline(const std::string &text) {
    // UTF-16 byte-order marks are refused, while a UTF-8 one is skipped below.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0)
        bad(1, "the file is UTF-16 text; a timeline is UTF-8 (or ASCII) text");
    timeline t;
    bool header = false;
    size_t from = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (int line = 1; from < text.size(); ++line) {
        // A missing final newline makes find return npos, which min turns into the text's end.
        // After a final newline, from passes the size and the loop stops without an extra empty
        // line.
        const size_t end = std::min(text.find('\n', from), text.size());
        std::string l = text.substr(from, end - from);
        from = end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.size() > max_line)
            bad(line, format("a line of %u bytes, more than %u", unsigned(l.size()), unsigned(max_line)));
        if (l.find('\0') != std::string::npos) bad(line, "a NUL byte: a timeline is text, which holds none");
        // A comment is free text, quotes and commas and all; only cells are held to the rules below.
        const std::string content = trimmed(l);
        // A quote inside a comment line is allowed, because comment lines are skipped before the
        // quote check.
        if (content.empty() || content[0] == '#') continue;
        // Quotes would let a cell hold a comma, which no cell here needs: a quote is a mistake.
        if (const size_t q = l.find('"'); q != std::string::npos)
            bad(line, format("a quote at column %u: a timeline's cells are not quoted", unsigned(q + 1)));
        const std::vector<std::string> words = cells(l);
        // The first line that is neither blank nor a comment is the header.
        if (!header)
            read_header(line, words, t), header = true;
        else
            read_row(line, words, t);
    }
    if (!header) bad(1, "no header: the first line names the columns, time first");
    if (!t.rows) bad(1, "no row after the header");
    return t;
}

int64_t frame_count(const timeline &t, double rate) {
    // For example, start 0, end 2 and rate 18 give 36 less time_slack*18, which rounds up to 36,
    // plus one: 37 frames, the last at time 2. Taking time_slack*rate off keeps a product only
    // just above a whole number from adding a frame. A single row gives one frame.
    return int64_t(std::ceil((t.end - t.start) * rate - time_slack * rate)) + 1;
}

// Frame 0 falls at the first row's time.
double frame_time(const timeline &t, double rate, int64_t frame) { return t.start + double(frame) / rate; }

std::optional<double> value_at(const std::vector<timeline_key> &keys, double time) {
    // The last row at or before the time; where rows share a time, the later one.
    auto after = std::upper_bound(keys.begin(), keys.end(), time + time_slack,
                                  [](double at, const timeline_key &k) { return at < k.time; });
    if (after == keys.begin()) return std::nullopt;
    const timeline_key &a = *(after - 1);
    // Before the first key there is no value, and after the last key its value holds. A key
    // reached only through the slack is returned as it is rather than extrapolated back from.
    if (after == keys.end() || time <= a.time) return a.value;
    const timeline_key &b = *after;
    // For example, keys (1, 100) and (3, 300) give 200 at time 2. b.time is above time here, which
    // is at least a.time, so the divisor is never zero.
    return a.value + (b.value - a.value) * ((time - a.time) / (b.time - a.time));
}

std::vector<const timeline_event *> events_due(const timeline &t, double time, size_t &next) {
    std::vector<const timeline_event *> out;
    // next starts at 0 and moves past each event it returns, so each event is returned once. The
    // pointers stay valid only while t.events is left unchanged.
    for (; next < t.events.size() && t.events[next].time <= time + time_slack; ++next) out.push_back(&t.events[next]);
    return out;
}
