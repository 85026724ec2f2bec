// The panel.cfg reader and its lint, on the small panel.cfg files in fixtures/ and on byte-level
// variants of them made here (line ends, a byte-order mark, NUL bytes, long lines, a file too
// large), against a fake environment.  Each case states what the file reads as and every finding,
// so a finding that appears, goes or moves to another line fails it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "fake_environment.h"
#include "lang/panel_cfg.h"
#include "read_file.h"
#include "lang/panel_lint.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

namespace {

using panel::severity;
// Short names for the three levels, so each expected finding below reads as a line, a level and a
// text.
constexpr severity note = severity::note, warning = severity::warning, error = severity::error;

// TEST_SOURCE_DIR is a string literal, joined with "/fixtures/" at compile time before the name is
// appended.
std::string fixture(const std::string &name) { return read_file(TEST_SOURCE_DIR "/fixtures/" + name); }
// The lambda holds its own copy of the name, so the fixture is read only when the case that uses
// it runs, as panel_case's text field asks, and not when the suites are set up.
std::function<std::string()> from_fixture(const std::string &name) {
    return [name] { return fixture(name); };
}

// Builds the fake environment every case lints against: the modules listed in modules.table, plus
// the entries made here for the findings the fixtures expect. Each call makes a new one, so what
// one lint records in it, such as asked_again, never carries into the next case.
fake_environment environment() {
    fake_environment env = fake_environment::from_table(TEST_SOURCE_DIR "/modules.table");
    // A module that exists but is refused; the modules case expects this reason inside gauge02's
    // error.
    env.broken["broken"] = "it is no Windows module (it does not start with MZ)";
    // A default width of 0, which the modules case expects to make a gauge line that gives no
    // width an error.
    env.modules["widthless"] = { "gauges/widthless.gau", "widthless", 0, { 10, 10 }, {}, {} };
    // A 0 x 0 module bitmap, for the warning on gauge06 in the modules case.
    env.modules["shapeless"] = { "gauges/shapeless.gau", "shapeless", 10, { 0, 0 }, {}, {} };
    // A 4097 x 1 bitmap is one pixel wider than 4096, the largest gauge the sizes case names, so
    // gauge03 there is an error.
    env.modules["giant"] = { "gauges/giant.gau", "giant", 10, { 4097, 1 }, {}, {} };
    // Default width 40 and a 64 x 64 bitmap, so the gauge is drawn 40 x 40: era_reach expects the
    // one placed at 470,270 to cover x 470 to 510 and y 270 to 310.
    env.modules["maker.compass"] = { "gauges/Maker.Compass.gau", "Compass", 40, { 64, 64 }, {}, {} };
    // modeplate from the table gains an import, and the next line puts that file beside it among
    // the companions, so clean.cfg's modeplate finds what it imports and lints clean.
    env.modules["modeplate"].imports = { "decelunit.GAU" };
    env.companions["decelunit.gau"] = "gauges/decelunit.GAU";
    // needy imports a file that no map here holds, which gives the companions case its error
    // listing every folder looked in.
    env.modules["needy"] = { "gauges/needy.gau", "needy", 20, { 20, 20 }, { "absent.GAU" }, {} };
    env.modules["leaning"] = { "gauges/leaning.gau", "leaning", 20, { 20, 20 }, { "standin.GAU" }, {} };
    env.stand_ins["standin.gau"] = "stand-ins/standin.GAU";
    // cracked's import is found, but refused with the same reason as the broken module, for
    // gauge03's error in the companions case.
    env.modules["cracked"] = { "gauges/cracked.gau", "cracked", 20, { 20, 20 }, { "text.GAU" }, {} };
    env.broken_companions["text.gau"] = "it is no Windows module (it does not start with MZ)";
    // wheellamps with the click areas its install routine names, as a started module tells them.
    env.modules["lamps"] = env.modules["wheellamps"];
    // Two 19 x 19 click areas; at the widths the clicks fixture gives, they are drawn under 8 x 8
    // window pixels, the limit the expected warnings name.
    env.modules["lamps"].click_areas = { { 19, 19 }, { 19, 19 } };
    // glider.bmp backs era.cfg, whose size_mm=515 gives no height, so the height follows the
    // bitmap's proportions: 515 x 611 / 1030 is 305.5, and era_reach expects the window to run y 0
    // to 306.
    env.backgrounds["glider.bmp"] = { 1030, 611 };
    // 640 x 480, the shape of clean.cfg's size_mm=640,480, so the clean cases get no shape
    // warning.
    env.backgrounds["panel.bmp"] = { 640, 480 };
    // The backgrounds case expects a window with no size_mm to take its units from this bitmap: x
    // 0 to 640 and y 0 to 320.
    env.backgrounds["wide.bmp"] = { 640, 320 };
    // Larger than the 4096 x 4096 window the sizes case names, for its error on [Window01].
    env.backgrounds["huge.bmp"] = { 16384, 4000 };
    // Each name that background_named expects to stay inside the panel's folder finds a 640 x 480
    // bitmap here, so those cases lint with no finding; "..." is an ordinary folder name, not a
    // step up.
    for (const char *inside : { "sub/panel.bmp", "sub/../panel.bmp", "./panel.bmp", "sub/.../panel.bmp" })
        env.backgrounds[inside] = { 640, 480 };
    return env;
}

// What a file reads as, one line a title, window or gauge, each value with its line (@N).
std::string dump(const panel::panel_cfg &p) {
    std::ostringstream out;
    for (const panel::window_title &t : p.titles)
        out << "title " << t.number << " @" << t.line << " " << t.title << "\n";
    for (const panel::window_section &w : p.windows) {
        out << "window " << w.number << " @" << w.line;
        // Each optional key is printed only when the reader kept it, with the line it came from,
        // so a value that was refused shows as absent, as ident does in nul_byte.
        if (w.file) out << " file=" << w.file->value << "@" << w.file->line;
        // A height of 0 stands for a size_mm with one value, printed without a comma, so era and
        // era_two_numbers expect different dumps for 515 and 515,306.
        if (w.size_mm && w.size_mm->value.height == 0)
            out << " size_mm=" << w.size_mm->value.width << "@" << w.size_mm->line;
        else if (w.size_mm)
            out << " size_mm=" << w.size_mm->value.width << "," << w.size_mm->value.height << "@" << w.size_mm->line;
        if (w.window_size_ratio) out << " ratio=" << w.window_size_ratio->value << "@" << w.window_size_ratio->line;
        if (w.position) out << " position=" << w.position->value << "@" << w.position->line;
        if (w.visible) out << " visible=" << w.visible->value << "@" << w.visible->line;
        if (w.ident) out << " ident=" << w.ident->value << "@" << w.ident->line;
        out << "\n";
        for (const panel::gauge_placement &g : w.gauges) {
            // The module name, then !GAUGE when the line used FILE!GAUGE, then the place, and a
            // width only when the line gave one.
            out << "  gauge " << g.number << " @" << g.line << " " << g.file;
            if (g.gauge_name) out << "!" << *g.gauge_name;
            out << " " << g.x << "," << g.y;
            if (g.width) out << " width " << *g.width;
            out << "\n";
        }
    }
    return out.str();
}

// One finding a case expects; it is matched against the lint's finding at the same index, so order
// counts.
struct expected {
    int line;
    severity level;
    std::string text;  // found in the message; " ... " between parts found in this order
};

// Whether each part of text occurs in message, in order and without overlap. For "a ... b":
// against "xayb", "a" is found at 1, the search for "b" resumes at 2 and finds it at 3, so true;
// against "bxa", "a" is found at 2 and no "b" follows, so false.
bool has_parts(const std::string &message, const std::string &text) {
    std::size_t at = 0, from = 0;
    for (;;) {
        // The separator is five bytes, which is why the next part starts at gap + 5.
        const std::size_t gap = text.find(" ... ", from);
        const std::string part = text.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
        // Searching from the end of the previous match keeps the parts in order and stops one
        // stretch of the message from counting for two parts.
        at = message.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
        if (gap == std::string::npos) return true;
        from = gap + 5;
    }
}

// One case: the text, what it reads as, every finding in order, and the exit code the findings
// give.
struct panel_case {
    std::string name;
    std::function<std::string()> text;    // made when the case runs: some are large
    std::optional<std::string> reads_as;  // dump(); not given where the case is about the modules
    std::vector<expected> findings;
    // In these cases 0 goes with no findings, 1 with warnings alone and 2 with any error.
    int exit_code;
};

// gtest prints a parameter with this operator when a case fails, so the report names the case.
std::ostream &operator<<(std::ostream &out, const panel_case &c) { return out << c.name; }

// The lint's findings, one per line in the format the tool prints, for the message of a failed
// check.
std::string shown(const std::vector<panel::finding> &findings) {
    std::string out;
    for (const panel::finding &f : findings) out += "  " + panel::format_finding("panel.cfg", f) + "\n";
    return out;
}

class panel_cfg_cases : public testing::TestWithParam<panel_case> {};

// Reads the case's text, compares its dump when one is given, lints it against a fresh
// environment, then holds each finding to the expected one at the same place.
TEST_P(panel_cfg_cases, read_and_lint) {
    const panel_case &c = GetParam();
    // The text is made only here, so the large texts exist only while their case runs.
    const panel::panel_cfg p = panel::read_panel_cfg(c.text());
    if (c.reads_as) EXPECT_EQ(dump(p), *c.reads_as);
    fake_environment env = environment();
    const std::vector<panel::finding> findings = panel::lint_panel(p, env);
    // A different count ends the case at once, so the loop below never indexes past either vector,
    // and the message lists what was found.
    ASSERT_EQ(findings.size(), c.findings.size()) << shown(findings);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].line, c.findings[i].line) << findings[i].message;
        EXPECT_EQ(findings[i].level, c.findings[i].level) << findings[i].message;
        EXPECT_TRUE(has_parts(findings[i].message, c.findings[i].text))
            << findings[i].message << "\n  lacks: " << c.findings[i].text;
    }
    // The exit code is derived from the findings alone, so it is checked against the levels found.
    EXPECT_EQ(panel::exit_code(findings), c.exit_code);
    // Every module is to be looked up once per lint. gtest builds the streamed message only when
    // the check fails, so front() runs only when asked_again holds a name.
    EXPECT_TRUE(env.asked_again.empty()) << "a module was asked for twice: " << env.asked_again.front();
}

