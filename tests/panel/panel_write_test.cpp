// panel.cfg written back after gauges were placed anew, and design mode's state, natively: each
// text is checked whole against the bytes expected, so that any byte changed besides the moved
// numbers fails it; the written text reads back as placed and lints as the original did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_environment.h"
#include "lang/panel_cfg.h"
#include "lang/panel_design.h"
#include "lang/panel_lint.h"
#include "lang/panel_write.h"

namespace {

using panel::placement;
using panel::placement_change;

// Builds a fresh fake environment from the module table and gives panel.bmp a 640 x 480
// background. lints_as_before calls it once for each lint run, so each run gets its own
// environment.
fake_environment environment() {
    fake_environment env = fake_environment::from_table(TEST_SOURCE_DIR "/modules.table");
    env.backgrounds["panel.bmp"] = { 640, 480 };
    return env;
}

// Formats each finding under the name panel.cfg, one per line, so two lists compare as one string
// and a failure prints them readably. No findings gives the empty string, which lints_as_before
// takes as a clean lint.
std::string shown(const std::vector<panel::finding> &findings) {
    std::string out;
    for (const panel::finding &f : findings) out += panel::format_finding("panel.cfg", f) + "\n";
    return out;
}

// One whole-file rewrite: name labels the instantiated test, text is the panel as read, and
// expected is every byte the rewrite must give. Each change reads window number, gauge number, x,
// y, then an optional width, so { 0, 1, 310, 190, 30 } places gauge01 of [Window00] at 310, 190
// with width 30.
struct rewrite_case {
    const char *name;
    std::string text;
    std::vector<placement_change> changes;
    std::string expected;
};

// Prints only the name, so gtest shows the case's name rather than its whole text when it lists a
// parameter.
std::ostream &operator<<(std::ostream &out, const rewrite_case &c) { return out << c.name; }

// Shared opening that names one window, window00; the case with two windows spells out its own
// titles.
const std::string titles = "[Window Titles]\nwindow00=Main\n";

// Each case keeps one quirk of layout and expects it back byte for byte, with only the numbers
// that moved respelled. In unmoved_x_and_width_keep_their_spelling, y goes 0100 to 101 while +400
// and 057 stay as written. In width_added_set_off_as_y_is, "10 ,  300" gains " ,  25", copying the
// text between x and y. In no_final_newline, no newline is added.
const rewrite_case rewrite_cases[] = {
    { "lf",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100\ngauge01=pitchnudge, 300, "
               "200, 30\n",
      { { 0, 1, 310, 190, 30 } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100\ngauge01=pitchnudge, 310, "
               "190, 30\n" },
    { "crlf_and_comments",
      "// my panel\r\n[Window Titles]\r\nwindow00=Main\r\n\r\n[Window00]\r\n; placed by hand\r\nfile=panel.bmp\r\n"
      "size_mm=640,480\r\n// the altimeter, large\r\ngauge00=altiscope, 400, 100, 120 // was "
      "110\r\ngauge01=pitchnudge, 300, 200\r\n",
      { { 0, 0, 401, 99, 130 } },
      "// my panel\r\n[Window Titles]\r\nwindow00=Main\r\n\r\n[Window00]\r\n; placed by hand\r\nfile=panel.bmp\r\n"
      "size_mm=640,480\r\n// the altimeter, large\r\ngauge00=altiscope, 401, 99, 130 // was 110\r\ngauge01=pitchnudge, "
      "300, 200\r\n" },
    { "odd_spacing_kept",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\n  gauge00 =altiscope,400 ,\t100 ,   57   \n",
      { { 0, 0, 5, 6, 60 } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\n  gauge00 =altiscope,5 ,\t6 ,   60   \n" },
    { "upper_case_keys_and_tabs",
      "[WINDOW "
      "TITLES]\nWINDOW00=Main\n[WINDOW00]\nFILE=panel.bmp\nSIZE_MM=640,480\nGAUGE00\t=\tAltiscope,\t400,\t100\n",
      { { 0, 0, 400, 100, 70 } },
      "[WINDOW "
      "TITLES]\nWINDOW00=Main\n[WINDOW00]\nFILE=panel.bmp\nSIZE_MM=640,480\nGAUGE00\t=\tAltiscope,\t400,\t100,\t70\n" },
    { "no_final_newline",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100",
      { { 0, 0, 0, 0, std::nullopt } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 0, 0" },
    { "two_windows_same_numbers",
      "[Window Titles]\nwindow00=Main\nwindow01=Overhead\n[Window00]\nfile=panel.bmp\nsize_mm=640,480\n"
      "gauge00=altiscope, 400, 100\n[Window01]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope2, 400, 100\n",
      { { 1, 0, 20, 30, std::nullopt } },
      "[Window Titles]\nwindow00=Main\nwindow01=Overhead\n[Window00]\nfile=panel.bmp\nsize_mm=640,480\n"
      "gauge00=altiscope, 400, 100\n[Window01]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope2, 20, 30\n" },
    { "width_added_set_off_as_y_is",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope,400,100\ngauge01=pitchnudge , 10 ,  300 "
               "// trim\n",
      { { 0, 0, 400, 100, 60 }, { 0, 1, 10, 300, 25 } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope,400,100,60\ngauge01=pitchnudge , 10 ,  "
               "300 ,  25 // trim\n" },
    { "empty_width_field_filled",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100,  \n",
      { { 0, 0, 400, 100, 60 } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100, 60  \n" },
    { "unmoved_x_and_width_keep_their_spelling",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, +400, 0100, 057\n",
      { { 0, 0, 400, 101, 57 } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, +400, 101, 057\n" },
    { "unmoved_y_keeps_its_spelling",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, +400, 0100\n",
      { { 0, 0, 401, 100, std::nullopt } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 401, 0100\n" },
    { "negative_numbers",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, -5, 10\n",
      { { 0, 0, 3, -12, std::nullopt } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 3, -12\n" },
    { "semicolon_after_value_kept",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100 ; the altimeter\n",
      { { 0, 0, 400, 120, std::nullopt } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 120 ; the altimeter\n" },
    { "byte_order_mark_and_file_gauge_form",
      "\xEF\xBB\xBF" + titles +
          "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope!Altiscope Radar Altimeter, 400, 100\n",
      { { 0, 0, 40, 10, std::nullopt } },
      "\xEF\xBB\xBF" + titles +
          "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope!Altiscope Radar Altimeter, 40, 10\n" },
    { "repeated_key_left_alone",
      titles +
          "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100\ngauge00=pitchnudge, 400, 100\n",
      { { 0, 0, 1, 2, std::nullopt } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 1, 2\ngauge00=pitchnudge, 400, 100\n" },
    { "several_lines_in_one_write",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge02=wheellamps, 40, 300\ngauge00=altiscope, 400, 100\n"
               "gauge01=pitchnudge, 300, 200, 30\n",
      { { 0, 1, 300, 210, 31 }, { 0, 2, 41, 300, std::nullopt }, { 0, 0, 399, 100, std::nullopt } },
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge02=wheellamps, 41, 300\ngauge00=altiscope, 399, 100\n"
               "gauge01=pitchnudge, 300, 210, 31\n" },
    { "nothing_to_change",
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, +400, 100\n",
      {},
      titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, +400, 100\n" },
};

// Parameterised fixture: each TEST_P below runs once for every rewrite case.
class rewrite : public testing::TestWithParam<rewrite_case> {};

// An empty returned string means the rewrite was accepted. Both sides go through PrintToString, so
// a mismatch shows escaped bytes such as \r and the byte order mark instead of raw text.
TEST_P(rewrite, only_the_moved_numbers_change) {
    const rewrite_case &c = GetParam();
    std::string out;
    ASSERT_EQ(panel::rewrite_placements(c.text, c.changes, out), "");
    EXPECT_EQ(testing::PrintToString(out), testing::PrintToString(c.expected));
}

// The written text reads back with each changed gauge where it was put and every other one as
// read, with the reader's findings unchanged but for an empty width field filled.
TEST_P(rewrite, reads_back_as_placed) {
    // Only an accepted rewrite is read back; the checks below compare gauge by gauge against the
    // text as first read.
    const rewrite_case &c = GetParam();
    std::string out;
    ASSERT_EQ(panel::rewrite_placements(c.text, c.changes, out), "");
    const panel::panel_cfg before = panel::read_panel_cfg(c.text), after = panel::read_panel_cfg(out);
    ASSERT_EQ(after.windows.size(), before.windows.size());
    for (std::size_t w = 0; w < before.windows.size(); ++w) {
        ASSERT_EQ(after.windows[w].gauges.size(), before.windows[w].gauges.size());
        for (std::size_t i = 0; i < before.windows[w].gauges.size(); ++i) {
            const panel::gauge_placement &was = before.windows[w].gauges[i], &is = after.windows[w].gauges[i];
            // Starts from the gauge as read and overrides it with any change that names the same
            // window number and gauge number, matched by number, not by position. A change with no
            // width keeps the width read, so { 0, 0, 0, 0, nullopt } leaves a gauge with no width
            // still without one.
            placement expected{ was.x, was.y, was.width };
            for (const placement_change &m : c.changes)
                if (m.window == before.windows[w].number && m.gauge == was.number)
                    expected = { m.x, m.y, m.width ? m.width : was.width };
            // The rewrite must not renumber gauges or touch the module named on the line, only its
            // numbers.
            EXPECT_EQ(is.number, was.number);
            EXPECT_EQ(is.file, was.file);
            EXPECT_EQ((placement{ is.x, is.y, is.width }), expected) << "gauge" << was.number << " of window " << w;
        }
    }
    // Findings from the first read are expected again, except "the width is empty", which is
    // dropped whenever the case has any change. empty_width_field_filled is the case whose write
    // fills that field. With no changes, every finding must come back.
    std::vector<panel::finding> expected_findings;
    for (const panel::finding &f : before.findings)
        if (f.message.find("the width is empty") == std::string::npos || c.changes.empty())
            expected_findings.push_back(f);
    EXPECT_EQ(shown(after.findings), shown(expected_findings));
}

// A panel that lints clean still does once written.
TEST_P(rewrite, lints_as_before) {
    // The lint is compared only when the original lints clean. A panel that already had findings
    // is not held to any result after writing.
    const rewrite_case &c = GetParam();
    std::string out;
    ASSERT_EQ(panel::rewrite_placements(c.text, c.changes, out), "");
    fake_environment env_before = environment(), env_after = environment();
    const std::string before = shown(panel::lint_panel(panel::read_panel_cfg(c.text), env_before));
    const std::string after = shown(panel::lint_panel(panel::read_panel_cfg(out), env_after));
    if (before.empty()) EXPECT_EQ(after, "");
}

// Names each instance after its case, for example
// panel_write/rewrite.only_the_moved_numbers_change/lf.
INSTANTIATE_TEST_SUITE_P(panel_write, rewrite, testing::ValuesIn(rewrite_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// One refused write: the changes offered and the exact message rewrite_placements must return.
struct refusal_case {
    const char *name;
    std::vector<placement_change> changes;
    const char *why;
};

// Prints only the case name, as for rewrite_case.
std::ostream &operator<<(std::ostream &out, const refusal_case &c) { return out << c.name; }

// gauge03's line is as long as the reader takes a line: 4096 bytes.
const std::string refused_text =
    titles + "[Window00]\nfile=panel.bmp\nsize_mm=640,480\ngauge00=altiscope, 400, 100\ngauge01=nowhere, 400\n" +
    "gauge03=pitchnudge, 4, 100" + std::string(4070, ' ') + "\n[Window00]\nfile=panel.bmp\ngauge02=pitchnudge, 1, 2\n";

// Every case is offered the same refused_text. There, gauge01=nowhere has no y, and gauge02 sits
// in a second [Window00] section. gauge03's line is 26 bytes of text plus 4070 spaces, 4096 in
// all, so moving x from 4 to 10 makes it 4097. Positions must lie within ±1000000 and widths from
// 1 to 1000000. One gauge named twice is refused even though each change alone would be accepted.
// Window 3 is a window number that the text has no section for.
const refusal_case refusal_cases[] = {
    { "no_such_gauge",
      { { 0, 5, 1, 1, std::nullopt } },
      "gauge05 of [Window00] is no gauge line the panel places: nothing is written" },
    { "no_such_window",
      { { 3, 0, 1, 1, std::nullopt } },
      "gauge00 of [Window03] is no gauge line the panel places: nothing is written" },
    { "line_the_reader_refuses",
      { { 0, 1, 1, 1, std::nullopt } },
      "gauge01 of [Window00] is no gauge line the panel places: nothing is written" },
    { "line_of_a_repeated_section",
      { { 0, 2, 1, 1, std::nullopt } },
      "gauge02 of [Window00] is no gauge line the panel places: nothing is written" },
    { "x_too_far",
      { { 0, 0, 1000001, 1, std::nullopt } },
      "gauge00 of [Window00]: its position 1000001, 1 lies beyond 1000000 units, which panel.cfg cannot hold: nothing "
      "is written" },
    { "y_too_far",
      { { 0, 0, 1, -1000001, std::nullopt } },
      "gauge00 of [Window00]: its position 1, -1000001 lies beyond 1000000 units, which panel.cfg cannot hold: nothing "
      "is written" },
    { "no_width",
      { { 0, 0, 1, 1, 0 } },
      "gauge00 of [Window00]: its width 0 is not from 1 to 1000000, which panel.cfg cannot hold: nothing is written" },
    { "line_grown_too_long",
      { { 0, 3, 10, 100, std::nullopt } },
      "gauge03 of [Window00]: its line would be 4097 bytes long, longer than the reader takes: nothing is written" },
    { "one_gauge_twice",
      { { 0, 0, 1, 1, std::nullopt }, { 0, 0, 2, 2, std::nullopt } },
      "gauge00 of [Window00] is placed twice in one write: nothing is written" },
};

// Parameterised fixture for the refusal cases.
class rewrite_refused : public testing::TestWithParam<refusal_case> {};

// out starts non-empty, so the test shows that a refusal clears it instead of leaving the old
// contents. EXPECT is used, not ASSERT, so both the message and the empty out are checked
// together.
TEST_P(rewrite_refused, says_why_and_writes_nothing) {
    const refusal_case &c = GetParam();
    std::string out = "left over";
    EXPECT_EQ(panel::rewrite_placements(refused_text, c.changes, out), c.why);
    EXPECT_EQ(out, "");
}

// Names each refusal test after its case, as the rewrite suite does.
INSTANTIATE_TEST_SUITE_P(panel_write, rewrite_refused, testing::ValuesIn(refusal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
