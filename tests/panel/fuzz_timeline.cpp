// libFuzzer target: any bytes as a flight's timeline, read by panelhost's reader, and the result
// held to what it promises: rows in the order of time, every value finite and on a row's line,
// a row's value at its time, values between rows within their neighbours', events in order and
// each due at a frame; or one refusal that names a line of the text and says why in one readable
// line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lang/timeline.h"
#include "fuzz_promises.h"

namespace {

// Several rows at one time make a step: the line leads to the first of them, and from that time on
// the last counts. So at a row's time the value is that of the last row there, and halfway to the
// next time it lies between the two rows on either side of the gap. Times within a few slacks of each
// other are left out, since the slack and rounding make them one time or the other.
void check_values(const std::vector<timeline_key> &keys) {
    constexpr double apart = 4 * time_slack;
    for (size_t i = 0; i < keys.size(); ++i) {
        const timeline_key &k = keys[i];
        if (i + 1 < keys.size() && keys[i + 1].time - k.time <= apart) continue;
        if (value_at(keys, k.time) != k.value) broken("a row's value at its time", std::to_string(k.line));
        if (i + 1 == keys.size()) continue;
        const timeline_key &n = keys[i + 1];
        const std::optional<double> v = value_at(keys, k.time + (n.time - k.time) / 2);
        const double margin = 1e-6 * std::fabs(k.value - n.value);
        if (!v || *v < std::min(k.value, n.value) - margin || *v > std::max(k.value, n.value) + margin)
            broken("a value between rows", std::to_string(k.line));
    }
}

void check(const timeline &t, int lines) {
    if (t.rows < 1 || !(t.start <= t.end) || t.keys.size() != t.columns.size()) broken("the rows", "");
    for (const std::vector<timeline_key> &keys : t.keys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const timeline_key &k = keys[i];
            if (!std::isfinite(k.value) || k.line < 1 || k.line > lines || k.time < t.start || k.time > t.end ||
                (i && keys[i - 1].time > k.time))
                broken("a variable's value", std::to_string(k.line));
        }
        check_values(keys);
    }
    // Stepped at 18 a second (a shorter run when the timeline is long), every event happens once,
    // in order.
    const int64_t frames = std::min<int64_t>(frame_count(t, 18), 20000);
    size_t next = 0, seen = 0;
    for (int64_t f = 0; f < frames; ++f) seen += events_due(t, frame_time(t, 18, f), next).size();
    if (seen != next || (frames == frame_count(t, 18) && seen != t.events.size())) broken("the events", "");
    for (const timeline_event &e : t.events)
        if (e.column >= t.columns.size() || t.columns[e.column].what == timeline_column::kind::variable)
            broken("an event's column", std::to_string(e.line));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
    try {
        check(read_timeline(text), lines);
    } catch (const timeline_error &e) {
        check_refusal(e.line, lines, e.what());
    }
    return 0;
}