// clean.cfg with one line replaced.
std::string clean_with(int line, const std::string &text) {
    // getline drops each line end, and every line, the last included, is written back with "\n".
    // Lines count from 1, so clean_with(6, ...) replaces the file= line; a number past the file's
    // end replaces nothing.
    std::istringstream in(fixture("clean.cfg"));
    std::string out, l;
    for (int n = 1; std::getline(in, l); ++n) out += (n == line ? text : l) + "\n";
    return out;
}

// Replaces every occurrence. The search resumes after the text just put in, so a replacement that
// contains from is not replaced again: "\n" to "\r\n" on "a\nb" replaces at 1, resumes at 3 and
// ends as "a\r\nb".
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The dump of clean.cfg, shared by the cases whose changes must read the same.
const std::string clean_reads_as =
    "title 0 @3 Main Panel\n"
    "window 0 @5 file=panel.bmp@6 size_mm=640,480@7 ratio=1@8 position=0@9 visible=1@10 ident=MAIN_PANEL@11\n"
    "  gauge 0 @12 altiscope 400,100\n"
    "  gauge 1 @13 pitchnudge 300,200 width 30\n"
    "  gauge 2 @14 wheellamps 40,300\n"
    "  gauge 3 @15 modeplate 120,300\n";
const std::string clean_without_gauge03 = clean_reads_as.substr(0, clean_reads_as.find("  gauge 3"));
const std::string clean_without_ident = replaced(clean_reads_as, " ident=MAIN_PANEL@11", "");
// The trailing // makes the padding after it a comment, so a line padded to exactly
// max_line_length still reads as gauge03, while one byte more is refused and the gauge is not
// placed.
const std::string gauge03 = "gauge03=modeplate, 120, 300 // ";

