/*
 * Steps a timeline frame by frame over a flight_world and checks every rule after each frame's
 * update. fly builds one checker per rule, then at each frame sets the variable columns' values
 * for the frame's time, delivers the events due, runs the world's update, lets each checker look,
 * and ends the frame. A checker keeps three watched conditions (subject, when, until) that
 * remember whether they held at the frame before, so "starts" only means something if check is
 * called once per frame in rising frame order. The first broken rule throws rule_broken out of
 * fly, which ends the flight there.
 */
#include "lang/flight.h"

#include "base/text.h"

// An op outside the six enumerators falls through the switch and compares false.
bool compare(double a, rule_condition::relation op, double b) {
    switch (op) {
        case rule_condition::relation::less: return a < b;
        case rule_condition::relation::at_most: return a <= b;
        case rule_condition::relation::equal: return a == b;
        case rule_condition::relation::not_equal: return a != b;
        case rule_condition::relation::at_least: return a >= b;
        case rule_condition::relation::greater: return a > b;
    }
    return false;
}

const char *relation_text(rule_condition::relation op) {
    // Indexed by the enumerator's position, so this order must follow the declaration of relation:
    // less is "<", greater is ">".
    constexpr const char *texts[] = { "<", "<=", "==", "!=", ">=", ">" };
    return texts[int(op)];
}

