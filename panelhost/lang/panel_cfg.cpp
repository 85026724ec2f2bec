/*
 * Reads a panel.cfg text into a panel_cfg holding window titles, [WindowNN] sections with their
 * keys and gauge placements, and findings with their line numbers. read_panel_cfg runs a reader
 * that feeds each line to one_line; a header first closes the open section, filing a finished
 * window, then records which kind of section is open, and key=value lines go to title or
 * window_key by that kind. After the last line the reader cross-checks titles against sections and
 * numbering gaps, sorts titles, windows and gauges by number, and findings are finally sorted by
 * line. Values are views into the text, and placements record where their fields lie as offsets
 * from its first byte.
 */
#include "lang/panel_cfg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>

#include "base/text.h"

namespace panel {
namespace {

using text::lower;
using text::quote;
using text::trim;

// The keys of a [WindowNN] besides gaugeNN, compared in lower case; typo suggestions try them in
// this order.
constexpr std::string_view window_keys[] = { "file", "size_mm", "window_size_ratio", "position", "visible", "ident" };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sections the era's panel files carry that panelhost has no use for: read past without a word
// (panelhost/README.md says what each is).
constexpr std::string_view skipped_sections[] = { "8 bit colors", "default view", "views" };
constexpr std::string_view skipped_numbered_sections[] = { "vcockpit" };

// A name in the first list, or vcockpit followed by one or more digits: "vcockpit01" is skipped,
// "vcockpit" alone is not.
bool skipped_section(std::string_view lower_name) {
    if (std::find(std::begin(skipped_sections), std::end(skipped_sections), lower_name) != std::end(skipped_sections))
        return true;
    for (std::string_view word : skipped_numbered_sections)
        if (lower_name.starts_with(word) && lower_name.size() > word.size() &&
            std::all_of(lower_name.begin() + word.size(), lower_name.end(), is_digit))
            return true;
    return false;
}

// How the panel system spells key `word` number n: at least two digits (gauge03, window12).
std::string numbered(std::string_view word, long long n) {
    char digits[24];
    // Pads to two digits but never cuts: 3 gives "03", 123 gives "123"; 24 bytes hold any long
    // long.
    std::snprintf(digits, sizeof digits, "%02lld", n);
    return std::string(word) + digits;
}

// A name held against a numbered name such as gaugeNN: `exact` when it is spelt as the panel
// system reads it, `misspelt` when it is near (guage03, gauge3, gauge_03, gauges03, gauge),
// `none` otherwise.  The suggestion is the spelling meant, as near as the name tells it.
struct numbered_match {
    enum { exact, misspelt, none } kind = none;
    long long number = -1;
    std::string suggestion;
};

// Example: "Gauge03" is exact (number 3); "gauge3" and "gauge003" are misspelt, because their
// digits differ from "03", both suggesting gauge03; "guage03" is misspelt by edit distance 2;
// "gauge" with no digits suggests gaugeNN.
numbered_match match_numbered(std::string_view name, std::string_view word, std::string_view shown) {
    const std::string l = lower(trim(name));
    std::size_t end = l.size();
    while (end > 0 && is_digit(l[end - 1])) --end;
    const std::string_view digits = std::string_view(l).substr(end);
    std::string_view stem = std::string_view(l).substr(0, end);
    long long number = -1;
    // Only up to 9 digits are parsed, so the number fits without overflow; longer runs leave
    // number at -1 and can only be misspelt.
    if (!digits.empty() && digits.size() <= 9) std::from_chars(digits.data(), digits.data() + digits.size(), number);
    numbered_match m;
    m.number = number;
    if (stem == word && number >= 0 && digits == numbered("", number)) {
        m.kind = numbered_match::exact;
        return m;
    }
    // Trailing blanks, _ and - are cut before the distance is measured, so "gauge_03" and "gauge
    // 03" compare their stem as "gauge".
    while (!stem.empty() && (text::is_blank(stem.back()) || stem.back() == '_' || stem.back() == '-'))
        stem.remove_suffix(1);
    // A stem under three letters is never taken as near, so short keys do not pass for the word.
    if (stem.size() >= 3 && text::edit_distance(stem, word) <= 2) {
        m.kind = numbered_match::misspelt;
        m.suggestion = number >= 0 ? numbered(shown, number) : std::string(shown) + "NN";
    }
    return m;
}

// True for an exact or a near gaugeNN spelling, used to raise a lost gauge to an error.
bool gauge_like(std::string_view key) { return match_numbered(key, "gauge", "gauge").kind != numbered_match::none; }

// Every piece is trimmed and none dropped: "a,,b" gives three pieces with an empty middle, ""
// gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t i = s.find(at);
        out.push_back(trim(s.substr(0, i)));
        if (i == std::string_view::npos) return out;
        s.remove_prefix(i + 1);
    }
}