// The format: line ends, byte-order marks, comments, case and blanks, the order of sections and
// gauges, and what the reader refuses at the level of bytes.
INSTANTIATE_TEST_SUITE_P(
    format, panel_cfg_cases,
    testing::Values(
        panel_case{ "clean", from_fixture("clean.cfg"), clean_reads_as, {}, 0 },
        panel_case{ "crlf", [] { return replaced(fixture("clean.cfg"), "\n", "\r\n"); }, clean_reads_as, {}, 0 },
        panel_case{ "bom_crlf",
                    [] { return "\xEF\xBB\xBF" + replaced(fixture("clean.cfg"), "\n", "\r\n"); },
                    clean_reads_as,
                    {},
                    0 },
        panel_case{ "no_last_line_end",
                    [] { return fixture("clean.cfg").substr(0, fixture("clean.cfg").size() - 1); },
                    clean_reads_as,
                    {},
                    0 },
        panel_case{ "spelling",
                    from_fixture("spelling.cfg"),
                    "title 0 @4 Main Panel\n"
                    "title 1 @5 Lower Panel\n"
                    "window 0 @14 file=panel.bmp@15 size_mm=640,480@16\n"
                    "  gauge 0 @17 Wheellamps 40,300\n"
                    "window 1 @8 file=panel.bmp@9 size_mm=640,480@10\n"
                    "  gauge 0 @12 altiscope!Altiscope Radar Altimeter 400,100\n"
                    "  gauge 1 @11 pitchnudge 300,20 width 30\n",
                    {},
                    0 },
        panel_case{ "empty", [] { return std::string(); }, "", { { 0, warning, "the file places no window" } }, 1 },
        panel_case{
            "comments_only", from_fixture("no-window.cfg"), "", { { 0, warning, "the file places no window" } }, 1 },
        panel_case{ "utf16", [] { return "\xFF\xFE" + fixture("clean.cfg"); }, "", { { 0, error, "UTF-16" } }, 2 },
        panel_case{ "too_large",
                    [] { return std::string(panel::max_file_size + 1, '\n'); },
                    "",
                    { { 0, error, "a panel.cfg of more than 67108864 bytes is not read" } },
                    2 },
        panel_case{ "nul_byte",
                    [] { return clean_with(11, std::string("ident=MAIN\0PANEL", 16)); },
                    clean_without_ident,
                    { { 11, error, "NUL byte" } },
                    2 },
        panel_case{ "longest_line",
                    [] { return clean_with(15, gauge03 + std::string(panel::max_line_length - gauge03.size(), 'x')); },
                    clean_reads_as,
                    {},
                    0 },
        panel_case{
            "line_too_long",
            [] { return clean_with(15, gauge03 + std::string(panel::max_line_length + 1 - gauge03.size(), 'x')); },
            clean_without_gauge03,
            { { 15, error, "4097 bytes long" } },
            2 },
        panel_case{ "megabyte_line",
                    [] { return clean_with(4, "//" + std::string(3 << 20, '-')); },
                    clean_reads_as,
                    { { 4, error, "3145730 bytes long" } },
                    2 }),
    [](const testing::TestParamInfo<panel_case> &info) { return info.param.name; });

