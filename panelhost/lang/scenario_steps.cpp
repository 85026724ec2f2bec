/*
 * Turns scenario text into scenario_steps, one step per line that holds words. split_words breaks
 * a line into words, honouring double quotes and # comments. parse picks the row of the forms
 * table whose name the words begin with and whose argument count fits, and read_arg checks each
 * word by its arg_kind and stores it in the step through the row's member pointers. read_rule then
 * reads a rule's collected words into a flight_rule. step_order::check keeps state from line to
 * line (the held button, init and deinit, kill and install), so lines must be checked in file
 * order, as read_scenario does. The same table also gives each op its traits, the step names that
 * error messages list, and steps_markdown's table.
 */
#include "lang/scenario_steps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/text.h"
#include "lang/panels.h"

namespace {

// i32 is the lowest signed 32-bit value and u32 the highest unsigned one, so a range from i32 to
// u32 takes a 32-bit value written either way (-1 or 0xFFFFFFFF). any is INT32_MAX, the top of the
// ranges for indices, pixels and coordinates.
constexpr int64_t i32 = INT32_MIN, u32 = UINT32_MAX, any = INT32_MAX;

// What an argument is: how it is read and checked, and which field of the step it fills.
enum class arg_kind {
    element,     // an element: E, or GAUGE:E
    coordinate,  // a point's x or y, any 32-bit value
    pixel,       // a pixel's x or y in the picture
    count,       // how many times
    value32,     // a 32-bit value, signed or not
    variable,    // a simulator variable, by its id or name
    var_value,   // a float or its bits
    real,        // an expected float
    image,       // an icon image index, -1 for none
    zero_one,    // 0 or 1
    flags,       // image flags
    result,      // a mouse function's 32-bit result
    file,        // a file name
    name,        // a module or export name
    zoom,        // pixels a picture pixel becomes, each way
    columns,     // pictures a row
    colour,      // six hex digits
    pass_to,     // null, own or var:F
    events,      // expected key events, any number
    calls,       // expected service calls, any number
    entries,     // expected calls into the gauge, any number
    window,      // a panel window's number
    rate,        // updates a second
    // Its words are only collected into the step's tokens here; read_rule reads them once every
    // word is in.
    rule,        // a rule's words, any number, read by read_rule
};

// number and text point into scenario_step. read_arg writes a number through `number` after its
// switch, and a file or name through `text`. The kinds that fill fields of their own (var_value,
// real, pass_to, events, calls, entries, rule) return before that write, so their rows need
// neither pointer.
struct arg {
    const char *name;
    arg_kind kind;
    int64_t scenario_step::*number = nullptr;    // the field a number goes to
    std::string scenario_step::*text = nullptr;  // or the field a name goes to
    // parse fills arguments by position and counts the required ones, so optional arguments only
    // work at the end of a row; form_text brackets them on that assumption.
    bool optional = false;
};

// What a step is beyond its words, as the reader, the order check and the run need to know it;
// a step's column holds those it has, or-ed together.
enum step_trait : unsigned {
    runs_code = 1,          // calls into the module, which the host does not do after deinit
    draws_first = 2,        // draws the gauge first: its draw routine, when module code has run since
    rule = 4,               // a rule, checked at every frame of the flights after it
    printed = 8,            // shows its line with --quiet too
    examines_calls = 16,    // the services called since the last check
    examines_entered = 32,  // the calls into the gauge since the last check
    examines_events = 64,   // the key events sent since the last check
};

// Two rows may share their words (both "print"): parse tells them apart by how many arguments
// follow.
struct step_form {
    step_op op;
    const char *words;  // the step's name: one word, or two ("expect image")
    std::vector<arg> args;
    const char *help;  // what it does, for the usage and the README
    unsigned traits = 0;
};

using s = scenario_step;
// Rows shared by several steps, so that every step reads X, Y and E the same way.
const arg x_arg{ "X", arg_kind::coordinate, &s::x }, y_arg{ "Y", arg_kind::coordinate, &s::y };
const arg element_arg{ "E", arg_kind::element, &s::element };
// Optional, so "update" or "draw" alone parses, and the step's count field keeps whatever it held
// before.
const arg count_arg{ "N", arg_kind::count, &s::count, nullptr, true };

// Every step, in the order the README lists them.
const std::vector<step_form> forms = {
    { step_op::set,
      "set",
      { { "VAR", arg_kind::variable, &s::number }, { "VALUE", arg_kind::var_value } },
      "sets simulator variable VAR (its id, `0x49`, or its name in `panelhost variables`, `altitude`): a number "
      "(`1.5`, `-0`, `1e12`, `nan`, `inf`) or a float by its bits "
      "(`bits:0x7FF0000000000001`, a signalling NaN, which reaches the module untouched)" },
    { step_op::poke,
      "poke",
      { { "MODULE", arg_kind::name, nullptr, &s::module },
        { "EXPORT", arg_kind::name, nullptr, &s::export_name },
        { "VALUE", arg_kind::value32, &s::number } },
      "writes a 32-bit value to a data export of a companion module, as that module would set it, e.g. "
      "`poke decelunit.GAU autobrakes 7`" },
    { step_op::update, "update", { count_arg }, "calls the gauge's update routine N times (1 without N)", runs_code },
    { step_op::click, "click", { x_arg, y_arg }, "one left click at (X, Y) on the background", runs_code },
    { step_op::press, "press", { x_arg, y_arg }, "presses the mouse button at (X, Y) and holds it", runs_code },
    { step_op::repeat,
      "repeat",
      { count_arg },
      "the held button repeats N times: a rectangle with the repeat flag is called again each time",
      runs_code },
    { step_op::release, "release", {}, "releases the held button" },
    { step_op::hold,
      "hold",
      { x_arg, y_arg, { "N", arg_kind::count, &s::count } },
      "presses at (X, Y), repeats N - 1 times and releases",
      runs_code },
    { step_op::generate,
      "generate",
      { { "V", arg_kind::value32, &s::number } },
      "calls the gauge's generate routine with V",
      runs_code },
    { step_op::draw, "draw", { count_arg }, "calls the gauge's draw routine N times", runs_code },
    { step_op::kill, "kill", {}, "calls the gauge's kill routine", runs_code },
    { step_op::install,
      "install",
      {},
      "calls query, install (with the module handle) and initialize again, after a `kill`",
      runs_code },
    { step_op::init, "init", {}, "calls the module init routine, after a `deinit`" },
    { step_op::deinit, "deinit", {}, "calls the module deinit routine" },
    { step_op::pass,
      "pass",
      { element_arg, { "null|own|var:F", arg_kind::pass_to } },
      "what element E's callback is handed from now on: a null pointer, its own `MODULE_VAR`, or element F's" },
    { step_op::expect_image,
      "expect image",
      { element_arg, { "K", arg_kind::image, &s::number } },
      "icon E shows image K (-1: none, also while hidden)" },
    { step_op::expect_value,
      "expect value",
      { element_arg, { "X", arg_kind::real } },
      "E's last callback result, bit for bit (any NaN matches any NaN)" },
    { step_op::expect_var,
      "expect var",
      { element_arg, { "X", arg_kind::real } },
      "the value field of E's `MODULE_VAR`, bit for bit" },
    { step_op::expect_hidden,
      "expect hidden",
      { element_arg, { "0|1", arg_kind::zero_one, &s::number } },
      "E's hidden bit" },
    { step_op::expect_flags, "expect flags", { element_arg, { "X", arg_kind::flags, &s::number } }, "E's image flags" },
    { step_op::expect_return,
      "expect return",
      { { "R", arg_kind::result, &s::number } },
      "the result of the last mouse function" },
    { step_op::expect_events,
      "expect events",
      { { "...", arg_kind::events } },
      "key events sent since the last check: `0x1004F` by the gauge (`0x1004F=5` with its value, `0x1004F*3` "
      "three in a row), `host:0x100AA` by the host; a failure shows each event sent with its value",
      examines_events },
    { step_op::expect_calls,
      "expect calls",
      { { "...", arg_kind::calls } },
      "panel services the gauge called since the last check, e.g. `mouse_list_install(mouse,header,size)`; "
      "`@NAME` names an address inside the module at its first use",
      examines_calls },
    { step_op::expect_entered,
      "expect entered",
      { { "...", arg_kind::entries } },
      "calls into the gauge since the last check, e.g. `update callback:1 mouse:3`",
      examines_entered },
    { step_op::expect_pixel,
      "expect pixel",
      { { "X", arg_kind::pixel, &s::x }, { "Y", arg_kind::pixel, &s::y }, { "RRGGBB", arg_kind::colour, &s::number } },
      "the picture's pixel (X, Y) has that colour",
      draws_first },
    { step_op::png,
      "png",
      { { "FILE", arg_kind::file, nullptr, &s::file }, { "ZOOM", arg_kind::zoom, &s::zoom, nullptr, true } },
      "writes the gauge's current picture as a PNG, each pixel ZOOM x ZOOM (1 without ZOOM)",
      draws_first },
    { step_op::snap, "snap", {}, "captures the current picture for the next `sheet`", draws_first },
    { step_op::sheet,
      "sheet",
      { { "FILE", arg_kind::file, nullptr, &s::file },
        { "COLUMNS", arg_kind::columns, &s::columns, nullptr, true },
        { "ZOOM", arg_kind::zoom, &s::zoom, nullptr, true } },
      "writes the captured pictures side by side, COLUMNS a row, and forgets them",
      draws_first },
    { step_op::print_all,
      "print",
      {},
      "prints every expect step that holds now (each element, the events, calls and entries, the return); tests "
      "and consumes nothing",
      printed | examines_calls | examines_entered | examines_events },
    { step_op::print_element,
      "print",
      { element_arg },
      "prints the expect steps that hold for element E now",
      printed },
    { step_op::print_events,
      "print events",
      {},
      "prints the `expect events` that holds now",
      printed | examines_events },
    { step_op::print_calls, "print calls", {}, "prints the `expect calls` that holds now", printed | examines_calls },
    { step_op::print_entered,
      "print entered",
      {},
      "prints the `expect entered` that holds now",
      printed | examines_entered },
    { step_op::print_return, "print return", {}, "prints the `expect return` that holds now", printed },
    { step_op::print_pixel,
      "print pixel",
      { { "X", arg_kind::pixel, &s::x }, { "Y", arg_kind::pixel, &s::y } },
      "prints the `expect pixel` that holds now",
      printed | draws_first },
    { step_op::window,
      "window",
      { { "N", arg_kind::window, &s::number } },
      "on a panel, the window that the picture steps draw and clicks reach from now on (its `[WindowNN]`)",
      printed },
    { step_op::fly,
      "fly",
      { { "FILE.csv", arg_kind::file, nullptr, &s::file }, { "RATE", arg_kind::rate, &s::rate, nullptr, true } },
      "steps the timeline FILE.csv at RATE updates a second (18 without RATE): at each frame its variables "
      "(linear between rows), its exports and clicks due, every gauge's update, then every rule given before",
      runs_code },
    { step_op::frames,
      "frames",
      { { "FOLDER", arg_kind::file, nullptr, &s::file }, { "EVERY", arg_kind::count, &s::count, nullptr, true } },
      "the next `fly` writes every EVERY-th frame's picture (1 without EVERY; the last frame always) into FOLDER, "
      "`frame00001.png` on, for an animation; FOLDER is made, and the folders above it, inside the picture folder" },
    { step_op::rule_always,
      "always",
      { { "CONDITION [after WHEN] [until END]", arg_kind::rule } },
      "a rule: CONDITION holds at every frame from the start, or from each frame where WHEN starts, to the end or "
      "to the frame before END starts",
      rule },
    { step_op::rule_within,
      "after",
      { { "WHEN within N updates CONDITION", arg_kind::rule } },
      "a rule: wherever WHEN starts, CONDITION holds at that frame or one of the N after it",
      rule },
    { step_op::rule_at_most,
      "at most",
      { { "N CONDITION per WHEN", arg_kind::rule } },
      "a rule: CONDITION happens at most N times between two starts of WHEN (and before the first)",
      rule },
};

// Whether the column of the step's row holds a trait.
bool has(step_op op, step_trait trait) {
    // A linear search by op; an op without a row in the table has no traits at all.
    auto row = std::find_if(forms.begin(), forms.end(), [&](const step_form &f) { return f.op == op; });
    return row != forms.end() && row->traits & trait;
}

// Every reading error ends here as a scenario_error that carries the scenario line, so reading
// stops at the first fault.
[[noreturn]] void bad(int line, const std::string &why) { throw scenario_error(line, why); }

// Splits a row's name on whitespace: "expect image" gives {"expect", "image"}, and parse compares
// these words with the line's first words.
std::vector<std::string> split(const char *words) {
    std::vector<std::string> out;
    std::istringstream in(words);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// "sheet FILE [COLUMNS [ZOOM]]": the step as it is written.
std::string form_text(const step_form &f) {
    // Each optional argument opens a bracket and all of them close at the end, so they nest:
    // sheet's row gives "sheet FILE [COLUMNS [ZOOM]]".
    std::string out = f.words, close;
    for (const arg &a : f.args) {
        out += a.optional ? " [" : " ";
        out += a.name;
        if (a.optional) close += "]";
    }
    return out + close;
}

// "a, b, c or d"
std::string listed(const std::vector<std::string> &items) {
    std::string out;
    // The first item has no separator, the last gets " or " and the others ", ": {"a", "b", "c"}
    // gives "a, b or c", and a single item stands alone.
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return out;
}

// Both bounds are inclusive. Decimal and 0x hex are both read, as the message tells: "0x10" with
// lo 1 and hi 16 gives 16, while "17" fails.
int64_t integer(int line, const std::string &t, const char *what, int64_t lo, int64_t hi) {
    int64_t v;
    if (!parse_int(t, v) || v < lo || v > hi)
        bad(line, format("expected %s (an integer from %lld to %lld, decimal or 0x hex), got %s", what, (long long)lo,
                         (long long)hi, quoted(t).c_str()));
    return v;
}

// Names reach Windows' wide calls, so they must be UTF-8 (a scenario saved in another encoding
// would name another file).
std::string name(int line, const std::string &t, const char *what) {
    // An empty word can reach here from a quoted "" on the line, or from a colon with nothing
    // before it.
    if (t.empty()) bad(line, std::string("expected ") + what + ", got an empty word");
    if (!is_utf8(t)) bad(line, format("%s is not UTF-8 text; save the scenario as UTF-8", quoted(t).c_str()));
    return t;
}

// A symbolic argument of an expected call: a name, var:E, +0xOFFSET or a number.
std::string call_arg(int line, const std::string &t) {
    // Normalises one argument so that the expectation compares with the recorded call however it
    // was written. Symbols and @NAME are kept as they are, var:E is kept with its index in decimal
    // (var:0x3 becomes var:3), and +OFFSET is kept in hex() form. Any other number becomes "=" and
    // its value cut to 32 bits unsigned, so -1 and 0xFFFFFFFF both give "=4294967295".
    for (const char *sym : { "root", "header", "module", "mouse", "size" })
        if (t == sym) return t;
    if (t.rfind("var:", 0) == 0)
        return "var:" + std::to_string(integer(line, t.substr(4), "an element index after var:", 0, any));
    // t is never empty here, because expected_call refuses an empty argument before it calls this.
    if (t[0] == '+') return "+" + hex(uint32_t(integer(line, t.substr(1), "an offset after +", 0, u32)));
    if (t[0] == '@') {
        // A bare "@" fails as well, through the size check.
        if (t.size() == 1 || t.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", 1) != std::string::npos)
            bad(line, "expected a name of small letters, digits and _ after @, got " + quoted(t));
        return t;
    }
    int64_t v;
    if (!parse_int(t, v))
        bad(line,
            "expected a call argument (root, header, module, mouse, size, var:E, +0xOFFSET, @NAME or a number), "
            "got " +
                quoted(t));
    return "=" + std::to_string(uint32_t(v));
}

// An element as every step and condition names it: E, or GAUGE:E. Which gauges there are is
// known only once the run has loaded them, so the gauge's name is checked then.
struct element_ref {
    std::string gauge;
    int64_t index = 0;
};
// The first colon splits off the gauge: "altiscope:3" gives gauge "altiscope" and index 3, while
// "3" leaves the gauge empty. "a:b:3" fails, because "b:3" is no index.
element_ref read_element(int line, const std::string &t) {
    const size_t colon = t.find(':');
    element_ref e;
    if (colon != std::string::npos) e.gauge = name(line, t.substr(0, colon), "a gauge name before :");
    e.index = integer(line, colon == std::string::npos ? t : t.substr(colon + 1), "an element index", 0, any);
    return e;
}

// Whether a word is meant as an element (3, altiscope:3) rather than as another word.
bool names_element(const std::string &t) {
    // With no colon, find gives npos, and npos + 1 wraps to 0, so the whole word is tried: "3" and
    // "altiscope:3" count as elements, "events" does not.
    int64_t index;
    return parse_int(t.substr(t.find(':') + 1), index);
}

uint32_t variable(int line, const std::string &t) {
    uint32_t id;
    // read_variable returns "" when it succeeds, or else the reason, which becomes the error.
    if (std::string why = read_variable(t, id); !why.empty()) bad(line, why);
    return id;
}

// Declared ahead because expected_call uses it before its definition.
std::string gauge_prefix(int line, const std::string &t, std::string &rest);

// "name(arg,arg)" -> "name(norm,norm)" with the argument count checked.
std::string expected_call(int line, const std::string &whole) {
    std::string t;
    // Each leading GAUGE: is taken off in turn and put back in front of the normalised rest:
    // "altiscope:lookup_var(1)" gives "altiscope:" plus the normalised "lookup_var(=1)".
    const std::string prefix = gauge_prefix(line, whole, t);
    if (!prefix.empty()) return prefix + expected_call(line, t);
    size_t open = t.find('(');
    // The find check comes first, so an empty word never reaches t.back().
    if (open == std::string::npos || t.back() != ')')
        bad(line, "expected a call written name(arg,...) without spaces, got " + quoted(t));
    // inner lies between the parentheses: for "f(a,b)", open is 1 and the size is 6, so inner is
    // substr(2, 3), which is "a,b".
    std::string called = t.substr(0, open), inner = t.substr(open + 1, t.size() - open - 2);
    const panels::service *svc = panels::named(called);
    if (!svc) bad(line, quoted(called) + " is not a host service this host provides");
    std::vector<std::string> args;
    std::stringstream in(inner);
    // getline yields no field for "f()", so zero arguments are counted, and it also drops a
    // trailing empty field, which is why a final comma is checked on its own below.
    for (std::string a; std::getline(in, a, ',');) {
        if (a.empty()) bad(line, "empty argument in " + quoted(t));
        args.push_back(call_arg(line, a));
    }
    if (!inner.empty() && inner.back() == ',') bad(line, "empty argument in " + quoted(t));
    // The count comes from the panels table, which is the same one the host binds its services by.
    if (args.size() != svc->args)
        bad(line, format("%s takes %u arguments, %s has %u", called.c_str(), unsigned(svc->args), quoted(t).c_str(),
                         unsigned(args.size())));
    // Rebuilt from the normalised arguments with no spaces, so that equal expectations give equal
    // text.
    std::string out = called + "(";
    for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
    return out + ")";
}

std::string expected_entry(int line, const std::string &t);

// On a panel, an expected call or entry may name its gauge: altiscope:update. Returns the prefix
// ("altiscope:") and leaves the rest in `rest`.
std::string gauge_prefix(int line, const std::string &t, std::string &rest) {
    // entry_gauge gives an empty gauge with rest equal to t when there is no prefix. ":update"
    // gives an empty gauge with rest "update", and name then refuses the empty gauge name.
    const std::string gauge = entry_gauge(t, rest);
    return gauge.empty() && rest == t ? "" : name(line, gauge, "a gauge name before :") + ":";
}

// Normalises one expected entry, GAUGE prefixes included, in the same way expected_call does for
// calls.
std::string expected_entry(int line, const std::string &whole) {
    std::string t;
    const std::string prefix = gauge_prefix(line, whole, t);
    if (!prefix.empty()) return prefix + expected_entry(line, t);
    // Bare routine names are kept as they are.
    for (const char *r : { "init", "deinit", "query", "install", "initialize", "update", "generate", "draw", "kill" })
        if (t == r) return t;
    // "callback:" is nine characters and "mouse:" six, so what follows is the index, kept in
    // decimal: callback:0x2 becomes callback:2.
    if (t.rfind("callback:", 0) == 0)
        return "callback:" + std::to_string(integer(line, t.substr(9), "an element index", 0, any));
    if (t.rfind("mouse:", 0) == 0)
        return "mouse:" + std::to_string(integer(line, t.substr(6), "a mouse rectangle index", 0, any));
    bad(line,
        "expected an entry (init, deinit, query, install, initialize, update, generate, draw, kill, callback:E, "
        "mouse:N), got " +
            quoted(t));
}

// An expected key event: ID[=VALUE] sent by the gauge, host:ID by the host, and either with
// *COUNT for COUNT of them in a row (0x1004F*5).
void expected_events(int line, const std::string &t, std::vector<key_event> &out) {
    // "0x1004F=5*3" splits at the star into a count of 3 and "0x1004F=5". With no star the count
    // is 1, and substr(0, npos) keeps the whole word.
    size_t star = t.find('*');
    int64_t count = star == std::string::npos ? 1 : integer(line, t.substr(star + 1), "a count after *", 1, 1000000);
    std::string one = t.substr(0, star);
    key_event e;
    if (one.rfind("host:", 0) == 0) {
        // A host event carries no value in this syntax, so it is stored with 0.
        e = { uint32_t(integer(line, one.substr(5), "a key event id", 0, u32)), 0, true };
    } else {
        size_t eq = one.find('=');
        e.id = uint32_t(integer(line, one.substr(0, eq), "a key event id", 0, u32));
        // The value may be written signed or unsigned, then cut to int32: 0xFFFFFFFF and -1 both
        // store -1. With no = the value is 0.
        e.value =
            eq == std::string::npos ? 0 : int32_t(integer(line, one.substr(eq + 1), "a key event value", i32, u32));
        e.by_host = false;
    }
    // The cap counts every event the step has collected so far, not only this word's.
    if (out.size() + count > 10000000) bad(line, "more than 10000000 events expected in one step");
    // The same event is inserted count times, one entry for each event expected in a row.
    out.insert(out.end(), size_t(count), e);
}

// One word of a step, as its argument says.
void read_arg(scenario_step &st, const arg &a, const std::string &t) {
    // number collects the kinds that end in one integer; the write through the row's pointer
    // happens once, after the switch.
    const int line = st.line;
    int64_t number = 0;
    switch (a.kind) {
        case arg_kind::element: {
            element_ref e = read_element(line, t);
            // The gauge name goes to st.gauge and the index to the row's field.
            st.gauge = e.gauge, number = e.index;
            break;
        }
        case arg_kind::window: number = integer(line, t, "a window number", 0, 99); break;
        case arg_kind::rate: number = integer(line, t, "a rate in updates a second", 1, 1000); break;
        // Kept raw; read_rule reads these words once the whole line is in.
        case arg_kind::rule: st.tokens.push_back(t); return;
        case arg_kind::coordinate: number = integer(line, t, a.name, i32, any); break;
        case arg_kind::pixel: number = integer(line, t, a.name, 0, any); break;
        case arg_kind::count: number = integer(line, t, "a count", 1, 1000000); break;
        case arg_kind::value32: number = integer(line, t, "a 32-bit value", i32, u32); break;
        case arg_kind::variable: number = variable(line, t); break;
        case arg_kind::image: number = integer(line, t, "an image index", -1, any); break;
        case arg_kind::zero_one: number = integer(line, t, "0 or 1", 0, 1); break;
        case arg_kind::flags: number = integer(line, t, "flags", i32, u32); break;
        case arg_kind::result: number = integer(line, t, "a 32-bit result", i32, u32); break;
        case arg_kind::zoom: number = integer(line, t, "a zoom", 1, 16); break;
        case arg_kind::columns: number = integer(line, t, "a number of columns", 1, 64); break;
        case arg_kind::colour: {
            // The 0x prefix is optional: "ff8000" and "0xFF8000" both pass the six-digit check and
            // are read as hex.
            std::string c = t.rfind("0x", 0) == 0 ? t.substr(2) : t;
            if (c.size() != 6 || c.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                bad(line, "expected a colour of six hex digits RRGGBB, got " + quoted(t));
            number = integer(line, "0x" + c, "a colour", 0, 0xFFFFFF);
            break;
        }
        case arg_kind::var_value:
            // The bits: form is tried first, so its exact payload is kept. Otherwise a number's
            // 8-byte double is copied into bits, so -0 keeps its sign bit.
            if (!parse_bits(t, st.bits)) {
                double v;
                if (!parse_float(t, v))
                    bad(line,
                        "expected a value (a number such as 1.5, -0, 1e12, nan, inf, or bits:0x7FF0000000000001), "
                        "got " +
                            quoted(t));
                std::memcpy(&st.bits, &v, 8);
            }
            return;
        case arg_kind::real:
            // A NaN is accepted here; rule conditions refuse it.
            if (!parse_float(t, st.real))
                bad(line,
                    format("expected a value (a number such as 1.5, -0, 1e12, nan, inf), got %s", quoted(t).c_str()));
            return;
        case arg_kind::file: st.*a.text = name(line, t, "a file name"); return;
        case arg_kind::name:
            // Which name field the row points at picks the wording of the error.
            st.*a.text = name(line, t, a.text == &scenario_step::module ? "a module name" : "an export name");
            return;
        case arg_kind::pass_to:
            if (t == "null")
                st.pass = pass_mode::null;
            else if (t == "own")
                st.pass = pass_mode::own;
            else if (t.rfind("var:", 0) == 0) {
                element_ref f = read_element(line, t.substr(4));
                // F is read as an element, so it may name a gauge of its own: var:altiscope:2.
                st.pass = pass_mode::var, st.other = f.index, st.other_gauge = f.gauge;
            } else
                bad(line, "expected null, own or var:F after the element, got " + quoted(t));
            return;
        case arg_kind::events: expected_events(line, t, st.events); return;
        // The normalised form goes to tokens, and the word as written goes to written, in the same
        // order.
        case arg_kind::calls: st.tokens.push_back(expected_call(line, t)), st.written.push_back(t); return;
        case arg_kind::entries: st.tokens.push_back(expected_entry(line, t)); return;
    }
    // Reached only by the kinds that break out of the switch, each of which sets number.
    st.*a.number = number;
}

// The last argument takes any number of words, none included. parse then accepts any count and
// hands every extra word to that last argument.
bool variadic(const step_form &f) {
    return !f.args.empty() && (f.args.back().kind == arg_kind::events || f.args.back().kind == arg_kind::calls ||
                               f.args.back().kind == arg_kind::entries || f.args.back().kind == arg_kind::rule);
}

// The first words of every step ("set", ..., "expect", "print"), and the second words after one.
std::vector<std::string> names_after(const std::string &first) {
    std::vector<std::string> out;
    for (const step_form &f : forms) {
        std::vector<std::string> w = split(f.words);
        // With no first word, each row's first word is taken. Otherwise each two-word row that
        // begins with first gives its second word: "print" gives events, calls, entered, return
        // and pixel. Repeats are dropped, and the table's order is kept.
        std::string next = first.empty() ? w[0] : w.size() > 1 && w[0] == first ? w[1] : "";
        if (!next.empty() && std::find(out.begin(), out.end(), next) == out.end()) out.push_back(next);
    }
    return out;
}

// ---- rules ----

const char *const condition_forms =
    "image E K, hidden E 0|1, value E OP X, var VAR OP X, sent EVENT, entered ENTRY, or not and a condition";

// Joins w[from, to) with single spaces. It quotes what was read in messages and keeps a
// condition's own text.
std::string words_text(const std::vector<std::string> &w, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += (i > from ? " " : "") + w[i];
    return out;
}

// One condition of a rule, from word `at` on; leaves `at` after it.
rule_condition read_condition(int line, const std::vector<std::string> &w, size_t &at, const char *role) {
    // first marks where the condition began, including its nots, for messages and for c.text.
    const size_t first = at;
    rule_condition c;
    // Each "not" flips the sign, so "not not sent X" means "sent X".
    for (; at < w.size() && w[at] == "not"; ++at) c.negated = !c.negated;
    if (at == w.size()) bad(line, format("expected %s: %s", role, condition_forms));
    const std::string kind = w[at++];
    // Takes the next word, or reports what it expected after the words read so far.
    auto word = [&](const char *what) -> const std::string & {
        if (at == w.size()) bad(line, format("expected %s after '%s'", what, words_text(w, first, at).c_str()));
        return w[at++];
    };
    auto element = [&] {
        element_ref e = read_element(line, word("an element (E or GAUGE:E)"));
        c.gauge = e.gauge, c.element = e.index;
    };
    auto relation = [&] {
        const std::string &t = word("a comparison (<, <=, ==, !=, >=, >)");
        constexpr const char *ops[] = { "<", "<=", "==", "!=", ">=", ">" };
        // The index into ops is cast to rule_condition::relation, so the array's order is the
        // order of that cast.
        for (int i = 0; i < 6; ++i)
            if (t == ops[i]) return void(c.op = rule_condition::relation(i));
        bad(line, "expected a comparison (<, <=, ==, !=, >=, >), got " + quoted(t));
    };
    auto real = [&] {
        const std::string &t = word("a number");
        // A NaN is refused as the number compared with.
        if (!parse_float(t, c.number) || std::isnan(c.number))
            bad(line, "expected a number to compare with (1.5, -3, 1e3), got " + quoted(t));
    };
    if (kind == "image") {
        c.what = rule_condition::kind::image, element();
        c.number = double(integer(line, word("an image index"), "an image index", -1, any));
    } else if (kind == "hidden") {
        c.what = rule_condition::kind::hidden, element();
        c.number = double(integer(line, word("0 or 1"), "0 or 1", 0, 1));
    } else if (kind == "value") {
        c.what = rule_condition::kind::value, element(), relation(), real();
    } else if (kind == "var") {
        c.what = rule_condition::kind::var;
        c.variable = variable(line, word("a variable (its id or name)"));
        relation(), real();
    } else if (kind == "sent") {
        c.what = rule_condition::kind::sent;
        const std::string &t = word("a key event (0x1002C, 0x1002C=5 or host:0x100AA)");
        std::vector<key_event> one;
        if (t.find('*') != std::string::npos) bad(line, "a rule's event is one event, without *COUNT: " + quoted(t));
        expected_events(line, t, one);
        // one holds exactly one event, because a word without a star inserts a count of 1.
        c.event_id = one[0].id, c.event_value = one[0].value, c.by_host = one[0].by_host;
    } else if (kind == "entered") {
        c.what = rule_condition::kind::entered;
        c.entry = expected_entry(line, word("an entry (update, GAUGE:mouse:N, ...)"));
    } else {
        bad(line, format("expected %s (%s), got %s", role, condition_forms, quoted(kind).c_str()));
    }
    // The condition's words as written, nots included.
    c.text = words_text(w, first, at);
    return c;
}

// Moves past one of the allowed words, or fails. The message names only the first allowed word, so
// "updates" stands for both spellings.
void expect_word(int line, const std::vector<std::string> &w, size_t &at, std::initializer_list<const char *> words,
                 const char *after) {
    std::vector<std::string> allowed(words.begin(), words.end());
    if (at < w.size() && std::find(allowed.begin(), allowed.end(), w[at]) != allowed.end()) return void(++at);
    bad(line, format("expected '%s' after %s, got %s", allowed[0].c_str(), after,
                     at < w.size() ? quoted(w[at]).c_str() : "the end of the line"));
}

// A rule's words, as its form in the table says.
void read_rule(scenario_step &st, const step_form &form) {
    // Reads st.tokens, which read_arg filled with the rule's words, into st.rule, from word `at`
    // on, following the order of the op's form.
    const int line = st.line;
    const std::vector<std::string> &w = st.tokens;
    flight_rule &r = st.rule;
    r.line = line, r.text = st.text;
    size_t at = 0;
    switch (st.op) {
        case step_op::rule_always:
            r.what = flight_rule::kind::always;
            r.subject = read_condition(line, w, at, "a condition");
            // "after WHEN" is optional, and so is "until END" after it.
            if (at < w.size() && w[at] == "after") {
                ++at;
                r.when = read_condition(line, w, at, "a condition after 'after'");
            }
            if (at < w.size()) {
                // Anything left at this point must start with "until"; the message says what it
                // should follow, depending on whether an after was read.
                expect_word(line, w, at, { "until" }, r.when ? "the condition after 'after'" : "the condition");
                r.until = read_condition(line, w, at, "a condition after 'until'");
            }
            break;
        case step_op::rule_within:
            r.what = flight_rule::kind::within;
            r.when = read_condition(line, w, at, "a condition after 'after'");
            expect_word(line, w, at, { "within" }, "the condition after 'after'");
            // When the words have run out, "" is passed in, so the error says a number was
            // expected.
            r.count = integer(line, at < w.size() ? w[at++] : "", "a number of updates", 0, 1000000);
            // "update" is taken too, so that "within 1 update" reads.
            expect_word(line, w, at, { "updates", "update" }, "the number of updates");
            r.subject = read_condition(line, w, at, "a condition after 'updates'");
            break;
        // The forms table gives the rule trait to only three ops, and parse calls this only for
        // rules, so the default is rule_at_most.
        default:
            r.what = flight_rule::kind::at_most;
            r.count = integer(line, at < w.size() ? w[at++] : "", "a number of times", 0, 1000000);
            r.subject = read_condition(line, w, at, "a condition after the number");
            expect_word(line, w, at, { "per" }, "the condition");
            r.when = read_condition(line, w, at, "a condition after 'per'");
            break;
    }
    // Words left over after a complete rule are an error that shows the whole form.
    if (at < w.size())
        bad(line, format("expected '%s', and nothing after it, got %s", form_text(form).c_str(),
                         quoted(words_text(w, at, w.size())).c_str()));
    // The words now live in st.rule, and tokens is cleared of them.
    st.tokens.clear();
}

// The words of a line as a step, by the table: the form whose name the words begin with (the
// longest such name), and of those the one that takes as many arguments as follow.
scenario_step parse(int line, const std::string &text, const std::vector<std::string> &w) {
    // named collects the rows whose name is the longest prefix of the words. A longer match throws
    // out the shorter ones, so "print events" beats "print".
    std::vector<const step_form *> named;
    size_t longest = 0;
    for (const step_form &f : forms) {
        std::vector<std::string> name = split(f.words);
        // A name longer than the line, or one the words do not begin with, is no candidate.
        if (name.size() > w.size() || !std::equal(name.begin(), name.end(), w.begin())) continue;
        if (name.size() > longest) named.clear(), longest = name.size();
        if (name.size() == longest) named.push_back(&f);
    }
    // w is never empty here, because read_step_line returns before parse on a line without words.
    if (named.empty()) {
        // "expect" alone, or "expect foo", gets the list of second words; any other unknown first
        // word gets the list of all steps.
        std::vector<std::string> second = names_after(w[0]);
        if (!second.empty() && w.size() == 1)
            bad(line, format("expected '%s' followed by %s", w[0].c_str(), listed(second).c_str()));
        if (!second.empty())
            bad(line,
                format("expected %s after '%s', got %s", listed(second).c_str(), w[0].c_str(), quoted(w[1]).c_str()));
        bad(line, "unknown step " + quoted(w[0]) + "; steps are " + listed(names_after("")));
    }
    const size_t given = w.size() - longest;
    // A step name that others extend ("print" and "print events"): a word after it that is no
    // element names one of those.
    if (std::vector<std::string> second = names_after(w[0]); longest == 1 && given > 0 && !second.empty()) {
        if (!names_element(w[1]))
            bad(line, format("expected an element (E or GAUGE:E), %s after '%s', got %s", listed(second).c_str(),
                             w[0].c_str(), quoted(w[1]).c_str()));
    }
    const step_form *form = nullptr;
    // Among the rows of the same name, the one whose count fits is kept, and when several fit the
    // last in the table wins. "print" with no argument fits print_all, and "print 3" fits
    // print_element.
    for (const step_form *f : named) {
        size_t required = std::count_if(f->args.begin(), f->args.end(), [](const arg &a) { return !a.optional; });
        if (variadic(*f) || (given >= required && given <= f->args.size())) form = f;
    }
    // When no count fits, the message shows the first such row's form.
    if (!form)
        bad(line, format("expected '%s', got %u argument%s", form_text(*named.front()).c_str(), unsigned(given),
                         given == 1 ? "" : "s"));
    scenario_step st;
    st.line = line;
    st.text = text;
    st.op = form->op;
    // The min sends every word past the last argument to that argument, which only variadic rows
    // receive.
    for (size_t i = 0; i < given; ++i) read_arg(st, form->args[std::min(i, form->args.size() - 1)], w[longest + i]);
    if (is_rule(st.op)) read_rule(st, *form);
    return st;
}

// The words of a line: separated by blanks, a word in double quotes may hold blanks and #
// ("my pictures/a b.png"), and # outside quotes starts a comment. Returns "" or what is wrong.
std::string split_words(const std::string &line, std::vector<std::string> &out) {
    // \n is not among the blanks, because read_scenario has already cut the text into lines there.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    out.clear();
    for (size_t i = 0; i < line.size();) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        // A # outside quotes ends the line's words.
        if (line[i] == '#') break;
        size_t end = i;
        if (line[i] == '"') {
            // The closing quote is the next one, with no escape, so a quoted word cannot hold a
            // quote; "" gives an empty word.
            end = line.find('"', i + 1);
            if (end == std::string::npos) return format("the quote at column %u is not closed", unsigned(i + 1));
            out.push_back(line.substr(i + 1, end - i - 1));
            // end moves past the closing quote and must then sit on a blank, a # or the end of the
            // line. As a 1-based column, end is where the closing quote stood: "\"a\"b" is
            // refused.
            if (++end < line.size() && !blank(line[end]) && line[end] != '#')
                return format("a blank must follow the quoted word that ends at column %u", unsigned(end));
        } else {
            // A quote in the middle of an unquoted word is an error, so no word ever holds a
            // quote.
            for (; end < line.size() && !blank(line[end]) && line[end] != '#'; ++end)
                if (line[end] == '"')
                    return format("a quote inside a word (column %u): quote the whole word", unsigned(end + 1));
            out.push_back(line.substr(i, end - i));
        }
        // No step takes a word this long: a file that is no scenario, or a line run together.
        if (out.back().size() > 4096)
            return format("a word of %u bytes, longer than any step takes (4096 at most): '%s'",
                          unsigned(out.back().size()), printable(out.back()).c_str());
        i = end;
    }
    return "";
}

// The step as the transcript shows it: its words, quoted where they hold blanks or #.
std::string shown_words(const std::vector<std::string> &w) {
    std::string out;
    for (const std::string &t : w) {
        // Words that are empty or hold blanks or # are quoted. No word holds a quote, so
        // split_words reads the result back into the same words.
        bool quote = t.empty() || t.find_first_of(" \t\r\v\f#") != std::string::npos;
        out += (out.empty() ? "" : " ") + (quote ? "\"" + t + "\"" : t);
    }
    return out;
}

// 0 stands for no step yet, and the message then says the state has held since startup.
std::string since(int line) { return line ? format("since line %d", line) : "since startup"; }

}  // namespace

// A prefix exists only when a colon comes before any '(' and what precedes it is not callback or
// mouse. "altiscope:callback:3" gives "altiscope" and "callback:3", "callback:3" gives no prefix,
// and in "lookup_var(var:2)" the colon lies after the '(', so there is none.
std::string entry_gauge(const std::string &t, std::string &rest) {
    const size_t colon = t.find(':'), open = t.find('(');
    const std::string head = t.substr(0, colon);
    if (colon == std::string::npos || (open != std::string::npos && open < colon) || head == "callback" ||
        head == "mouse")
        return rest = t, "";
    rest = t.substr(colon + 1);
    return head;
}

// These read the trait column of the op's row in the forms table.
bool is_rule(step_op op) { return has(op, rule); }

bool draws(step_op op) { return has(op, draws_first); }

bool printed_when_quiet(step_op op) { return has(op, printed); }

examined_records examines(step_op op) {
    // The three flags follow the field order of examined_records as the braces fill it: calls,
    // entries, events.
    return { has(op, examines_calls), has(op, examines_entered), has(op, examines_events) };
}

// The order in which the real panel host calls a module: init once it is loaded, the gauge
// installed (startup does both), kill and install in turns, deinit last, and after deinit no
// code of the module until init. The button is either held (between press and release) or not.
void step_order::check(const scenario_step &st) {
    const int line = st.line;
    const std::string step = quoted(st.text);
    // A new press, click, hold or fly needs the button released first, and a press records its
    // line.
    if (st.op == step_op::press || st.op == step_op::click || st.op == step_op::hold || st.op == step_op::fly) {
        if (pressed) bad(line, format("the button is still held from the press on line %d; release it first", pressed));
        if (st.op == step_op::press) pressed = line;
    } else if ((st.op == step_op::repeat || st.op == step_op::release) && !pressed) {
        bad(line, "the button is not held: 'repeat' and 'release' follow a 'press'");
    }
    // The release is checked above, so clearing here only follows a held press.
    if (st.op == step_op::release) pressed = 0;
    switch (st.op) {
        case step_op::init:
            // init is taken only after a deinit. It clears deinitialised and returns early, so
            // kill and install are not checked for it.
            if (!deinitialised)
                bad(line, "'init' while the module is initialised (" + since(initialised) +
                              "); the host calls init again only after 'deinit'");
            deinitialised = 0, initialised = line;
            return;
        case step_op::deinit:
            if (deinitialised)
                bad(line, format("'deinit' twice: the module was deinitialised on line %d", deinitialised));
            deinitialised = line;
            return;
        default:
            // After a deinit, every step that runs module code or draws the gauge is refused until
            // init.
            if (has(st.op, runs_code) && deinitialised)
                bad(line, format("%s after 'deinit' on line %d: the host runs no code of a deinitialised module; "
                                 "'init' first",
                                 step.c_str(), deinitialised));
            if (draws(st.op) && deinitialised)
                bad(line,
                    format("%s draws the gauge, which the host does not do after 'deinit' on line %d; 'init' first",
                           step.c_str(), deinitialised));
            break;
    }
    // kill and install must alternate: a second kill without an install between them fails, and so
    // does an install that no kill went before.
    if (st.op == step_op::kill) {
        if (killed) bad(line, format("'kill' twice: the gauge was killed on line %d and not installed since", killed));
        killed = line;
    } else if (st.op == step_op::install) {
        if (!killed)
            bad(line, "'install' while the gauge is installed (" + since(installed) +
                          "); the host installs it again only after 'kill'");
        killed = 0, installed = line;
    }
}

bool read_step_line(int line, const std::string &text, step_order &order, scenario_step &out) {
    std::vector<std::string> w;
    // split_words fails on unclosed quotes, quotes inside words and overlong words.
    if (std::string why = split_words(text, w); !why.empty()) bad(line, why);
    // A line that is blank or holds only a comment is no step, but still counts as a line for the
    // numbers.
    if (w.empty()) return false;
    // The step's text is the words rebuilt by shown_words, so comments and odd spacing do not
    // reach the transcript.
    out = parse(line, shown_words(w), w);
    order.check(out);
    return true;
}

std::vector<scenario_step> read_scenario(const std::string &text) {
    // A UTF-16 byte-order mark at the start gets its own message, before the NUL check, which
    // UTF-16 text would also trip.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0)
        bad(1, "the file is UTF-16 text; a scenario is UTF-8 (or ASCII) text");
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        size_t begin = text.rfind('\n', nul);
        begin = begin == std::string::npos ? 0 : begin + 1;
        // The line is one more than the newlines before the NUL, and the column counts from the
        // byte after the last of them.
        bad(int(std::count(text.begin(), text.begin() + nul, '\n')) + 1,
            format("a NUL byte at column %u: a scenario is text, which holds none", unsigned(nul - begin + 1)));
    }
    std::vector<scenario_step> steps;
    step_order order;
    int frames = 0;  // the line of a frames step that waits for its fly
    // A byte-order mark is how some editors begin UTF-8 text; it is no part of the first step.
    size_t from = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (int line = 1; from < text.size(); ++line) {
        // The last line may end without a \n; find then gives npos, and min brings it back to the
        // text's end.
        size_t end = std::min(text.find('\n', from), text.size());
        scenario_step st;
        if (read_step_line(line, text.substr(from, end - from), order, st)) {
            // A frames step remembers its line and a fly clears it, so a later frames replaces an
            // earlier one still waiting.
            if (st.op == step_op::frames || st.op == step_op::fly) frames = st.op == step_op::frames ? line : 0;
            steps.push_back(std::move(st));
        }
        // After the last line, from passes the text's size and the loop ends.
        from = end + 1;
    }
    // A frames step that no fly follows is reported at its own line.
    if (frames) bad(frames, "'frames' writes the pictures of the 'fly' that follows it, and none does");
    return steps;
}

// All three fields must match for two events to count as equal; events_text joins runs of such
// equal events.
bool same_event(const key_event &a, const key_event &b) {
    return a.id == b.id && a.value == b.value && a.by_host == b.by_host;
}

std::string events_text(const std::vector<key_event> &v, bool values) {
    if (v.empty()) return "none";
    std::string out;
    // n is set on each pass to the length of the run of equal events that starts at i, and i then
    // jumps past that run: A A B gives "A*2 B".
    for (size_t i = 0, n; i < v.size(); i += n) {
        for (n = 1; i + n < v.size() && same_event(v[i], v[i + n]);) ++n;
        const key_event &e = v[i];
        // A gauge event shows its value when the value is non-zero, or always when `values` is
        // set; a host event never shows one.
        std::string one = e.by_host           ? "host:" + hex(e.id)
                          : e.value || values ? format("%s=%d", hex(e.id).c_str(), e.value)
                                              : hex(e.id);
        out += (out.empty() ? "" : " ") + one + (n > 1 ? format("*%u", unsigned(n)) : "");
    }
    return out;
}

std::string steps_markdown() {
    std::string out = "| step | does |\n|---|---|\n";
    for (const step_form &f : forms) {
        std::string form = form_text(f);
        // A | inside a form ("0|1", "null|own|var:F") would split the Markdown cell, so each one
        // is escaped. at += 2 skips both the inserted backslash and the bar: "0|1" becomes "0\|1".
        for (size_t at = 0; (at = form.find('|', at)) != std::string::npos; at += 2) form.insert(at, "\\");
        out += "| `" + form + "` | " + f.help + " |\n";
    }
    return out;
}