// A whole number from lo to hi, or why not.
std::optional<int> whole(std::string_view s, int lo, int hi, std::string &why) {
    // from_chars takes no '+', so one before a digit is dropped here; "+-5" keeps it and is not a
    // whole number.
    if (s.size() > 1 && s[0] == '+' && is_digit(s[1])) s.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing text ("12px") or no digits is rejected here; a number too large to parse reaches
    // the range check below.
    if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size()) {
        why = quote(s) + " is not a whole number";
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range || v < lo || v > hi) {
        why = quote(s) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi);
        return std::nullopt;
    }
    return int(v);
}

bool file_name_character(char c) {
    // Rejects control bytes and the characters Windows forbids in file names, including path
    // separators; bytes from 0x80 up pass.
    return static_cast<unsigned char>(c) >= 0x20 && std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos;
}

class reader {
public:
    panel_cfg out;

    void read(std::string_view text) {
        // Taken before any BOM is removed, so span offsets count from the file's first byte.
        start = text.data();
        if (text.size() > max_file_size) {
            add(0, severity::error,
                "the file is " + std::to_string(text.size()) + " bytes long; a panel.cfg of more than " +
                    std::to_string(max_file_size) + " bytes is not read");
            return;
        }
        // A UTF-16 byte order mark stops the read; a UTF-8 one is dropped and the rest read as
        // 8-bit text.
        if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
            add(0, severity::error, "the file is UTF-16 text; a panel.cfg is 8-bit text: save it as ANSI");
            return;
        }
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        int number = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            // Skipped lines are still counted, so every finding's number is the line as an editor
            // shows it.
            ++number;
            if (line.size() > max_line_length) {
                add(number, severity::error,
                    "the line is " + std::to_string(line.size()) + " bytes long, longer than a line may be (" +
                        std::to_string(max_line_length) + "): it is skipped");
            } else if (line.find('\0') != std::string_view::npos) {
                add(number, severity::error, "the line holds a NUL byte: it is skipped");
            } else {
                one_line(number, line);
            }
        }
        // The last section has no following header, so it is closed here; the sorts are stable, so
        // equal numbers keep their file order.
        close_section();
        windows();
        std::stable_sort(out.titles.begin(), out.titles.end(), by_number);
        std::stable_sort(out.windows.begin(), out.windows.end(), by_number);
        for (window_section &w : out.windows) std::stable_sort(w.gauges.begin(), w.gauges.end(), by_number);
    }

    void add(int line, severity level, std::string message) {
        out.findings.push_back({ line, level, std::move(message) });
    }