// What the reader finds in the text: malformed lines and values, misspelt and unknown keys and
// sections, repeats and gaps.
INSTANTIATE_TEST_SUITE_P(
    text, panel_cfg_cases,
    testing::Values(
        panel_case{
            "gauge_values",
            from_fixture("gauge-values.cfg"),
            "title 0 @3 Main Panel\n"
            "window 0 @4 file=panel.bmp@5 size_mm=640,480@6\n"
            "  gauge 8 @15 wheellamps 500,10 width 20\n"
            "  gauge 9 @16 modeplate 500,200\n",
            {
                { 7, error, "gauge00: a gauge line is gauge00=FILE, x, y[, width], not \"altiscope, 400\"" },
                { 8, error, "gauge01: x \"left\" is not a whole number, so the gauge is not placed" },
                { 9, error, "gauge02: y \"99999999999999999999\" is outside -1000000 to 1000000" },
                { 10, error, "gauge03: the width \"0\" is outside 1 to 1000000" },
                { 11, error, "gauge04: it names no module" },
                { 12, error, "gauge05: \"..\\gauges\\altiscope\" is no file name" },
                { 13, error, "gauge06: FILE!GAUGE names no gauge after the !" },
                { 14, error, "gauge07: x \"10.5\" is not a whole number" },
                { 15, warning, "gauge08: a gauge line is FILE, x, y and a width; the rest is not read: \"30, 40\"" },
                { 16, warning, "gauge09: the width is empty: the module's default width is used" },
                { 17, error, "gauge10: x \"2000000\" is outside -1000000 to 1000000" },
            },
            2 },
        panel_case{ "lines",
                    from_fixture("lines.cfg"),
                    "title 0 @4 Main Panel\n"
                    "window 0 @5 file=panel.bmp@6 size_mm=640,480@7\n"
                    "  gauge 1 @11 pitchnudge 300,200\n",
                    {
                        { 1, error, "\"gauge00\" lies outside any section, so its gauge is not placed" },
                        { 2, warning, "\"title\" lies outside any section: it is not read" },
                        { 3, error, "the section header \"[Window Titles\" has no closing ]: read as if it had" },
                        { 5, warning, "the text after ] is not read: \"main\"" },
                        { 8, error, "a gauge line without = is not read, so its gauge is not placed" },
                        { 9, warning, "the line is no key=value: it is not read: \"just some words\"" },
                        { 10, warning, "the line has no key before =" },
                        { 11, warning, "gauge00 is missing before gauge01" },
                    },
                    2 },
        panel_case{
            "misspelt",
            from_fixture("misspelt.cfg"),
            "title 0 @3 Main Panel\n"
            "window 0 @5 file=panel.bmp@6 size_mm=640,480@7\n",
            {
                { 4, warning, "\"windw01\" is no key of [Window Titles]: it is not read: did you mean window01?" },
                { 8, error,
                  "\"guage00\" is no key the panel system reads, so its gauge is not placed: did "
                  "you mean gauge00?" },
                { 9, error,
                  "\"gauge1\" is no key the panel system reads, so its gauge is not placed: did you "
                  "mean gauge01?" },
                { 10, error, "did you mean gauge02?" },
                { 11, error, "did you mean gauge03?" },
                { 12, warning, "unknown key \"sizemm\" is not read: did you mean size_mm?" },
                { 13, warning, "unknown key \"colour\" is not read" },
                { 14, error,
                  "the panel system reads no section \"Windw01\", so its window and gauges are not "
                  "read: did you mean [Window01]?" },
                { 16, warning, "unknown section \"Window Title\" is not read: did you mean [Window Titles]?" },
                { 18, warning, "unknown section \"Sounds\" is not read" },
            },
            2 },
        panel_case{ "repeats",
                    from_fixture("repeats.cfg"),
                    "title 0 @3 Main Panel\n"
                    "window 0 @5 file=panel.bmp@6 size_mm=640,480@7\n"
                    "  gauge 0 @9 altiscope 400,100\n",
                    {
                        { 4, warning, "window00 is given again (first at line 3): only the first is read" },
                        { 8, warning, "file is given again (first at line 6): only the first is read" },
                        { 10, error,
                          "gauge00 is given again (first at line 9): only the first is read, so the gauge "
                          "here is not placed" },
                        { 11, error, "[Window00] appears again (first at line 5): only the first is read" },
                        { 13, warning, "[Window Titles] appears again (first at line 2): only the first is read" },
                    },
                    2 },
        panel_case{ "window_values",
                    from_fixture("window-values.cfg"),
                    "title 0 @3 Main Panel\n"
                    "title 1 @4 \n"
                    "window 0 @5\n"
                    "window 1 @12 file=panel.bmp@13\n",
                    {
                        { 4, warning, "window01 has an empty title" },
                        { 6, error, "file= names no background bitmap" },
                        { 7, error,
                          "size_mm= gives the window's width in its units, and its height or none (the "
                          "background's proportions), whole numbers from 1 to 1000000 (size_mm=640,480 or "
                          "size_mm=640): it gives 3 values;" },
                        { 8, warning, "window_size_ratio= is a number above 0 (window_size_ratio=1.000): \"big\"" },
                        { 9, warning, "position= is a whole number: \"left\" is not a whole number" },
                        { 10, warning, "visible= is 0 or 1: \"yes\" is not read" },
                        { 11, warning, "ident= is empty" },
                        { 14, error, "\"99999999999999999999\" is outside 1 to 1000000" },
                    },
                    2 },
        panel_case{ "numbering",
                    from_fixture("numbering.cfg"),
                    "title 0 @3 Main Panel\n"
                    "title 2 @4 Radio\n"
                    "title 3 @5 Overhead\n"
                    "window 0 @6 file=panel.bmp@7 size_mm=640,480@8\n"
                    "  gauge 1 @9 altiscope 400,100\n"
                    "  gauge 2 @10 pitchnudge 300,200 width 30\n"
                    "  gauge 5 @11 wheellamps 40,300\n"
                    "window 2 @12 file=panel.bmp@13 size_mm=640,480@14\n"
                    "window 4 @15 file=panel.bmp@16 size_mm=640,480@17\n",
                    {
                        { 4, warning,
                          "window01 is missing before window02: the 1998 documentation leaves open what "
                          "the panel system does at a gap in the numbering" },
                        { 5, warning, "window03 \"Overhead\" has no [Window03] section" },
                        { 9, warning, "gauge00 is missing before gauge01" },
                        { 11, warning, "gauge03 to gauge04 are missing before gauge05" },
                        { 15, warning, "[Window04] has no title in [Window Titles] (window04=...)" },
                    },
                    1 }),
    [](const testing::TestParamInfo<panel_case> &info) { return info.param.name; });

