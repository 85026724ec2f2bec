// The timeline reader, the stepping of a flight and the rules, natively: the reader against what
// each text reads as or why it is refused, and flights over a fake world whose variable 1 follows
// the frame number, so that every rule's outcome can be worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>

#include "lang/flight.h"
#include "lang/scenario_steps.h"
#include "base/text.h"
#include "lang/timeline.h"

namespace {

TEST(timeline_reader, columns_rows_and_events) {
    const timeline t = read_timeline(
        "\xEF\xBB\xBF# a flight\r\n"
        "time, altitude ,0x140,decelunit.GAU:autobrakes,click\r\n"
        "\r\n"
        "  # the first row\n"
        "1.5,100,0,4,\n"
        "2,,,,-3 7\n"
        "2, 50 ,1,-1,\n");
    ASSERT_EQ(t.columns.size(), 4u);
    EXPECT_EQ(t.columns[0].what, timeline_column::kind::variable);
    EXPECT_EQ(t.columns[0].variable, 0x49u);
    EXPECT_EQ(t.columns[1].variable, 0x140u);
    EXPECT_EQ(t.columns[2].what, timeline_column::kind::export_value);
    EXPECT_EQ(t.columns[2].module, "decelunit.GAU");
    EXPECT_EQ(t.columns[2].export_name, "autobrakes");
    EXPECT_EQ(t.columns[3].what, timeline_column::kind::click);
    EXPECT_EQ(t.start, 1.5);
    EXPECT_EQ(t.end, 2);
    EXPECT_EQ(t.rows, 3);
    ASSERT_EQ(t.keys[0].size(), 2u);  // the empty cell of line 6 is no value
    EXPECT_EQ(t.keys[0][1].value, 50);
    EXPECT_EQ(t.keys[0][1].line, 7);
    ASSERT_EQ(t.events.size(), 3u);  // in the order they happen
    EXPECT_EQ(t.events[0].value, 4);
    EXPECT_EQ(t.events[1].x, -3);
    EXPECT_EQ(t.events[1].y, 7);
    EXPECT_EQ(t.events[1].line, 6);
    EXPECT_EQ(t.events[2].value, -1);
}

// A comment is free text: quotes and commas in it are no cells. Lines count all the same.
TEST(timeline_reader, comments_hold_any_text) {
    const timeline t = read_timeline(
        "# the \"approach\", flown at 18 a second\n"
        "time,altitude\n"
        "\t# \"a\",\"b\"\n"
        "\n"
        "2,50\n");
    ASSERT_EQ(t.keys[0].size(), 1u);
    EXPECT_EQ(t.keys[0][0].line, 5);
    EXPECT_EQ(t.keys[0][0].value, 50);
}

struct refusal {
    const char *text;
    int line;
    const char *why;  // a regular expression the message must match
};

class timeline_refusals : public testing::TestWithParam<refusal> {};

TEST_P(timeline_refusals, names_the_line_and_why) {
    const refusal &r = GetParam();
    try {
        read_timeline(r.text);
        FAIL() << "read without a word";
    } catch (const timeline_error &e) {
        EXPECT_EQ(e.line, r.line);
        EXPECT_TRUE(std::regex_search(e.what(), std::regex(r.why))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    timeline, timeline_refusals,
    testing::Values(refusal{ "", 1, "^no header" }, refusal{ "# only\n\n", 1, "^no header" },
                    refusal{ "time,altitude\n", 1, "^no row after the header$" },
                    refusal{ "altitude,time\n0,1\n", 1, "first column must be time .seconds., got 'altitude'" },
                    refusal{ "time\n0\n", 1, "names no column after time" },
                    refusal{ "time,altitdue\n", 1,
                             "unknown column 'altitdue'.*\\(altitude, ground_elevation, brake_left, brake_right, "
                             "brake_centre\\)" },
                    refusal{ "time,Altitdue\n", 1, "^unknown column 'Altitdue' \\(altitude\\?\\): a column is" },
                    refusal{ "time,altitude,0x49\n", 1, "'altitude' and '0x49' are the same column .variable 0x49." },
                    refusal{ "time,click,click\n", 1, "same column .click." },
                    refusal{ "time,m:\re,m:\re\n", 1, "same column \\(export 'm:\\\\x0De'\\)$" },
                    refusal{ "time,,altitude\n", 1, "a column without a name" },
                    refusal{ "time,decelunit.GAU:\n", 1, "expected an export column MODULE:EXPORT" },
                    refusal{ "time,a:b:c\n", 1, "expected an export column MODULE:EXPORT" },
                    refusal{ "time,altitude\n0,1\n0,1,2\n", 3, "^3 cells, but the header has 2 columns$" },
                    refusal{ "time,altitude\n0,1\n\n1\n", 4, "^1 cells, but the header has 2 columns$" },
                    refusal{ "time,altitude\n1,5\n0.5,6\n", 3, "the time 0.5 comes before the previous row's 1" },
                    refusal{ "time,altitude\n-1,5\n", 2, "expected a time in seconds from 0 to 3600, got '-1'" },
                    refusal{ "time,altitude\n3601,5\n", 2, "from 0 to 3600, got '3601'" },
                    refusal{ "time,altitude\nnan,5\n", 2, "expected a time" },
                    refusal{ "time,altitude\n,5\n", 2, "expected a time in seconds .*got ''" },
                    refusal{ "time,altitude\n0,inf\n", 2, "column 'altitude': expected a number .*got 'inf'" },
                    refusal{ "time,altitude\n0,1.5.2\n", 2, "column 'altitude': expected a number" },
                    refusal{ "time,altitude\n0,\"5\"\n", 2, "a quote at column 3" },
                    refusal{ "time,m.GAU:x\n0,1.5\n", 2, "column 'm.GAU:x': expected a 32-bit integer, got '1.5'" },
                    refusal{ "time,m.GAU:x\n0,4294967296\n", 2, "expected a 32-bit integer" },
                    refusal{ "time,click\n0,5\n", 2, "column 'click': expected a point X Y" },
                    refusal{ "time,click\n0,1 2 3\n", 2, "expected a point X Y" },
                    refusal{ "time,click\n0,1 2147483648\n", 2, "expected a point X Y" },
                    refusal{ "\xFF\xFEt\0i\0", 1, "UTF-16" }));

TEST(timeline_reader, text_that_is_no_timeline) {
    for (const auto &[text, line, why] : std::vector<std::tuple<std::string, int, std::string>>{
             { std::string("time,altitude\n0,1\0", 19), 2, "a NUL byte" },
             { "time,altitude\n0," + std::string(4096, '1') + "\n", 2, "a line of 4098 bytes, more than 4096" },
             { "time,\xC3(\n", 1, "is not UTF-8" },
         }) {
        try {
            read_timeline(text);
            ADD_FAILURE() << why;
        } catch (const timeline_error &e) {
            EXPECT_EQ(e.line, line) << why;
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

TEST(timeline_stepping, values_between_rows) {
    struct at {
        double time;
        std::optional<double> value;
    };
    const std::vector<std::pair<const char *, std::vector<at>>> timelines = {
        { "time,1\n2,10\n4,20\n4,0\n6,\n8,4\n",
          {
              { 1.9, std::nullopt },  // before its first value: the variable is not set
              { 2, 10 },
              { 3, 15 },
              { 3.999, 19.995 },
              { 4, 0 },  // two rows at one time: a step, the later row counts from then on
              { 6, 2 },  // an empty cell is no value: linear from 0 at 4 s to 4 at 8 s
              { 8, 4 },
              { 9, 4 },  // held after its last value
          } },
        // Three rows at one time: the line leads to the first, the last counts from then on, and the
        // one between never does.
        { "time,altitude\n0,0\n1,3\n1,2\n1,1\n", { { 0.5, 1.5 }, { 0.999, 2.997 }, { 1, 1 }, { 2, 1 } } },
    };
    for (const auto &[text, cases] : timelines)
        for (const at &c : cases) {
            const std::optional<double> v = value_at(read_timeline(text).keys[0], c.time);
            EXPECT_EQ(v.has_value(), c.value.has_value()) << text << " at " << c.time;
            if (v && c.value) EXPECT_NEAR(*v, *c.value, 1e-9) << text << " at " << c.time;
        }
}

TEST(timeline_stepping, frames_and_events) {
    // 0 to 1 s at 18 a second: frames 0 to 18. Events happen at the first frame at or after their
    // time: 0.1 s at frame 2 (0.111 s), a third of a second, written to 17 digits, at frame 6.
    const timeline t = read_timeline("time,m.GAU:x\n0,1\n0.1,2\n0.33333333333333331,3\n1,4\n");
    EXPECT_EQ(frame_count(t, 18), 19);
    std::vector<std::pair<int64_t, int64_t>> happened;
    size_t next = 0;
    for (int64_t f = 0; f < frame_count(t, 18); ++f)
        for (const timeline_event *e : events_due(t, frame_time(t, 18, f), next)) happened.push_back({ f, e->value });
    EXPECT_EQ(happened, (std::vector<std::pair<int64_t, int64_t>>{ { 0, 1 }, { 2, 2 }, { 6, 3 }, { 18, 4 } }));
    EXPECT_EQ(frame_count(read_timeline("time,1\n5,1\n"), 18), 1);          // one row: one frame
    EXPECT_EQ(frame_count(read_timeline("time,1\n0,1\n0.05,1\n"), 18), 2);  // the end reached, not passed
    EXPECT_EQ(frame_count(read_timeline("time,1\n10,1\n20,1\n"), 1), 11);   // frames count from the first row
}

// A world whose variables are what the timeline sets, and whose other conditions a test scripts.
struct fake_world : flight_world {
    std::map<uint32_t, double> vars;
    std::vector<std::string> log;  // what the flight did, frame by frame
    int64_t frame = 0;
    std::function<int64_t(const rule_condition &, int64_t)> script = [](const rule_condition &, int64_t) {
        return int64_t(0);
    };

    void set_variable(uint32_t id, double v) override { vars[id] = v; }
    void write_export(const timeline_column &c, const timeline_event &e) override {
        log.push_back(format("%lld %s=%lld", (long long)frame, c.header.c_str(), (long long)e.value));
    }
    void click(int64_t x, int64_t y) override {
        log.push_back(format("%lld click %lld %lld", (long long)frame, (long long)x, (long long)y));
    }
    void begin_frame() override {}
    void update() override {}
    int64_t occurrences(const rule_condition &c, std::string &now) override {
        if (c.what != rule_condition::kind::var) return script(c, frame);
        now = "variable " + std::to_string(c.variable) + " is " + show(vars[c.variable]);
        return compare(vars[c.variable], c.op, c.number);
    }
    void end_frame(int64_t f, bool) override { frame = f + 1; }
};

// The rules of a scenario's text, as the reader makes them.
std::vector<flight_rule> rules_of(const std::string &text) {
    std::vector<flight_rule> out;
    for (const scenario_step &s : read_scenario(text))
        if (is_rule(s.op)) out.push_back(s.rule);
    return out;
}

// Flies variable 1 from 0 to 10, one a frame (frames 0 to 10): "" when every rule held, or the report.
std::string fly_ramp(const std::string &rules_text, fake_world &world) {
    const timeline t = read_timeline("time,1\n0,0\n10,10\n");
    const std::vector<flight_rule> rules = rules_of(rules_text);
    std::vector<const flight_rule *> checked;
    for (const flight_rule &r : rules) checked.push_back(&r);
    try {
        fly(t, 1, checked, world, "the ramp");
        return "";
    } catch (const rule_broken &e) {
        return format("line %d: %s", e.line, e.what());
    }
}

struct rule_case {
    const char *rules;
    const char *outcome;  // "" when every rule holds, or a regular expression for the report
};

class rules : public testing::TestWithParam<rule_case> {};

TEST_P(rules, over_a_ramp) {
    fake_world world;
    world.script = [](const rule_condition &c, int64_t frame) -> int64_t {
        // The gauge sends 0x1002C twice at frame 4 and once at frame 8.
        if (c.what == rule_condition::kind::sent) return frame == 4 ? 2 : frame == 8 ? 1 : 0;
        return 0;
    };
    const std::string got = fly_ramp(GetParam().rules, world);
    if (!*GetParam().outcome)
        EXPECT_EQ(got, "");
    else
        EXPECT_TRUE(std::regex_search(got, std::regex(GetParam().outcome))) << got;
}

INSTANTIATE_TEST_SUITE_P(
    flight, rules,
    testing::Values(
        rule_case{ "always var 1 < 5\n",
                   "^line 1: rule broken at frame 5 .t = 5 s. of the ramp: 'always var 1 < 5': 'var 1 < 5' does not "
                   "hold .variable 1 is 5.$" },
        rule_case{ "always var 1 < 5 until var 1 >= 4\n", "" },
        rule_case{ "always var 1 < 5 after var 1 >= 3\n",
                   "frame 5 .*does not hold .variable 1 is 5., in force since frame 3 .t = 3 s., where 'var 1 >= 3' "
                   "started$" },
        rule_case{ "always var 1 >= 7 after var 1 >= 7 until var 1 == 20\n", "" },
        // An END that starts at the frame where WHEN starts closes the stretch before it opens again.
        rule_case{ "always var 1 < 3 after var 1 == 2 until var 1 >= 2\n", "^line 1: rule broken at frame 3 " },
        rule_case{ "always not var 1 == 6\n", "frame 6 .*'not var 1 == 6' does not hold .variable 1 is 6.$" },
        rule_case{ "after var 1 >= 3 within 2 updates var 1 >= 6\n",
                   "frame 5 .*'var 1 >= 3' started at frame 3 .t = 3 s., and 'var 1 >= 6' held neither there nor in "
                   "the 2 updates after .at this frame: variable 1 is 5.$" },
        rule_case{ "after var 1 >= 3 within 3 updates var 1 >= 6\n", "" },
        // WHEN starting again while it waits (frames 0 and 4) does not put off the first deadline.
        rule_case{ "after not var 1 == 3 within 4 updates var 1 >= 5\n", "frame 4 .*started at frame 0 " },
        rule_case{ "after var 1 >= 3 within 0 updates var 1 >= 3\n", "" },
        rule_case{ "after var 1 >= 3 within 0 updates var 1 >= 4\n", "frame 3 .*in the 0 updates after" },
        rule_case{ "at most 2 var 1 >= 5 per var 1 == 8\n",
                   "frame 7 .*'var 1 >= 5' happened 3 times since the flight began: at frame 5 .t = 5 s., frame 6 "
                   ".t = 6 s., frame 7 .t = 7 s.$" },
        rule_case{ "at most 3 var 1 >= 5 per var 1 == 8\n", "" },
        rule_case{ "at most 0 var 1 == 3 per var 1 == 20\n",
                   "frame 3 .*'var 1 == 3' happened once since the flight began: at frame 3 .t = 3 s.$" },
        // A long count lists the last eight frames only.
        rule_case{ "at most 9 var 1 >= 0 per var 1 == 20\n",
                   "frame 9 .*happened 10 times since the flight began: at \\.\\.\\. frame 2 .t = 2 s., frame 3 "
                   ".t = 3 s., frame 4 .*, frame 9 .t = 9 s.$" },
        rule_case{ "at most 1 sent 0x1002C per var 1 >= 3\n",
                   "frame 4 .*'sent 0x1002C' happened 2 times since frame 3 .t = 3 s., where 'var 1 >= 3' last "
                   "started: at frame 4" },
        rule_case{ "at most 2 sent 0x1002C per var 1 >= 3\n", "frame 8 .*happened 3 times" },
        rule_case{ "at most 2 sent 0x1002C per var 1 == 5\n", "" },
        // The first frame that breaks a rule, and at one frame the rule given first.
        rule_case{ "always var 1 < 7\nalways var 1 < 6\nalways var 1 <= 5\n", "^line 2: rule broken at frame 6 " }));

// A world that keeps variable 1 as each update found it: nothing while the flight has not set it.
struct recorder : fake_world {
    std::vector<std::optional<double>> seen;
    void update() override { seen.push_back(vars.count(1) ? std::optional(vars[1]) : std::nullopt); }
};

TEST(flight, drives_variables_exports_and_clicks) {
    // 18 a second over 1 s: the variable linear between rows, the export and the clicks at the first
    // frame at or after their time, in the order of the rows.
    const timeline t = read_timeline("time,1,m.GAU:x,click\n0,0,3,\n0.1,,,5 6\n0.1,,7,1 2\n1,9,,\n");
    const std::vector<flight_rule> watch = rules_of("always not var 1 == -1\n");
    recorder r;
    const flight_summary f = fly(t, 18, { &watch[0] }, r, "t");
    EXPECT_EQ(f.frames, 19);
    EXPECT_EQ(r.log, (std::vector<std::string>{ "0 m.GAU:x=3", "2 click 5 6", "2 m.GAU:x=7", "2 click 1 2" }));
    ASSERT_EQ(r.seen.size(), 19u);
    EXPECT_NEAR(r.seen[9].value_or(-1), 4.5, 1e-12);
    EXPECT_EQ(r.seen[18], 9);
}

TEST(flight, starts_at_the_first_rows_time) {
    // The first row at 5 s: frame 0 is at 5 s, not at 0, so at 4 a second the frames are at 5, 5.25,
    // 5.5, 5.75 and 6 s. Variable 1 is not set before its first row, at 5.5 s.
    const timeline t = read_timeline("time,1,m.GAU:x\n5,,1\n5.5,2,\n6,4,2\n");
    recorder r;
    const flight_summary f = fly(t, 4, {}, r, "t");
    EXPECT_EQ(f.frames, 5);
    EXPECT_EQ(f.start, 5);
    EXPECT_EQ(f.end, 6);
    EXPECT_EQ(r.log, (std::vector<std::string>{ "0 m.GAU:x=1", "4 m.GAU:x=2" }));
    EXPECT_EQ(r.seen, (std::vector<std::optional<double>>{ std::nullopt, std::nullopt, 2, 3, 4 }));
}

}  // namespace