private:
    enum class in { nothing, titles, window, other };
    const char *start = nullptr;  // of the text: every line and value read is a view into it
    in section = in::nothing;
    std::optional<window_section> window;   // the [WindowNN] being read
    // Its keys still pass through the checks, but close_section does not file it.
    bool window_repeats = false;            // a second [WindowNN] of a number: checked, then dropped
    std::map<std::string, int> keys;        // the section's keys so far (lower case), at their first line
    std::map<long long, int> window_lines;  // [WindowNN]: the line of its first section
    // Each number at its first line only, repeats included, so gaps sees each number once.
    std::map<long long, int> gauge_lines;   // the section's gaugeNN keys, placed or not

    static constexpr const char *gap_consequence =
        ": the 1998 documentation leaves open what the panel system does at a gap in the numbering; number "
        "them without one";

    // numbers: each number once, with the line that names it first.
    void gaps(const std::map<long long, int> &numbers, const char *word) {
        // Numbering is expected from 00. Example: numbers 0, 1 and 4 give, at 4's line, "window02
        // to window03 are missing before window04".
        long long expected = 0;
        for (const auto &[number, line] : numbers) {
            if (number > expected) {
                const std::string missing = number - 1 == expected ? numbered(word, expected) + " is missing"
                                                                   : numbered(word, expected) + " to " +
                                                                         numbered(word, number - 1) + " are missing";
                add(line, severity::warning, missing + " before " + numbered(word, number) + gap_consequence);
            }
            expected = number + 1;
        }
    }

    // Windows are numbered by their titles and their sections together.
    void windows() {
        if (out.titles.empty() && out.windows.empty()) {
            add(0, severity::warning, "the file places no window: it has no [Window Titles] and no [WindowNN]");
            return;
        }
        // Titles and sections are merged at each number's earliest line, so a gap is reported
        // where that number is first named.
        std::map<long long, int> first_line = window_lines;
        std::map<long long, const window_title *> titles;
        for (const window_title &t : out.titles) {
            titles.emplace(t.number, &t);
            auto [it, fresh] = first_line.emplace(t.number, t.line);
            if (!fresh) it->second = std::min(it->second, t.line);
        }
        for (const window_section &w : out.windows)
            if (!titles.count(w.number))
                add(w.line, severity::warning,
                    "[" + numbered("Window", w.number) + "] has no title in [Window Titles] (" +
                        numbered("window", w.number) + "=...)");
        for (const window_title &t : out.titles)
            if (!window_lines.count(t.number))
                add(t.line, severity::warning,
                    numbered("window", t.number) + " " + quote(t.title) + " has no [" + numbered("Window", t.number) +
                        "] section: there is no window to show");
        gaps(first_line, "window");
    }

    static constexpr auto by_number = [](const auto &a, const auto &b) { return a.number < b.number; };

    void one_line(int number, std::string_view line) {
        // Everything from the first "//" on is dropped, wherever it stands in the line.
        line = trim(line.substr(0, line.find("//")));
        if (line.empty() || line[0] == ';') return;  // ; starts a comment in any Windows .ini file
        if (line[0] == '[') return header(number, line);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return no_equals(number, line);
        // The key is trimmed here; the value is cut and trimmed by value_of.
        key_value(number, trim(line.substr(0, equals)), value_of(number, line.substr(equals + 1)));
    }

    // A value without what follows a blank and ;, which starts a comment in other files: the panel
    // system reads a number up to it, and the author meant a comment, so the lint says how to
    // write one.
    std::string_view value_of(int line, std::string_view value) {
        // Lines of other sections are never read, so no comment warning is raised for them.
        if (section == in::other) return trim(value);
        std::size_t semicolon = value.find(';');
        // Only a ';' after a blank counts: "a;b" stays whole, while "640 ; wide" is read as "640".
        // A ';' right after = is left in the value.
        while (semicolon != std::string_view::npos && semicolon > 0 && !text::is_blank(value[semicolon - 1]))
            semicolon = value.find(';', semicolon + 1);
        if (semicolon == std::string_view::npos || semicolon == 0) return trim(value);
        const std::string_view comment = trim(value.substr(semicolon + 1));
        add(line, severity::warning,
            "the value ends in " + quote(value.substr(semicolon)) +
                ", which is read as no comment: a panel.cfg comment starts with //, as in // " + quote(comment) +
                "; the value is read up to the ;");
        return trim(value.substr(0, semicolon));
    }

    void close_section() {
        // Before the first header, or after a skipped or repeated section, nothing is filed; the
        // state is reset all the same.
        if (section == in::window && window && !window_repeats) {
            const std::string name = "[" + numbered("Window", window->number) + "]";
            if (!keys.count("file"))
                add(window->line, severity::error, name + " has no file=: the window has no background bitmap");
            if (!keys.count("size_mm"))
                add(window->line, severity::warning,
                    name + " has no size_mm=: its units are taken to be its background's pixels");
            gaps(gauge_lines, "gauge");
            out.windows.push_back(std::move(*window));
        }
        gauge_lines.clear();
        window.reset();
        window_repeats = false;
        keys.clear();
        section = in::nothing;
    }

    void header(int line, std::string_view text) {
        close_section();
        const std::size_t close = text.find(']');
        std::string_view name;
        if (close == std::string_view::npos) {
            name = trim(text.substr(1));
            add(line, severity::error, "the section header " + quote(text) + " has no closing ]: read as if it had");
        } else {
            name = trim(text.substr(1, close - 1));
            const std::string_view after = trim(text.substr(close + 1));
            if (!after.empty()) add(line, severity::warning, "the text after ] is not read: " + quote(after));
        }
        const std::string l = lower(name);
        if (l == "window titles") {
            // titles_line is 0 until the first [Window Titles], since line numbers start at 1.
            if (out.titles_line != 0) {
                add(line, severity::warning,
                    "[Window Titles] appears again (first at line " + std::to_string(out.titles_line) +
                        "): only the first is read");
                section = in::other;
            } else {
                out.titles_line = line;
                section = in::titles;
            }
            return;
        }
        const numbered_match m = match_numbered(name, "window", "Window");
        if (m.kind == numbered_match::exact) {
            section = in::window;
            window = window_section{};
            window->line = line;
            window->number = int(m.number);
            // A repeated number still opens a window section, marked by window_repeats, so its
            // keys are checked and then dropped.
            const auto [first, fresh] = window_lines.emplace(m.number, line);
            if (!fresh) {
                window_repeats = true;
                add(line, severity::error,
                    "[" + numbered("Window", m.number) + "] appears again (first at line " +
                        std::to_string(first->second) + "): only the first is read, so nothing here is placed");
            }
            return;
        }
        // Every other section is read past: key_value and no_equals ignore lines while section is
        // other.
        section = in::other;
        if (skipped_section(l)) return;
        // Near spellings of WindowNN are errors because all the gauges under them are lost.
        if (m.kind == numbered_match::misspelt) {
            add(line, severity::error,
                "the panel system reads no section " + quote(name) +
                    ", so its window and gauges are not read: did you mean [" + m.suggestion + "]?");
        } else if (text::edit_distance(l, "window titles") <= 2) {
            add(line, severity::warning,
                "unknown section " + quote(name) + " is not read: did you mean [Window Titles]?");
        } else {
            add(line, severity::warning, "unknown section " + quote(name) + " is not read");
        }
    }

    void no_equals(int line, std::string_view text) {
        if (section == in::other) return;
        // The first word ends at a blank, tab or comma: "gauge03 x.gau,1,2" gives "gauge03".
        const std::string_view first = text.substr(0, std::min(text.find_first_of(" \t,"), text.size()));
        if (gauge_like(first))
            add(line, severity::error,
                "a gauge line without = is not read, so its gauge is not placed: " + quote(text));
        else
            add(line, severity::warning, "the line is no key=value: it is not read: " + quote(text));
    }

    // The first of a key counts; a repeat is reported at its own line.
    bool first_time(int line, const std::string &key, severity level, std::string_view what_is_lost) {
        // The key keeps the line of its first appearance for later repeat messages.
        const auto [first, fresh] = keys.emplace(key, line);
        if (fresh) return true;
        add(line, level,
            key + " is given again (first at line " + std::to_string(first->second) + "): only the first is read" +
                std::string(what_is_lost));
        return false;
    }

    void key_value(int line, std::string_view key, std::string_view value) {
        if (section == in::other) return;
        if (key.empty()) {
            add(line, severity::warning, "the line has no key before =: it is not read: " + quote(value));
            return;
        }
        if (section == in::nothing) {
            if (gauge_like(key))
                add(line, severity::error,
                    quote(key) +
                        " lies outside any section, so its gauge is not placed: gauges belong in a "
                        "[WindowNN] section");
            else
                add(line, severity::warning, quote(key) + " lies outside any section: it is not read");
            return;
        }
        // Anything else is inside a window section.
        if (section == in::titles) return title(line, key, value);
        window_key(line, key, value);
    }

    void title(int line, std::string_view key, std::string_view value) {
        // Only an exact windowNN is a title; its value is kept as written, even empty.
        const numbered_match m = match_numbered(key, "window", "window");
        if (m.kind == numbered_match::exact) {
            if (!first_time(line, numbered("window", m.number), severity::warning, "")) return;
            out.titles.push_back({ line, int(m.number), std::string(value) });
            if (value.empty()) add(line, severity::warning, numbered("window", m.number) + " has an empty title");
        } else if (gauge_like(key)) {
            add(line, severity::error,
                quote(key) +
                    " in [Window Titles] is not read, so its gauge is not placed: gauges belong in a "
                    "[WindowNN] section");
        } else if (m.kind == numbered_match::misspelt) {
            add(line, severity::warning,
                quote(key) + " is no key of [Window Titles]: it is not read: did you mean " + m.suggestion + "?");
        } else {
            add(line, severity::warning, "unknown key " + quote(key) + " in [Window Titles] is not read");
        }
    }

    void window_key(int line, std::string_view key, std::string_view value) {
        // Window keys are matched in lower case, so File= and FILE= count as file=.
        const std::string l = lower(key);
        if (std::find(std::begin(window_keys), std::end(window_keys), l) != std::end(window_keys)) {
            if (first_time(line, l, severity::warning, "")) window_value(line, l, value);
            return;
        }
        const numbered_match m = match_numbered(key, "gauge", "gauge");
        if (m.kind == numbered_match::exact) {
            // Recorded before the repeat check, so a repeated gaugeNN still counts as present for
            // the gap check.
            gauge_lines.emplace(m.number, line);
            if (first_time(line, numbered("gauge", m.number), severity::error, ", so the gauge here is not placed"))
                gauge(line, int(m.number), value);
        } else if (m.kind == numbered_match::misspelt) {
            add(line, severity::error,
                quote(key) + " is no key the panel system reads, so its gauge is not placed: did you mean " +
                    m.suggestion + "?");
        } else {
            std::string message = "unknown key " + quote(key) + " is not read";
            // Suggests the first known key within edit distance 2 of the lower-cased key.
            for (std::string_view known : window_keys)
                if (text::edit_distance(l, known) <= 2) {
                    message += ": did you mean " + std::string(known) + "?";
                    break;
                }
            add(line, severity::warning, std::move(message));
        }
    }

    void window_value(int line, const std::string &key, std::string_view value) {
        // Only reached from window_key while a window section is open, so window holds a value.
        window_section &w = *window;
        std::string why;
        if (key == "file") {
            if (value.empty())
                add(line, severity::error, "file= names no background bitmap");
            else if (leads_out_of_folder(value))
                add(line, severity::error,
                    "file= names " + quote(value) +
                        ", which leads out of the panel's folder: keep the window's background in that folder or "
                        "one below it");
            else
                w.file = located<std::string>{ std::string(value), line };
        } else if (key == "size_mm") {
            const std::vector<std::string_view> parts = split(value, ',');
            // height starts engaged at 0, meaning "from the background's proportions": "640" gives
            // 640 by 0, "640,480" gives both, "640,0" fails the range of 1 and up, and three
            // values fail with no width.
            std::optional<int> width, height = 0;
            if (parts.size() == 1 || parts.size() == 2) {
                width = whole(parts[0], 1, max_coordinate, why);
                if (width && parts.size() == 2) height = whole(parts[1], 1, max_coordinate, why);
            } else {
                why = "it gives " + std::to_string(parts.size()) + " values";
            }
            if (width && height)
                w.size_mm = located<window_size>{ { *width, *height }, line };
            else
                add(line, severity::error,
                    "size_mm= gives the window's width in its units, and its height or none (the background's "
                    "proportions), whole numbers from 1 to " +
                        std::to_string(max_coordinate) + " (size_mm=640,480 or size_mm=640): " + why +
                        "; the window's gauges cannot be placed");
        } else if (key == "window_size_ratio") {
            double ratio = 0;
            // from_chars refuses blanks and a leading '+'; infinities, NaN and values of 0 or
            // below are rejected after.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ratio);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(ratio) ||
                ratio <= 0)
                add(line, severity::warning,
                    "window_size_ratio= is a number above 0 (window_size_ratio=1.000): " + quote(value) +
                        " is not read");
            else
                w.window_size_ratio = located<double>{ ratio, line };
        } else if (key == "position") {
            if (const std::optional<int> p = whole(value, -max_coordinate, max_coordinate, why))
                w.position = located<int>{ *p, line };
            else
                add(line, severity::warning, "position= is a whole number: " + why + "; it is not read");
        } else if (key == "visible") {
            // Only the exact texts "0" and "1" are read.
            if (value == "0" || value == "1")
                w.visible = located<bool>{ value == "1", line };
            else
                add(line, severity::warning, "visible= is 0 or 1: " + quote(value) + " is not read");
        } else if (key == "ident") {
            if (value.empty())
                add(line, severity::warning, "ident= is empty");
            else
                w.ident = located<std::string>{ std::string(value), line };
        }
    }

    text_span span(std::string_view part) const { return { std::size_t(part.data() - start), part.size() }; }

    void gauge(int line, int number, std::string_view value) {
        const std::string key = numbered("gauge", number);
        auto lost = [&](const std::string &why) {
            add(line, severity::error, key + ": " + why + ", so the gauge is not placed");
        };
        const std::vector<std::string_view> fields = split(value, ',');
        // A gauge line needs at least FILE, x and y; with fewer fields the gauge is lost.
        if (fields.size() < 3) return lost("a gauge line is " + key + "=FILE, x, y[, width], not " + quote(value));
        gauge_placement g;
        g.line = line;
        g.number = number;
        std::string_view file = fields[0];
        // Text after the first '!' names the gauge within the module; a '!' with nothing after it
        // loses the gauge.
        if (const std::size_t bang = file.find('!'); bang != std::string_view::npos) {
            const std::string_view name = trim(file.substr(bang + 1));
            if (name.empty()) return lost("FILE!GAUGE names no gauge after the !");
            g.gauge_name = std::string(name);
            file = trim(file.substr(0, bang));
        }
        if (file.empty()) return lost("it names no module");
        if (!std::all_of(file.begin(), file.end(), file_name_character))
            return lost(quote(file) + " is no file name (a module lies beside panel.cfg or in a gauges folder)");
        g.file = std::string(file);
        std::string why;
        const std::optional<int> x = whole(fields[1], -max_coordinate, max_coordinate, why);
        if (!x) return lost("x " + why);
        const std::optional<int> y = whole(fields[2], -max_coordinate, max_coordinate, why);
        if (!y) return lost("y " + why);
        g.x = *x;
        g.y = *y;
        g.x_text = span(fields[1]);
        g.y_text = span(fields[2]);
        // Without a width the span is empty and sits just after y, marking where a width would go.
        g.width_text = { g.y_text.at + g.y_text.size, 0 };
        if (fields.size() >= 4) {
            if (fields[3].empty()) {
                add(line, severity::warning, key + ": the width is empty: the module's default width is used");
                // An empty width field spans from the end of y to the empty field, covering the
                // comma between them.
                g.width_text.size = span(fields[3]).at - g.width_text.at;
            } else {
                const std::optional<int> width = whole(fields[3], 1, max_coordinate, why);
                if (!width) return lost("the width " + why);
                g.width = width;
                g.width_text = span(fields[3]);
            }
        }
        if (fields.size() > 4) {
            std::size_t rest = 0;
            // With more than four fields there are at least four commas, so this stops just past
            // the fourth and the rest begins at the fifth field.
            for (int comma = 0; comma < 4; ++comma) rest = value.find(',', rest) + 1;
            add(line, severity::warning,
                key + ": a gauge line is FILE, x, y and a width; the rest is not read: " +
                    quote(trim(value.substr(rest))));
        }
        // gauge is only reached from window_key, inside an open window section.
        window->gauges.push_back(std::move(g));
    }
};

}  // namespace