// What only the modules and the backgrounds tell.
INSTANTIATE_TEST_SUITE_P(
    lint, panel_cfg_cases,
    testing::Values(
        panel_case{ "modules",
                    from_fixture("modules.cfg"),
                    std::nullopt,
                    {
                        { 7, error,
                          "gauge00 (altimeter): the module cannot be found: looked for panel/altimeter.gau, "
                          "gauges/altimeter.gau" },
                        { 8, error, "gauges/pitchnudge.gau.gau (a gauge line names the module without .gau)" },
                        { 9, error, "gauge02 (broken): the module is no gauge module: it is no Windows module" },
                        { 10, error,
                          "gauge03 (altiscope): the module carries the gauge \"Altiscope Radar Altimeter\", "
                          "not \"Radar Altimeter\"" },
                        { 11, error, "not \"WHEELLAMPS\" (they differ in case only)" },
                        { 12, error,
                          "gauge05 (widthless): the module's gauge header gives no default width (0), so "
                          "the line must give one" },
                        { 13, warning, "gauge06 (shapeless): the module's background bitmap is 0 x 0 pixels" },
                    },
                    2 },
        panel_case{ "twice",
                    from_fixture("twice.cfg"),
                    std::nullopt,
                    {
                        // pitchnudge2 is placed already: the copy suggested is the next free name.
                        { 13, error,
                          "gauge00 places PitchNudge again (first by gauge00 at line 8): Windows attaches "
                          "a module file once per process ... copy PitchNudge.gau to PitchNudge3.gau and "
                          "place the copy as PitchNudge3" },
                        { 15, error,
                          "gauge02 places modeplate again (first by gauge01 at line 14) ... copy "
                          "modeplate.GAU to modeplate2.GAU" },
                    },
                    2 },
        panel_case{ "geometry",
                    from_fixture("geometry.cfg"),
                    std::nullopt,
                    {
                        { 15, warning,
                          "gauge03 (wheellamps) reaches outside its window: it covers x 250 to 377 and y "
                          "20 to 91, the window x 0 to 320 and y 0 to 160" },
                        { 17, warning, "gauge04 (pitchnudge2) overlaps gauge01 (pitchnudge) at line 11" },
                        { 21, warning, "gauge06 (altiscope2) reaches outside its window: it covers x -5 to 52" },
                        { 23, warning,
                          "gauge07 (modeplate3) reaches outside its window: it covers x 0 to 80 and y 152 "
                          "to 160.3" },
                    },
                    1 },
        panel_case{
            "sizes",
            from_fixture("sizes.cfg"),
            std::nullopt,
            {
                // 4096 x 4096 is the largest gauge, so only its place is warned of.
                { 10, warning, "gauge00 (altiscope) reaches outside its window" },
                { 12, error,
                  "gauge01 (altiscope2) is drawn 4097 x 4097 pixels, more than the largest gauge "
                  "panelhost draws, 4096 x 4096: give it a smaller width" },
                { 12, warning, "gauge01 (altiscope2) reaches outside its window" },
                { 12, warning, "gauge01 (altiscope2) overlaps gauge00 (altiscope)" },
                { 14, error, "gauge02 (pitchnudge) is drawn 157529 x 354440 pixels, more than the largest gauge" },
                { 14, warning, "gauge02 (pitchnudge) reaches outside its window" },
                { 14, warning, "gauge02 (pitchnudge) overlaps gauge00 (altiscope)" },
                { 16, error,
                  "gauge03 (giant): the module's background bitmap is 4097 x 1 pixels, more than the "
                  "largest gauge panelhost draws, 4096 x 4096" },
                { 18, error,
                  "[Window01]: the background \"huge.bmp\" is 16384 x 4000 pixels, more than the largest "
                  "window panelhost draws, 4096 x 4096: use a smaller bitmap" },
            },
            2 },
        panel_case{
            "backgrounds",
            from_fixture("backgrounds.cfg"),
            std::nullopt,
            {
                { 9, error,
                  "the background \"missing.bmp\" cannot be read (panel/missing.bmp): there is no "
                  "such file" },
                { 13, warning,
                  "[Window01]: the background is 640 x 480 pixels, not of the shape of size_mm "
                  "640,400" },
                { 14, error, "[Window02] has no file=: the window has no background bitmap" },
                { 14, warning, "[Window02] has no size_mm=" },
                { 16, warning, "[Window03] has no size_mm=: its units are taken to be its background's pixels" },
                // In wide.bmp's pixels: 640 across.
                { 18, warning,
                  "gauge00 (wheellamps) reaches outside its window: it covers x 600 to 727 and y "
                  "10 to 81, the window x 0 to 640 and y 0 to 320" },
            },
            2 }),
    [](const testing::TestParamInfo<panel_case> &info) { return info.param.name; });