namespace {

// A frame's time for a report: to the millisecond, without trailing zeros (126.111, 5).
std::string seconds(double t) {
    // "%.3f" always yields a dot, so stripping zeros stops there and cannot eat an integer's own
    // zeros: 100.0 gives "100.000", then "100.", then "100".
    std::string s = format("%.3f", t);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

constexpr size_t shown_frames = 8;

// A condition at the current frame: how often it holds, whether it holds, whether it starts.
struct watched {
    const rule_condition *c = nullptr;
    bool before = false;  // held at the frame before
    int64_t times = 0;
    bool holds = false, starts = false;
    std::string now;
    // A watched with no condition never changes, so its holds and starts stay false. before is
    // updated on every look, which makes starts true only at the first frame of a run of holding
    // frames.
    void look(flight_world &w) {
        if (!c) return;
        now.clear();
        const int64_t n = w.occurrences(*c, now);
        // With not, a condition that happened zero times counts once and any count counts zero:
        // not X with n = 3 gives times 0.
        times = c->negated ? (n ? 0 : 1) : n;
        holds = times > 0;
        starts = holds && !before;
        before = holds;
    }
};

// One rule over a flight, frame by frame.
class checker {
public:
    // Keeps references to the rule and the timeline and pointers into the rule's conditions, so
    // both must outlive the checker. An always rule without WHEN is in force from frame 0; with
    // WHEN it waits for the first start.
    checker(const flight_rule &r, const timeline &t, double rate, const std::string &what)
        : rule_(r), t_(t), rate_(rate), what_(what) {
        subject_.c = &r.subject;
        if (r.when) when_.c = &*r.when;
        if (r.until) until_.c = &*r.until;
        in_force_ = !r.when;
    }

    void check(flight_world &w, int64_t frame) {
        // All three are looked at every frame, whatever the kind, so each one's before stays
        // current.
        subject_.look(w), when_.look(w), until_.look(w);
        switch (rule_.what) {
            case flight_rule::kind::always:
                // An END that starts closes the stretch before a WHEN of the same frame opens one.
                if (until_.starts) in_force_ = false;
                if (when_.starts) in_force_ = true, since_ = frame;
                if (in_force_ && !subject_.holds)
                    broken(frame, format("%s does not hold (%s)%s", cond(subject_).c_str(), subject_.now.c_str(),
                                         rule_.when ? format(", in force since %s, where %s started",
                                                             at(since_).c_str(), cond(when_).c_str())
                                                          .c_str()
                                                    : ""));
                break;
            case flight_rule::kind::within:
                // pending_ keeps the frame of the earliest start not yet answered; a later start
                // while pending does not move it.
                if (when_.starts && !pending_) pending_ = frame;
                if (pending_ && subject_.holds) pending_.reset();
                // Example with N = 2: WHEN starts at frame 10 and the subject never holds; at
                // frame 12, 12 - 10 >= 2 breaks the rule. Because the reset comes first, a subject
                // holding at frame 12 still passes.
                if (pending_ && frame - *pending_ >= rule_.count)
                    broken(frame, format("%s started at %s, and %s held neither there nor in the %lld update%s "
                                         "after (at this frame: %s)",
                                         cond(when_).c_str(), at(*pending_).c_str(), cond(subject_).c_str(),
                                         (long long)rule_.count, rule_.count == 1 ? "" : "s", subject_.now.c_str()));
                break;
            case flight_rule::kind::at_most:
                // Each start of WHEN opens a new count; before the first one since_ stays -1 and
                // the report says the flight began.
                if (when_.starts) count_ = 0, since_ = frame, frames_.clear(), dropped_ = false;
                if (subject_.times) count_ += subject_.times, frames_.push_back(frame);
                // The report lists the last few frames: N may be large, and the line stays readable.
                if (frames_.size() > shown_frames) frames_.erase(frames_.begin()), dropped_ = true;
                // Example with N = 2: the subject happens once at each of three frames; at the
                // third, count_ reaches 3 > 2 and the rule breaks.
                if (count_ > rule_.count)
                    broken(frame,
                           format("%s happened %s %s: at %s", cond(subject_).c_str(), times(count_).c_str(),
                                  since_ < 0
                                      ? "since the flight began"
                                      : ("since " + at(since_) + ", where " + cond(when_) + " last started").c_str(),
                                  frames_text().c_str()));
                break;
        }
    }

private:
    std::string at(int64_t frame) const {
        return format("frame %lld (t = %s s)", (long long)frame, seconds(frame_time(t_, rate_, frame)).c_str());
    }
    static std::string cond(const watched &w) { return quoted(w.c->text); }
    static std::string times(int64_t n) { return n == 1 ? "once" : format("%lld times", (long long)n); }
    std::string frames_text() const {
        // "... " marks that frames before the listed ones were dropped from frames_.
        std::string out = dropped_ ? "... " : "";
        for (size_t i = 0; i < frames_.size(); ++i) out += (i ? ", " : "") + at(frames_[i]);
        return out;
    }
    [[noreturn]] void broken(int64_t frame, const std::string &why) const {
        // The rule whole (up to 400 bytes), not cut as quoted words are: it is what the reader looks for.
        throw rule_broken(rule_.line, format("rule broken at %s of %s: '%s': %s", at(frame).c_str(), what_.c_str(),
                                             printable(rule_.text, 400).c_str(), why.c_str()));
    }

    const flight_rule &rule_;
    const timeline &t_;
    double rate_;
    std::string what_;
    watched subject_, when_, until_;
    bool in_force_ = true;
    // since_ is -1 until a WHEN starts (or, for always, until it opens the stretch).
    int64_t since_ = -1, count_ = 0;
    std::optional<int64_t> pending_;
    std::vector<int64_t> frames_;  // the last frames where the subject of at most happened
    bool dropped_ = false;         // and earlier ones were left out
};

}  // namespace

flight_summary fly(const timeline &t, double rate, const std::vector<const flight_rule *> &rules, flight_world &world,
                   const std::string &what) {
    std::vector<checker> checkers;
    for (const flight_rule *r : rules) checkers.emplace_back(*r, t, rate, what);
    const int64_t frames = frame_count(t, rate);
    // The events cursor persists across frames and is handed to events_due each frame.
    size_t next_event = 0;
    for (int64_t frame = 0; frame < frames; ++frame) {
        const double time = frame_time(t, rate, frame);
        world.begin_frame();
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].what == timeline_column::kind::variable)
                if (std::optional<double> v = value_at(t.keys[i], time)) world.set_variable(t.columns[i].variable, *v);
        for (const timeline_event *e : events_due(t, time, next_event)) {
            const timeline_column &c = t.columns[e->column];
            if (c.what == timeline_column::kind::click)
                world.click(e->x, e->y);
            else
                world.write_export(c, *e);
        }
        // The update runs after every input of the frame and before the rules, so rules see the
        // state the update left.
        world.update();
        for (checker &c : checkers) c.check(world, frame);
        // Not reached for the frame whose rule throws: that frame is not ended.
        world.end_frame(frame, frame + 1 == frames);
    }
    return { frames, t.start, frame_time(t, rate, frames - 1) };
}