// Never throws: a failure partway keeps what was read so far, with an error finding added if
// memory allows.
panel_cfg read_panel_cfg(std::string_view text) noexcept {
    reader r;
    try {
        r.read(text);
    } catch (...) {
        // Only memory can run out here; what was read so far stands, with a finding that says so.
        try {
            r.add(0, severity::error, "the file could not be read to its end: out of memory");
        } catch (...) {
        }
    }
    try {
        std::stable_sort(r.out.findings.begin(), r.out.findings.end(),
                         [](const finding &a, const finding &b) { return a.line < b.line; });
    } catch (...) {
    }
    return std::move(r.out);
}

bool leads_out_of_folder(std::string_view name) {
    // An empty name, a leading slash or backslash, or any colon (a drive letter or a stream name)
    // counts as leaving the folder.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string_view::npos) return true;
    long depth = 0;
    for (std::string_view rest = name;;) {
        const std::size_t slash = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, slash);
        // Windows drops the dots and blanks that end a name, so a part of those alone with two dots
        // or more is taken as "..", and one with a dot or none as ".".
        const bool dots_alone = part.find_first_not_of(". ") == std::string_view::npos;
        const bool climbs = dots_alone && std::count(part.begin(), part.end(), '.') >= 2;
        // Example: "a/../../b" goes 1, 0, -1 and leaves; "a/./b" never drops below 0. An empty
        // part from "a//b" counts as ".".
        depth += climbs ? -1 : dots_alone ? 0 : 1;
        if (depth < 0) return true;
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
    }
}

std::string format_finding(std::string_view file_name, const finding &f) {
    std::string out(file_name);
    if (f.line > 0) out += ":" + std::to_string(f.line);
    out += f.level == severity::error ? ": error: " : f.level == severity::warning ? ": warning: " : ": note: ";
    return out + f.message;
}

int exit_code(const std::vector<finding> &findings) {
    int code = 0;
    // The largest int value of any finding's severity, and 0 when there are no findings.
    for (const finding &f : findings) code = std::max(code, int(f.level));
    return code;
}

}  // namespace panel