// The dump of era.cfg; size_mm=515 prints with no height, as one value was given.
const std::string era_reads_as =
    "title 0 @6 Main Panel\n"
    "window 0 @8 file=glider.bmp@9 size_mm=515@10 ratio=1@11 position=7@12 visible=1@13 ident=0@14\n"
    "  gauge 0 @15 Maker.Compass 0,165\n"
    "  gauge 1 @16 Maker.Compass2 470,270\n";
// The compass placed at 470,270 reaches 310 down, past the height that size_mm=515 gives.
const expected era_reach = { 16, warning,
                             "gauge01 (Maker.Compass2) reaches outside its window: it covers x 470 to 510 and y 270 "
                             "to 310, the window x 0 to 515 and y 0 to 306" };

// The file as the era writes it, and what panelhost foresees before it loads a module: the
// modules a gauge imports from, and click areas drawn too small to hit.
INSTANTIATE_TEST_SUITE_P(
    era, panel_cfg_cases,
    testing::Values(
        panel_case{ "era", from_fixture("era.cfg"), era_reads_as, { era_reach }, 1 },
        panel_case{
            "era_crlf", [] { return replaced(fixture("era.cfg"), "\n", "\r\n"); }, era_reads_as, { era_reach }, 1 },
        panel_case{ "era_two_numbers",
                    [] { return replaced(fixture("era.cfg"), "size_mm=515", "size_mm=515,306"); },
                    replaced(era_reads_as, "size_mm=515@", "size_mm=515,306@"),
                    { era_reach },
                    1 },
        panel_case{ "semicolon_comment",
                    [] { return clean_with(13, "gauge01=pitchnudge, 300, 200, 30 ; trim ; up and down"); },
                    clean_reads_as,
                    { { 13, warning,
                        "the value ends in \"; trim ; up and down\", which is read as no comment: a panel.cfg "
                        "comment starts with //, as in // \"trim ; up and down\"; the value is read up to the ;" } },
                    1 },
        panel_case{ "semicolon_in_title",
                    [] { return clean_with(3, "window00=Main;Panel"); },
                    replaced(clean_reads_as, "Main Panel", "Main;Panel"),
                    {},
                    0 },
        panel_case{ "unknown_section_still",
                    [] { return fixture("clean.cfg") + "[8 Bit Colours]\ncolor00=1,2,3\n"; },
                    clean_reads_as,
                    { { 16, warning, "unknown section \"8 Bit Colours\" is not read" } },
                    1 },
        panel_case{
            "companions",
            from_fixture("companions.cfg"),
            std::nullopt,
            {
                { 9, error,
                  "gauge00 (needy): it imports from absent.GAU, which is nowhere panelhost looks (gauges/absent.GAU, "
                  "panel/absent.GAU, stand-ins/absent.GAU), so the module cannot be loaded: put absent.GAU beside "
                  "it or in a --gauges folder" },
                { 10, note,
                  "gauge01 (leaning): it imports from standin.GAU, found only among the bench's stand-ins "
                  "(stand-ins/standin.GAU): the bench draws it with the stand-in's values; in the simulator the "
                  "standin.GAU installed with its gauges serves" },
                { 12, error,
                  "gauge03 (cracked): it imports from text.GAU, and gauges/text.GAU is no module the loader takes: "
                  "it is no Windows module (it does not start with MZ)" },
            },
            2 },
        panel_case{
            "clicks",
            from_fixture("clicks.cfg"),
            std::nullopt,
            {
                { 9, warning,
                  "gauge00 (lamps): a click area of it is drawn 3.9 x 3.9 window pixels, under 8 x 8, too small "
                  "to hit: give it a width of at least 27" },
                { 10, warning,
                  "gauge01 (lamps2): a click area of it is drawn 7.8 x 7.8 window pixels, under 8 x 8, too "
                  "small to hit: give it a width of at least 27" },
            },
            1 }),
    [](const testing::TestParamInfo<panel_case> &info) { return info.param.name; });

