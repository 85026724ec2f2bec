// A flight: a timeline stepped at an update rate over the gauges, with rules checked at every
// frame. Plain C++, with no system call in it: the host gives it a world to drive and examine, so
// that the stepping and the rules build natively as well (for their tests).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lang/timeline.h"

// What a rule examines at a frame: the state after the frame's update, or what happened during it.
struct rule_condition {
    enum class kind { image, hidden, value, var, sent, entered } what = kind::image;
    enum class relation { less, at_most, equal, not_equal, at_least, greater } op = relation::equal;
    bool negated = false;  // not CONDITION
    std::string gauge;     // of GAUGE:E; empty: the only gauge
    int64_t element = 0;
    uint32_t variable = 0;
    double number = 0;  // image K, hidden 0|1, the X a value or variable is compared with
    uint32_t event_id = 0;
    int32_t event_value = 0;
    bool by_host = false;
    std::string entry;  // entered: as expect entered normalises it
    std::string text;   // as written
};

// always CONDITION [after WHEN] [until END]: CONDITION holds at every frame from the first (or from
// each frame where WHEN starts) to the last (or to the frame before END starts).
// after WHEN within N updates CONDITION: wherever WHEN starts, CONDITION holds at that frame or
// one of the N after it.
// at most N CONDITION per WHEN: between two starts of WHEN (and before the first) CONDITION
// happens at most N times.
// A condition starts at a frame where it holds and did not at the frame before.
struct flight_rule {
    enum class kind { always, within, at_most } what = kind::always;
    rule_condition subject;
    std::optional<rule_condition> when, until;
    int64_t count = 0;
    int line = 0;
    std::string text;  // the step as written
};

bool compare(double a, rule_condition::relation op, double b);
const char *relation_text(rule_condition::relation op);

// What a flight drives and examines: the host's gauges, or a test's fake.
struct flight_world {
    virtual ~flight_world() = default;
    virtual void set_variable(uint32_t id, double value) = 0;
    virtual void write_export(const timeline_column &column, const timeline_event &event) = 0;
    virtual void click(int64_t x, int64_t y) = 0;
    virtual void begin_frame() = 0;  // what happens from here on belongs to this frame
    virtual void update() = 0;       // every gauge's update routine
    // How often the condition (without its `not`) holds at this frame: a state 0 or 1, an event or
    // entry the times it happened; and what is there now, for a report ("altiscope:5 is hidden").
    virtual int64_t occurrences(const rule_condition &c, std::string &now) = 0;
    virtual void end_frame(int64_t frame, bool last) = 0;  // pictures, records no one examines
};

// The first rule a frame breaks: its line and the report.
struct rule_broken : std::runtime_error {
    int line;
    rule_broken(int line, const std::string &why) : std::runtime_error(why), line(line) {}
};

struct flight_summary {
    int64_t frames = 0;
    double start = 0, end = 0;
};

// Steps the timeline at `rate` updates a second: at each frame the variables (linear between
// rows), then the exports and clicks due, then every gauge's update, then every rule. Throws
// rule_broken at the first frame that breaks a rule; `what` names the timeline in reports.
flight_summary fly(const timeline &t, double rate, const std::vector<const flight_rule *> &rules, flight_world &world,
                   const std::string &what);