// A window's background by the name file= gives: one that leads out of the panel's folder is
// refused, however it gets there, and not looked for; one that stays inside is read.
panel_case background_named(const std::string &name, bool leads_out) {
    const std::string line = "file=" + name;
    // A name that stays inside replaces panel.bmp in the dump and draws no finding, since
    // environment() gives it a 640 x 480 bitmap.
    if (!leads_out)
        return { name,
                 [line] { return clean_with(6, line); },
                 replaced(clean_reads_as, "=panel.bmp@", "=" + name + "@"),
                 {},
                 0 };
    return { name,
             [line] { return clean_with(6, line); },
             replaced(clean_reads_as, " file=panel.bmp@6", ""),
             { { 6, error,
                 "file= names \"" + name +
                     "\", which leads out of the panel's folder: keep the window's background in that folder or one "
                     "below it" } },
             2 };
}

// A test's name from a file name: letters and digits kept, each other byte as its code.
std::string test_name(const std::string &file) {
    std::string out;
    for (char c : file) {
        char code[8];
        // The cast to unsigned char keeps a byte above 0x7F to two hex digits; the buffer holds
        // the underscore, those two digits and the NUL.
        std::snprintf(code, sizeof code, "_%02X", static_cast<unsigned char>(c));
        // isalnum takes the value of an unsigned char, hence the cast here too.
        out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(code);
    }
    return out;
}

// Names that lead out by parent steps in either slash style, from the root, over a network share,
// by a drive letter with or without a slash, or with a colon after the name, against names that
// stay in the folder.
INSTANTIATE_TEST_SUITE_P(
    names, panel_cfg_cases,
    testing::Values(background_named("../panel.bmp", true), background_named("..\\panel.bmp", true),
                    background_named("sub/../../panel.bmp", true), background_named("sub\\..\\..\\panel.bmp", true),
                    background_named("/panel.bmp", true), background_named("\\\\server\\share\\panel.bmp", true),
                    background_named("C:panel.bmp", true), background_named("C:\\panel.bmp", true),
                    background_named("panel.bmp:hidden", true), background_named(".../panel.bmp", true),
                    background_named(".. /panel.bmp", true), background_named("sub/panel.bmp", false),
                    background_named("sub/../panel.bmp", false), background_named("./panel.bmp", false),
                    background_named("sub/.../panel.bmp", false)),
    [](const testing::TestParamInfo<panel_case> &info) { return test_name(info.param.name); });

TEST(panel_lint, finding_format) {
    EXPECT_EQ(panel::format_finding("a/panel.cfg", { 12, error, "it is wrong" }), "a/panel.cfg:12: error: it is wrong");
    EXPECT_EQ(panel::format_finding("panel.cfg", { 0, warning, "it is odd" }), "panel.cfg: warning: it is odd");
}

// An environment that fails is an error finding, not an exception out of the lint.
TEST(panel_lint, environment_that_throws) {
    // Every module lookup throws, with a newline inside its text.
    struct throwing : fake_environment {
        panel::module_lookup module(const std::string &) override { throw std::runtime_error("disk gone\nfor good"); }
    } env;
    // A fresh environment, not loaded from modules.table, holding only the background clean.cfg
    // names, so the throw is what the lint meets.
    env.backgrounds["panel.bmp"] = { 640, 480 };
    const std::vector<panel::finding> findings = panel::lint_panel(panel::read_panel_cfg(fixture("clean.cfg")), env);
    // A single finding: the lint ends at the throw and reports it rather than letting it out.
    ASSERT_EQ(findings.size(), 1u) << shown(findings);
    EXPECT_EQ(findings[0].level, error);
    // The newline is shown as \x0A inside quotes, so the finding stays on one line.
    EXPECT_EQ(findings[0].message, "the lint stopped: \"disk gone\\x0Afor good\"");
}

// The example panel, as the build lays it out (panel.cfg with its background beside it), lints
// clean with the four gauges as their modules tell them, and places each of them once.
TEST(example_panel, lints_clean) {
    // EXAMPLE_PANEL_DIR comes from the build, where panel.cfg and its background lie side by side.
    const std::string dir = EXAMPLE_PANEL_DIR;
    const panel::panel_cfg p = panel::read_panel_cfg(read_file(dir + "/panel.cfg"));
    ASSERT_EQ(p.windows.size(), 1u);
    ASSERT_TRUE(p.windows[0].file);
    // file= is taken relative to the folder of panel.cfg.
    const std::string background = dir + "/" + p.windows[0].file->value;
    int width = 0, height = 0, channels = 0;
    // stbi_info reads only the header for the size; with STBI_ONLY_BMP defined above, a background
    // in any other format fails here with stb's reason.
    ASSERT_TRUE(stbi_info(background.c_str(), &width, &height, &channels))
        << background << ": " << stbi_failure_reason();
    fake_environment env = fake_environment::from_table(TEST_SOURCE_DIR "/modules.table");
    // Keyed by the lower-cased name, as environment() writes its background keys in lower case.
    env.backgrounds[panel::text::lower(p.windows[0].file->value)] = { width, height };
    const std::vector<panel::finding> findings = panel::lint_panel(p, env);
    EXPECT_TRUE(findings.empty()) << shown(findings);
    // The module each gauge names, in the order the reader stores them, to check each of the four
    // is placed once.
    std::vector<std::string> placed;
    for (const panel::gauge_placement &g : p.windows[0].gauges) placed.push_back(g.file);
    EXPECT_EQ(placed, (std::vector<std::string>{ "pitchnudge", "altiscope", "wheellamps", "modeplate" }));
}

}  // namespace
