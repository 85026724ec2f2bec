/*
 * Reads a scenario file into steps and runs them against the module that the host has started. All
 * reading happens before anything runs: split_words breaks each line into words, parse turns them
 * into a scenario_step, and read_scenario checks that press and release pair up and, through
 * lifecycle, that init, deinit, kill and install come in an allowed order. run_scenario starts the
 * module and checks every element index against the tree. It then works out which recorded calls,
 * entries and events some later step will examine, and runs each step with run, dropping records
 * no later step needs. run_step_line parses, checks and runs a single line on its own, keeping one
 * lifecycle across its calls. Faults in the scenario go through bad (exit_error), and expectations
 * that do not hold go through failed (exit_failed).
 */
#include "scenario.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "common.h"
#include "host.h"
#include "png.h"
#include "render.h"

#include <windows.h>

namespace {

// The print ops must stay last, with print_all first among them: run_scenario treats any op that
// compares at or after print_all as a print step and echoes it even when quiet, so an op added
// after them would be echoed the same way.
enum class step_op {
    set,
    poke,
    update,
    click,
    press,
    repeat,
    release,
    hold,
    generate,
    draw,
    kill,
    install,
    init,
    deinit,
    pass,
    image,
    value,
    var,
    hidden,
    flags,
    expect_return,
    events,
    calls,
    entered,
    png,
    snap,
    sheet,
    pixel,
    print_all,
    print_element,
    print_events,
    print_calls,
    print_entered,
    print_return,
    print_pixel,
};

// One parsed line. Which of a, b, c, d, bits, pass, tokens, written and events hold data depends
// on op. For example, 'hold 10 20 5' sets a=10, b=20, c=5, and 'expect pixel 3 4 FF0000' sets a=3,
// b=4, c=0xFF0000.
struct scenario_step {
    int line = 0;
    std::string text;  // as written, without the comment
    step_op op{};
    int64_t a = 0, b = 0, c = 0;  // element, coordinates, counts, integer expectations
    double d = 0;                 // float values
    // Filled only by set: either from a bits: word or from a parsed double copied byte for byte,
    // so -0 and a NaN keep their exact bits.
    uint64_t bits = 0;            // a variable's value, as the bits of its float
    pass_mode pass = pass_mode::own;
    std::vector<std::string> tokens;   // expected calls or entries, normalised for matching
    std::vector<std::string> written;  // the same as written, for messages
    std::vector<key_event> events;
};

// A host service that an expected call may name, with the number of arguments expected_call
// demands for it.
struct service {
    const char *name;
    size_t args;
};
// A call naming a service not in this table is refused while the scenario is read, and so is one
// with another argument count.
const service services[] = {
    { "element_list_query", 1 },    { "element_list_install", 2 },  { "element_list_initialize", 1 },
    { "element_list_update", 1 },   { "element_list_generate", 2 }, { "element_list_plot", 1 },
    { "element_list_kill", 1 },     { "mouse_list_install", 3 },    { "mouse_list_register", 2 },
    { "mouse_list_unregister", 2 }, { "trigger_key_event", 2 },     { "lookup_var", 1 },
};

// Set by read_scenario_file and again by run_step_line, so messages name whichever source the
// current step came from.
std::string file;            // for messages
std::string out_dir;         // where pictures with a relative path go: the scenario's folder, or --out
// Each snap appends the current frame; sheet lays them all out and then clears the list, so one
// sheet covers exactly the snaps since the previous sheet.
std::vector<picture> snaps;  // captured by `snap` for the next `sheet`

// Faults in the scenario itself stop with exit_error, while failed below reports an expectation
// that did not hold with exit_failed; both prefix file:line and never return.
[[noreturn]] void bad(const scenario_step &s, const std::string &why) {
    fail_at(exit_error, format("%s:%d: %s", file.c_str(), s.line, why.c_str()));
}
[[noreturn]] void failed(const scenario_step &s, const std::string &why) {
    fail_at(exit_failed, format("%s:%d: %s", file.c_str(), s.line, why.c_str()));
}

// Parses t with parse_int and keeps it within lo..hi inclusive; anything else stops the read with
// a message naming what was wanted. For example, integer(s, "16", "a zoom", 1, 16) returns 16, and
// "17" is refused.
int64_t integer(const scenario_step &s, const std::string &t, const char *what, int64_t lo, int64_t hi) {
    int64_t v;
    if (!parse_int(t, v) || v < lo || v > hi)
        bad(s, format("expected %s (an integer from %lld to %lld, decimal or 0x hex), got %s", what, (long long)lo,
                      (long long)hi, quoted(t).c_str()));
    return v;
}
double real(const scenario_step &s, const std::string &t, const char *what) {
    double v;
    if (!parse_float(t, v))
        bad(s, format("expected %s (a number such as 1.5, -0, 1e12, nan, inf), got %s", what, quoted(t).c_str()));
    return v;
}
// Bounds for integer(). I32..U32 lets a 32-bit value be written either signed or unsigned, so -1
// and 0xFFFFFFFF are both accepted. ANY caps indices, counts of elements and coordinates at
// INT32_MAX.
constexpr int64_t I32 = INT32_MIN, U32 = UINT32_MAX, ANY = INT32_MAX;

// A symbolic argument of an expected call: a name, var:E, +0xOFFSET or a number.
std::string call_arg(const scenario_step &s, const std::string &t) {
    // Symbolic names are kept as written, and arg_matches later compares them to the argument text
    // the host recorded.
    for (const char *sym : { "root", "header", "module", "mouse", "size" })
        if (t == sym) return t;
    if (t.rfind("var:", 0) == 0)
        return "var:" + std::to_string(integer(s, t.substr(4), "an element index after var:", 0, ANY));
    // t is never empty here, because expected_call refuses an empty argument before calling. An
    // offset is stored as + followed by its hex, which arg_matches adds to the image base.
    if (t[0] == '+') return "+" + hex(uint32_t(integer(s, t.substr(1), "an offset after +", 0, U32)));
    // @NAME stays as written; arg_matches binds it to an address at its first match.
    if (t[0] == '@') {
        if (t.size() == 1 || t.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", 1) != std::string::npos)
            bad(s, "expected a name of small letters, digits and _ after @, got " + quoted(t));
        return t;
    }
    int64_t v;
    if (!parse_int(t, v))
        bad(s,
            "expected a call argument (root, header, module, mouse, size, var:E, +0xOFFSET, @NAME or a number), got " +
                quoted(t));
    // A plain number is stored as = followed by its 32-bit unsigned value, so -1 becomes
    // =4294967295 and matches a raw 0xFFFFFFFF argument.
    return "=" + std::to_string(uint32_t(v));
}

// "name(arg,arg)" -> "name(norm,norm)" with the argument count checked.
std::string expected_call(const scenario_step &s, const std::string &t) {
    size_t open = t.find('(');
    if (open == std::string::npos || t.back() != ')')
        bad(s, "expected a call written name(arg,...) without spaces, got " + quoted(t));
    // inner drops the name, the opening parenthesis and the final one: for 'lookup_var(var:3)' it
    // is 'var:3'. t is never empty, because split_words yields no empty unquoted word.
    std::string name = t.substr(0, open), inner = t.substr(open + 1, t.size() - open - 2);
    const service *svc = nullptr;
    for (const service &v : services)
        if (name == v.name) svc = &v;
    if (!svc) bad(s, quoted(name) + " is not a host service this host provides");
    std::vector<std::string> args;
    std::stringstream in(inner);
    // getline yields no final empty piece after a trailing comma, so 'f(a,)' gives only 'a' here;
    // the check after the loop catches that case.
    for (std::string a; std::getline(in, a, ',');) {
        if (a.empty()) bad(s, "empty argument in " + quoted(t));
        args.push_back(call_arg(s, a));
    }
    if (!inner.empty() && inner.back() == ',') bad(s, "empty argument in " + quoted(t));
    // For example, element_list_install(root,mouse) passes with its 2 arguments; one missing or
    // extra is refused with both counts shown.
    if (args.size() != svc->args)
        bad(s, format("%s takes %u arguments, %s has %u", name.c_str(), unsigned(svc->args), quoted(t).c_str(),
                      unsigned(args.size())));
    // The normalised form joins the converted arguments with commas, so that call_matches can
    // split it the same way later.
    std::string out = name + "(";
    for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
    return out + ")";
}

// Routine names match themselves. callback:E and mouse:N pass their number through integer and are
// rewritten with the index in decimal.
std::string expected_entry(const scenario_step &s, const std::string &t) {
    for (const char *r : { "init", "deinit", "query", "install", "initialize", "update", "generate", "draw", "kill" })
        if (t == r) return t;
    if (t.rfind("callback:", 0) == 0)
        return "callback:" + std::to_string(integer(s, t.substr(9), "an element index", 0, ANY));
    if (t.rfind("mouse:", 0) == 0)
        return "mouse:" + std::to_string(integer(s, t.substr(6), "a mouse rectangle index", 0, ANY));
    bad(s,
        "expected an entry (init, deinit, query, install, initialize, update, generate, draw, kill, "
        "callback:E, mouse:N), got " +
            quoted(t));
}

// An expected key event: ID[=VALUE] sent by the gauge, host:ID by the host, and either with
// *COUNT for COUNT of them in a row (0x1004F*5).
void expected_events(const scenario_step &s, const std::string &t, std::vector<key_event> &out) {
    // Without a * the count is 1. For example, 'host:5*3' appends three host events with id 5 and
    // value 0, and '0x1004F=2' appends one gauge event with value 2.
    size_t star = t.find('*');
    int64_t count = star == std::string::npos ? 1 : integer(s, t.substr(star + 1), "a count after *", 1, 1000000);
    std::string one = t.substr(0, star);
    key_event e;
    if (one.rfind("host:", 0) == 0) {
        e = { uint32_t(integer(s, one.substr(5), "a key event id", 0, U32)), 0, true };
    } else {
        size_t eq = one.find('=');
        e.id = uint32_t(integer(s, one.substr(0, eq), "a key event id", 0, U32));
        // A value may be given anywhere in I32..U32 and is stored as int32_t, so =0xFFFFFFFF and
        // =-1 expect the same event.
        e.value = eq == std::string::npos ? 0 : int32_t(integer(s, one.substr(eq + 1), "a key event value", I32, U32));
        e.by_host = false;
    }
    // Caps the step's running total at 10000000 before inserting, so a few large counts together
    // cannot build an enormous vector.
    if (out.size() + count > 10000000) bad(s, "more than 10000000 events expected in one step");
    out.insert(out.end(), size_t(count), e);
}

bool same_event(const key_event &a, const key_event &b) {
    return a.id == b.id && a.value == b.value && a.by_host == b.by_host;
}

// As a scenario writes it; with `values`, a gauge's event always with its value (0x1004F=0), as a
// failed expectation shows what was sent. A run of the same event is written once, *COUNT.
std::string events_text(const std::vector<key_event> &v, bool values) {
    // With no events the text is 'none', which is also what list_text gives for the other lists.
    if (v.empty()) return "none";
    std::string out;
    for (size_t i = 0, n; i < v.size(); i += n) {
        // n counts v[i] and the equal events right after it, and i then jumps past the whole run.
        // Three equal gauge events followed by one host event come out as 'A*3 host:B'.
        for (n = 1; i + n < v.size() && same_event(v[i], v[i + n]);) ++n;
        const key_event &e = v[i];
        // A gauge event with value 0 leaves out =0 unless values is set. That matches how
        // expected_events reads a bare ID as value 0.
        std::string one = e.by_host           ? "host:" + hex(e.id)
                          : e.value || values ? format("%s=%d", hex(e.id).c_str(), e.value)
                                              : hex(e.id);
        out += (out.empty() ? "" : " ") + one + (n > 1 ? format("*%u", unsigned(n)) : "");
    }
    return out;
}

// w holds at least one word, because parse_line returns earlier on a line without words. So w[0]
// and w.size() - 1, the number of arguments, are both defined.
scenario_step parse(int line, const std::string &text, const std::vector<std::string> &w) {
    scenario_step s;
    s.line = line;
    s.text = text;
    // lo..hi bound the words after the step name. For example, args(1, 2, ...) accepts 'png a.png'
    // and 'png a.png 4' but not 'png' alone.
    auto args = [&](size_t lo, size_t hi, const char *form) {
        if (w.size() - 1 < lo || w.size() - 1 > hi)
            bad(s, format("expected '%s', got %u argument%s", form, unsigned(w.size() - 1), w.size() == 2 ? "" : "s"));
    };
    auto element = [&](const std::string &t) { return integer(s, t, "an element index", 0, ANY); };
    // Names reach Windows' wide calls, so they must be UTF-8 (a scenario saved in another encoding
    // would name another file).
    auto name = [&](const std::string &t, const char *what) {
        if (t.empty()) bad(s, std::string("expected ") + what + ", got an empty word");
        if (!is_utf8(t)) bad(s, format("%s is not UTF-8 text; save the scenario as UTF-8", quoted(t).c_str()));
        return t;
    };
    const std::string &op = w[0];
    if (op == "set") {
        args(2, 2, "set VAR VALUE");
        s.op = step_op::set, s.a = integer(s, w[1], "a variable id", 0, U32);
        // The bits: form wins. Otherwise the double's 8 bytes are copied into bits as they are, so
        // -0 and NaN values reach host.vars unchanged.
        if (!parse_bits(w[2], s.bits)) {
            double v;
            if (!parse_float(w[2], v))
                bad(s, "expected a value (a number such as 1.5, -0, 1e12, nan, inf, or bits:0x7FF0000000000001), got " +
                           quoted(w[2]));
            std::memcpy(&s.bits, &v, 8);
        }
    } else if (op == "poke") {
        args(3, 3, "poke MODULE EXPORT VALUE");
        // Here module and export names are only checked to be UTF-8; poke_target checks that they
        // exist when check_indices runs.
        s.op = step_op::poke, s.tokens = { name(w[1], "a module name"), name(w[2], "an export name") };
        s.a = integer(s, w[3], "a 32-bit value", I32, U32);
    } else if (op == "update")
        args(0, 1, "update [N]"), s.op = step_op::update,
                                  s.a = w.size() > 1 ? integer(s, w[1], "a count", 1, 1000000) : 1;
    else if (op == "click" || op == "press") {
        args(2, 2, op == "click" ? "click X Y" : "press X Y");
        s.op = op == "click" ? step_op::click : step_op::press;
        s.a = integer(s, w[1], "X", I32, ANY), s.b = integer(s, w[2], "Y", I32, ANY);
    } else if (op == "repeat")
        args(0, 1, "repeat [N]"), s.op = step_op::repeat,
                                  s.a = w.size() > 1 ? integer(s, w[1], "a count", 1, 1000000) : 1;
    else if (op == "release")
        args(0, 0, "release"), s.op = step_op::release;
    else if (op == "hold") {
        args(3, 3, "hold X Y N");
        s.op = step_op::hold;
        s.a = integer(s, w[1], "X", I32, ANY), s.b = integer(s, w[2], "Y", I32, ANY),
        s.c = integer(s, w[3], "a count", 1, 1000000);
    } else if (op == "generate")
        args(1, 1, "generate V"), s.op = step_op::generate, s.a = integer(s, w[1], "a 32-bit value", I32, U32);
    else if (op == "draw")
        args(0, 1, "draw [N]"), s.op = step_op::draw, s.a = w.size() > 1 ? integer(s, w[1], "a count", 1, 1000000) : 1;
    else if (op == "png") {
        args(1, 2, "png FILE [ZOOM]");
        s.op = step_op::png, s.tokens = { name(w[1], "a file name") },
        s.a = w.size() > 2 ? integer(s, w[2], "a zoom", 1, 16) : 1;
    } else if (op == "snap")
        args(0, 0, "snap"), s.op = step_op::snap;
    else if (op == "sheet") {
        args(1, 3, "sheet FILE [COLUMNS [ZOOM]]");
        s.op = step_op::sheet, s.tokens = { name(w[1], "a file name") };
        // Without COLUMNS a sheet has 64 columns, the most allowed, and without ZOOM it is drawn
        // at zoom 1.
        s.a = w.size() > 2 ? integer(s, w[2], "a number of columns", 1, 64) : 64;
        s.b = w.size() > 3 ? integer(s, w[3], "a zoom", 1, 16) : 1;
    } else if (op == "kill")
        args(0, 0, "kill"), s.op = step_op::kill;
    else if (op == "install")
        args(0, 0, "install"), s.op = step_op::install;
    else if (op == "init")
        args(0, 0, "init"), s.op = step_op::init;
    else if (op == "deinit")
        args(0, 0, "deinit"), s.op = step_op::deinit;
    else if (op == "pass") {
        args(2, 2, "pass E null|own|var:F");
        s.op = step_op::pass, s.a = element(w[1]);
        if (w[2] == "null")
            s.pass = pass_mode::null;
        else if (w[2] == "own")
            s.pass = pass_mode::own;
        else if (w[2].rfind("var:", 0) == 0)
            s.pass = pass_mode::var, s.b = element(w[2].substr(4));
        else
            bad(s, "expected null, own or var:F after the element, got " + quoted(w[2]));
    } else if (op == "expect") {
        // Every expect form is 'expect WHAT ...', so a bare 'expect' is refused before w[1] is
        // read.
        if (w.size() < 2)
            bad(s,
                "expected 'expect' followed by image, value, var, hidden, flags, return, events, calls, entered or "
                "pixel");
        const std::string &what = w[1];
        // The one-element forms take exactly two words after WHAT: the element and the value to
        // expect.
        auto two = [&](const char *form) {
            if (w.size() != 4) bad(s, std::string("expected '") + form + "'");
        };
        if (what == "image")
            two("expect image E K"), s.op = step_op::image, s.a = element(w[2]),
                                     s.b = integer(s, w[3], "an image index", -1, ANY);
        else if (what == "value")
            two("expect value E X"), s.op = step_op::value, s.a = element(w[2]), s.d = real(s, w[3], "a value");
        else if (what == "var")
            two("expect var E X"), s.op = step_op::var, s.a = element(w[2]), s.d = real(s, w[3], "a value");
        else if (what == "hidden")
            two("expect hidden E 0|1"), s.op = step_op::hidden, s.a = element(w[2]),
                                        s.b = integer(s, w[3], "0 or 1", 0, 1);
        else if (what == "flags")
            two("expect flags E X"), s.op = step_op::flags, s.a = element(w[2]),
                                     s.b = integer(s, w[3], "flags", I32, U32);
        else if (what == "return") {
            if (w.size() != 3) bad(s, "expected 'expect return R'");
            s.op = step_op::expect_return, s.a = integer(s, w[2], "a 32-bit result", I32, U32);
        } else if (what == "events") {
            // With no words after it, 'expect events' expects none. Running it still takes and
            // clears what was recorded, and the same holds for calls and entered.
            s.op = step_op::events;
            for (size_t i = 2; i < w.size(); ++i) expected_events(s, w[i], s.events);
        } else if (what == "calls") {
            s.op = step_op::calls;
            for (size_t i = 2; i < w.size(); ++i) s.tokens.push_back(expected_call(s, w[i])), s.written.push_back(w[i]);
        } else if (what == "entered") {
            s.op = step_op::entered;
            for (size_t i = 2; i < w.size(); ++i) s.tokens.push_back(expected_entry(s, w[i]));
        } else if (what == "pixel") {
            if (w.size() != 5) bad(s, "expected 'expect pixel X Y RRGGBB'");
            s.op = step_op::pixel, s.a = integer(s, w[2], "X", 0, ANY), s.b = integer(s, w[3], "Y", 0, ANY);
            // The 0x prefix is optional. The six digits are then parsed as hex through integer, so
            // 'ff8000' and '0xFF8000' both give 0xFF8000.
            std::string c = w[4].rfind("0x", 0) == 0 ? w[4].substr(2) : w[4];
            if (c.size() != 6 || c.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                bad(s, "expected a colour of six hex digits RRGGBB, got " + quoted(w[4]));
            s.c = integer(s, "0x" + c, "a colour", 0, 0xFFFFFF);
        } else
            bad(s,
                "expected image, value, var, hidden, flags, return, events, calls, entered or pixel after 'expect', "
                "got " +
                    quoted(what));
    } else if (op == "print") {
        // What the expect steps would test, printed as expect steps, without testing anything.
        const std::string what = w.size() > 1 ? w[1] : "";
        // print alone prints everything; a known kind selects one list; an integer selects one
        // element; any other word is refused.
        if (w.size() == 1)
            s.op = step_op::print_all;
        else if (what == "events" || what == "calls" || what == "entered" || what == "return") {
            args(1, 1, "print events|calls|entered|return");
            s.op = what == "events"    ? step_op::print_events
                   : what == "calls"   ? step_op::print_calls
                   : what == "entered" ? step_op::print_entered
                                       : step_op::print_return;
        } else if (what == "pixel") {
            args(3, 3, "print pixel X Y");
            s.op = step_op::print_pixel, s.a = integer(s, w[2], "X", 0, ANY), s.b = integer(s, w[3], "Y", 0, ANY);
        } else {
            // The word is tried as an integer first, so that a word that is neither a kind nor a
            // number gets a message listing the choices.
            int64_t e;
            if (!parse_int(what, e))
                bad(s, "expected an element index, events, calls, entered, return or pixel after 'print', got " +
                           quoted(what));
            args(1, 1, "print E");
            s.op = step_op::print_element, s.a = element(what);
        }
    } else {
        bad(s, "unknown step " + quoted(op) +
                   "; steps are set, poke, update, click, press, repeat, release, hold, generate, "
                   "draw, kill, install, init, deinit, pass, png, snap, sheet, expect, print");
    }
    return s;
}

// The words of a line: separated by blanks, a word in double quotes may hold blanks and #
// ("my pictures/a b.png"), and # outside quotes starts a comment. Returns "" or what is wrong.
std::string split_words(const std::string &line, std::vector<std::string> &out) {
    // No newline is listed among the blanks, because read_scenario has already cut the text at
    // newlines; a \r before a newline counts as blank.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    out.clear();
    for (size_t i = 0; i < line.size();) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        size_t end = i;
        // A quoted word runs to the next quote, with no escapes, and may be empty (""), which
        // gives an empty word.
        if (line[i] == '"') {
            end = line.find('"', i + 1);
            if (end == std::string::npos) return format("the quote at column %u is not closed", unsigned(i + 1));
            out.push_back(line.substr(i + 1, end - i - 1));
            // After the closing quote there must be a blank, a # or the end of the line; end then
            // points past the quote, and scanning resumes there. For '"a b"c' the message names
            // the column of the closing quote.
            if (++end < line.size() && !blank(line[end]) && line[end] != '#')
                return format("a blank must follow the quoted word that ends at column %u", unsigned(end));
        } else {
            // An unquoted word stops at a blank or at #, so 'draw#x' gives the word 'draw' and a
            // comment.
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
    // Joins the words with single blanks and quotes any word that is empty or holds a blank or #,
    // so the text stored in the step splits back into the same words.
    std::string out;
    for (const std::string &t : w) {
        bool quote = t.empty() || t.find_first_of(" \t\r\v\f#") != std::string::npos;
        out += (out.empty() ? "" : " ") + (quote ? "\"" + t + "\"" : t);
    }
    return out;
}

// The order in which the real panel host calls a module: init once it is loaded, the gauge
// installed (startup does both), kill and install in turns, deinit last, and after deinit no
// code of the module until init. A scenario that steps out of it is refused before it runs.
struct lifecycle {
    // killed and deinitialised are 0 while no kill or deinit is in force; a nonzero value is the
    // line that set it, and messages quote that line.
    int killed = 0, deinitialised = 0;   // the line of the kill or deinit in force, or 0
    int installed = 0, initialised = 0;  // the line of the install or init in force, 0: startup

    // 0 means the state dates from startup, where the host both inits the module and installs the
    // gauge.
    static std::string since(int line) { return line ? format("since line %d", line) : "since startup"; }
    // A trace from startup: 'kill' sets killed, and 'install' clears it. 'deinit' sets
    // deinitialised, after which update, draw, generate, the mouse steps, kill, install and the
    // drawing steps are refused until 'init' clears it. set, poke, pass, the other expect steps
    // and the other print steps pass unchecked.
    void check(const scenario_step &s) {
        const std::string step = quoted(s.text);
        switch (s.op) {
            case step_op::init:
                if (!deinitialised)
                    bad(s, "'init' while the module is initialised (" + since(initialised) +
                               "); the host calls init again "
                               "only after 'deinit'");
                deinitialised = 0, initialised = s.line;
                return;
            case step_op::deinit:
                if (deinitialised)
                    bad(s, format("'deinit' twice: the module was deinitialised on line %d", deinitialised));
                deinitialised = s.line;
                return;
            case step_op::update:
            case step_op::draw:
            case step_op::generate:
            case step_op::click:
            case step_op::press:
            case step_op::repeat:
            case step_op::hold:
            case step_op::kill:
            case step_op::install:
                if (deinitialised)
                    bad(s, format("%s after 'deinit' on line %d: the host runs no code of a deinitialised module; "
                                  "'init' first",
                                  step.c_str(), deinitialised));
                break;
            case step_op::png:
            case step_op::snap:
            case step_op::sheet:
            case step_op::pixel:
            case step_op::print_pixel:
                // These draw the gauge first, with its draw routine, when module code has run since.
                if (deinitialised)
                    bad(s,
                        format("%s draws the gauge, which the host does not do after 'deinit' on line %d; 'init' first",
                               step.c_str(), deinitialised));
                break;
            default: break;
        }
        // Reached only by steps not refused above, so a kill or install after deinit never changes
        // these fields.
        if (s.op == step_op::kill) {
            if (killed) bad(s, format("'kill' twice: the gauge was killed on line %d and not installed since", killed));
            killed = s.line;
        } else if (s.op == step_op::install) {
            if (!killed)
                bad(s, "'install' while the gauge is installed (" + since(installed) +
                           "); the host installs it again only "
                           "after 'kill'");
            killed = 0, installed = s.line;
        }
    }
};

// One line: its words parsed into a step, or the line refused.
bool parse_line(int line, const std::string &text, scenario_step &s) {
    // s.line is set first so that bad can name the line even when split_words fails before parse
    // has filled the step.
    std::vector<std::string> w;
    s.line = line;
    if (std::string why = split_words(text, w); !why.empty()) bad(s, why);
    if (w.empty()) return false;
    // parse receives the requoted words rather than the raw line, so the step's text has no
    // comment and no extra blanks.
    s = parse(line, shown_words(w), w);
    return true;
}

// Builds every step from the whole text before any runs, tracking whether the button is held and
// the lifecycle. The first fault stops everything, so a scenario is never half run because of a
// bad later line.
std::vector<scenario_step> read_scenario(const std::string &text) {
    std::vector<scenario_step> steps;
    bool held = false;
    int press_line = 0;
    lifecycle life;
    scenario_step at;
    // A UTF-16 byte-order mark in either byte order is refused outright; lines would otherwise
    // fail later with messages that make no sense.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0)
        at.line = 1, bad(at, "the file is UTF-16 text; a scenario is UTF-8 (or ASCII) text");
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        size_t begin = text.rfind('\n', nul);
        begin = begin == std::string::npos ? 0 : begin + 1;
        at.line = int(std::count(text.begin(), text.begin() + nul, '\n')) + 1;
        bad(at, format("a NUL byte at column %u: a scenario is text, which holds none", unsigned(nul - begin + 1)));
    }
    // A byte-order mark is how some editors begin UTF-8 text; it is no part of the first step.
    size_t from = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    // A last line without a newline is still read, because end becomes text.size(). A final
    // newline ends the loop without an extra empty line.
    for (int line = 1; from < text.size(); ++line) {
        size_t end = std::min(text.find('\n', from), text.size());
        scenario_step s;
        bool step = parse_line(line, text.substr(from, end - from), s);
        from = end + 1;
        if (!step) continue;
        // The button is either held (between press and release) or not; catch misuse before running.
        if (s.op == step_op::press || s.op == step_op::click || s.op == step_op::hold) {
            if (held)
                bad(s, format("the button is still held from the press on line %d; release it first", press_line));
            if (s.op == step_op::press) held = true, press_line = line;
        } else if ((s.op == step_op::repeat || s.op == step_op::release) && !held) {
            bad(s, "the button is not held: 'repeat' and 'release' follow a 'press'");
        }
        if (s.op == step_op::release) held = false;
        // The button rules are checked before the lifecycle, so a line that breaks both is
        // reported as a button fault.
        life.check(s);
        steps.push_back(std::move(s));
    }
    return steps;
}

// Element indices against the module's tree; checked before the first step and again when run.
uint32_t element_at(const scenario_step &s, int64_t index, const char *need = nullptr) {
    // tree() lists the elements in index order. The value returned is that element's entry, which
    // the callers use as the base for rec:: offsets into host.img.
    std::vector<uint32_t> t = tree();
    if (index >= int64_t(t.size()))
        bad(s, format("element %lld does not exist: the tree has elements 0 to %u", (long long)index,
                      unsigned(t.size() - 1)));
    uint32_t e = t[index];
    uint32_t kind = kind_of(e);
    // need narrows the kind: "icon" accepts only icons, and "var" accepts any kind except a static
    // image.
    if (need && std::string(need) == "icon" && kind != rec::icon)
        bad(s, format("element %lld is a %s, not an icon", (long long)index, kind_name(kind)));
    if (need && std::string(need) == "var" && kind == rec::static_image)
        bad(s, format("element %lld is a static image, which has no variable or callback", (long long)index));
    return e;
}

uint32_t poke_target(const scenario_step &s);

// Every case looks an index up and discards the result, so an element missing from the tree stops
// the run before the step acts. poke is checked the same way through poke_target.
void check_indices(const scenario_step &s) {
    switch (s.op) {
        case step_op::pass:
            element_at(s, s.a, "var");
            if (s.pass == pass_mode::var) element_at(s, s.b, "var");
            break;
        case step_op::image: element_at(s, s.a, "icon"); break;
        case step_op::value:
        case step_op::var: element_at(s, s.a, "var"); break;
        case step_op::hidden:
        case step_op::flags:
        case step_op::print_element: element_at(s, s.a); break;
        case step_op::poke: poke_target(s); break;
        case step_op::calls:
            // Tokens here are normalised, so each var: is followed by a decimal index; stoll reads
            // it and stops at the next comma or parenthesis.
            for (const std::string &t : s.tokens)
                for (size_t p = t.find("var:"); p != std::string::npos; p = t.find("var:", p + 1))
                    element_at(s, std::stoll(t.substr(p + 4)), "var");
            break;
        case step_op::entered:
            for (const std::string &t : s.tokens)
                if (t.rfind("callback:", 0) == 0) element_at(s, std::stoll(t.substr(9)), "var");
            break;
        default: break;
    }
}

// The addresses that expected calls name @NAME, each bound at its first match for the whole run.
std::map<std::string, uint32_t> named_addresses;

// want is a normalised argument; raw and text are what the host recorded for that argument. An @
// name binds to the first raw value it matches, and only a text starting with + (a module offset)
// may bind. Later uses must equal that value, and a value already held by another name is refused,
// so @a and @b never match the same address.
bool arg_matches(const std::string &want, uint32_t raw, const std::string &text) {
    if (want[0] == '@') {
        // A module address with no other symbol (not root, header, mouse, size or var:E): the same
        // at every use of the name, and not an address that another name holds.
        if (text[0] != '+') return false;
        if (auto it = named_addresses.find(want); it != named_addresses.end()) return it->second == raw;
        for (const auto &[name, at] : named_addresses)
            if (at == raw) return false;
        named_addresses[want] = raw;
        return true;
    }
    // = compares the unsigned decimal stored by call_arg. + adds the hex offset to host.img.base,
    // so +0x10 matches a raw pointer 16 bytes past the image base.
    if (want[0] == '=') return raw == uint32_t(std::stoul(want.substr(1)));
    if (want[0] == '+') return raw == host.img.base + uint32_t(std::stoul(want.substr(1), nullptr, 16));
    // Symbolic names such as root or var:3 compare as text with the host's rendering of the
    // argument.
    return text == want;
}

// Matches the name first, then each normalised argument in turn against got.raw and got.text.
bool call_matches(const std::string &want, const host_call &got) {
    size_t open = want.find('(');
    if (want.substr(0, open) != got.name) return false;
    std::stringstream in(want.substr(open + 1, want.size() - open - 2));
    size_t i = 0;
    for (std::string a; std::getline(in, a, ','); ++i)
        if (i >= got.raw.size() || !arg_matches(a, got.raw[i], got.text[i])) return false;
    // The final count check also refuses a recorded call that has more arguments than the
    // expectation lists.
    return i == got.raw.size();
}

template <class T, class F>
std::string list_text(const std::vector<T> &v, F &&text) {
    if (v.empty()) return "none";
    std::string out;
    for (const T &x : v) out += (out.empty() ? "" : " ") + text(x);
    return out;
}

// "expected A B C, got A B D (they differ from the 3rd on)"
template <class T, class U, class same_fn, class text_t, class text_u>
void compare_lists(const scenario_step &s, const char *what, const std::vector<T> &want, const std::vector<U> &got,
                   same_fn &&same, text_t &&want_text, text_u &&got_text) {
    // i ends at the first position where the lists differ or one runs out. For want A B C and got
    // A B D, i is 2 and the message says they differ from number 3 on.
    size_t i = 0;
    while (i < want.size() && i < got.size() && same(want[i], got[i])) ++i;
    if (i == want.size() && i == got.size()) return;
    failed(s, format("expected %s %s, got %s (they differ from number %u on)", what, list_text(want, want_text).c_str(),
                     list_text(got, got_text).c_str(), unsigned(i + 1)));
}

// A picture path of a step: absolute, or relative to the scenario's folder (or --out).
std::string picture_path(const std::string &name) {
    bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
    return absolute || out_dir.empty() ? name : out_dir + "/" + name;
}

// A failed write is reported as a scenario fault (exit_error), not as a failed expectation; the
// reported size includes the zoom.
void write_picture(const scenario_step &s, const picture &f, int zoom) {
    std::string path = picture_path(s.tokens[0]);
    std::string why = write_png(path, f, zoom);
    if (!why.empty()) bad(s, "cannot write the picture " + printable(path, 200) + ": " + why);
    say(format("picture %s: %dx%d", path.c_str(), f.width * zoom, f.height * zoom));
}

// The address `poke` writes: a 32-bit data export of a companion module loaded in this process,
// or the step refused. Poke stands for a companion module setting its own variable, so the gauge
// module itself is refused, and so is an export in code or in read-only data, which no module
// sets at run time either.
uint32_t poke_target(const scenario_step &s) {
    // GetModuleHandleW only finds a module already loaded in this process; it loads nothing.
    const std::string &module = s.tokens[0], &name = s.tokens[1];
    HMODULE m = GetModuleHandleW(wide(module).c_str());
    if (!m) bad(s, "poke: no module " + printable(module) + " is loaded in this process");
    if (uint32_t(uintptr_t(m)) == host.handle)
        bad(s, "poke: " + printable(module) +
                   " is the gauge module itself; poke sets a variable of a companion module "
                   "(such as decelunit.GAU)");
    // The export's address, kept as 32 bits, is what poke writes through; 0 means the module has
    // no such export.
    uint32_t at = uint32_t(uintptr_t(GetProcAddress(m, name.c_str())));
    if (!at) bad(s, "poke: module " + printable(module) + " has no export named " + printable(name));
    const std::string what =
        format("poke: export %s of module %s (at 0x%08X)", printable(name).c_str(), printable(module).c_str(), at);
    // The module's own section table, as the loader mapped it (the loader has checked it).
    const uint8_t *base = reinterpret_cast<const uint8_t *>(m);
    auto u32 = [&](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, base + off, 4);
        return v;
    };
    auto u16 = [&](uint32_t off) {
        uint16_t v;
        std::memcpy(&v, base + off, 2);
        return v;
    };
    // Standard PE layout: the DWORD at 0x3C gives the offset of the PE signature, and the section
    // count is the WORD 6 bytes past it. The section table follows the 4-byte signature, the
    // 20-byte file header and the optional header, whose size is the WORD at +20.
    const uint32_t pe = u32(0x3C), count = u16(pe + 6), table = pe + 24 + u16(pe + 20);
    // The export as an offset from the module base, comparable to each section's start.
    const uint32_t rva = at - uint32_t(uintptr_t(m));
    for (uint32_t i = 0; i < count; ++i) {
        // Each section header is 40 bytes, with its start (VirtualAddress) at +12 and its
        // characteristics at +36.
        const uint32_t sec = table + 40 * i, start = u32(sec + 12), flags = u32(sec + 36);
        // The size is VirtualSize at +8, or SizeOfRawData at +16 when VirtualSize is 0.
        const uint32_t size = u32(sec + 8) ? u32(sec + 8) : u32(sec + 16);
        // rva < start is tested first, so the unsigned rva - start never wraps when the export
        // lies below this section.
        if (rva < start || rva - start >= size) continue;
        char raw[9] = {};
        std::memcpy(raw, base + sec, 8);
        const std::string section = printable(raw);
        if (flags & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE))
            bad(s, what + " lies in section " + section + ", which is executable; poke writes data, never code");
        if (!(flags & IMAGE_SCN_MEM_WRITE)) bad(s, what + " lies in section " + section + ", which is read-only");
        MEMORY_BASIC_INFORMATION mbi{};
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY;
        // All 4 bytes must lie inside the section and inside the memory region VirtualQuery
        // reports, and the region's current protection must allow writing, so the write in poke
        // stays in writable memory.
        if (rva - start > size - 4 || !VirtualQuery(reinterpret_cast<void *>(uintptr_t(at)), &mbi, sizeof mbi) ||
            !(mbi.Protect & writable) || at + 4 > uint32_t(uintptr_t(mbi.BaseAddress)) + mbi.RegionSize)
            bad(s, what + " is not 4 bytes of writable data");
        return at;
    }
    bad(s, what + " lies in none of the module's sections");
}

// Writes a 32-bit value into a data export of a companion module, as that module would set it.
void poke(const scenario_step &s) {
    // poke_target runs again here even though check_indices has just called it, so the address is
    // always taken as the step runs.
    const uint32_t at = poke_target(s);
    uint32_t old, v = uint32_t(s.a);
    // memcpy reads and writes through the address with no alignment assumed; the old value is read
    // only for the transcript.
    std::memcpy(&old, reinterpret_cast<const void *>(uintptr_t(at)), 4);
    std::memcpy(reinterpret_cast<void *>(uintptr_t(at)), &v, 4);
    say(format("%s!%s at 0x%08X: %d, was %d", s.tokens[0].c_str(), s.tokens[1].c_str(), at, int32_t(v), int32_t(old)));
}

// `print`: what the expect steps would test now, written as those steps, so that a designer can
// learn a value without a failing expectation. It tests and consumes nothing: the events, calls
// and entries since the last check are still there for the next expect.
void print_line(const std::string &line) { std::printf("  %s\n", line.c_str()); }

// Prints the expect lines that would hold now: the image for an icon, and the value and variable
// for any element except a static image. hidden and flags are printed for every element. A reason
// from shown_image or shown_value is printed as a # line in place of its expect.
void print_element(const scenario_step &s, int64_t index) {
    const uint32_t e = element_at(s, index), kind = kind_of(e);
    const std::string i = std::to_string(index);
    std::string why;
    if (kind == rec::icon) {
        int32_t k = shown_image(e, why);
        print_line(why.empty() ? format("expect image %s %d", i.c_str(), k) : "# image of element " + i + ": " + why);
    }
    if (kind != rec::static_image) {
        why.clear();
        double v = shown_value(e, why);
        print_line(why.empty() ? "expect value " + i + " " + show(v) : "# value of element " + i + ": " + why);
        print_line("expect var " + i + " " + show(host.img.f64(e + rec::var + rec::var_value)));
    }
    const uint32_t flags = host.img.u32(e + rec::flags);
    print_line(format("expect hidden %s %d", i.c_str(), flags & rec::hidden ? 1 : 0));
    print_line("expect flags " + i + " " + hex(flags));
}

// Gauge events are written without =0 here, the short form that expected_events reads as value 0.
// Nothing is taken from host, so a later expect still sees the same records.
void print_pending(step_op op) {
    std::string line;
    if (op == step_op::print_events) {
        line = "expect events";
        if (!host.events.empty()) line += " " + events_text(host.events, false);
    } else if (op == step_op::print_calls) {
        line = "expect calls";
        for (const host_call &c : host.calls) line += " " + c.str();
    } else if (op == step_op::print_entered) {
        line = "expect entered";
        for (const std::string &e : host.entered) line += " " + e;
    } else {
        // A missing mouse result is printed as a comment, since no 'expect return' would hold.
        line = host.mouse_return ? format("expect return %d", int32_t(*host.mouse_return))
                                 : "# return: no mouse function has been called";
    }
    print_line(line);
}

// The records of calls, entries and events that a later step examines; the others are dropped
// as the run goes, so that a long run does not hold every call it made.
struct examined_kinds {
    // Each flag is true while some later step reads that kind of record; run_scenario sets
    // examined from its precomputed list before each step.
    bool calls = true, entered = true, events = true;
};
examined_kinds examined;

// Clearing here is what keeps a long run from holding every record, once no later step will read
// them.
void drop_unexamined() {
    if (!examined.calls) host.calls.clear();
    if (!examined.entered) host.entered.clear();
    if (!examined.events) host.events.clear();
}

// A step's N calls, dropping what no later step examines as they go.
template <class F>
void repeated(int64_t n, F &&call) {
    // On every 1024th call (i = 1023, 2047, ...) unexamined records are dropped mid-step, so
    // 'update 1000000' never keeps more than about 1024 calls' worth of records that no later step
    // reads.
    for (int64_t i = 0; i < n; ++i) {
        call();
        if (i % 1024 == 1023) drop_unexamined();
    }
}

// Indices are checked again as each step runs, because an earlier step can change the tree that
// the check before the run saw.
void run(const scenario_step &s) {
    check_indices(s);
    switch (s.op) {
        // The variable's id is the 32-bit key; its value is stored as the raw bits of the double.
        case step_op::set: host.vars[uint32_t(s.a)] = s.bits; break;
        case step_op::poke: poke(s); break;
        case step_op::update: repeated(s.a, [] { run_routine(update); }); break;
        case step_op::click: click(int32_t(s.a), int32_t(s.b)); break;
        case step_op::press: press_at(int32_t(s.a), int32_t(s.b)); break;
        case step_op::repeat: repeated(s.a, repeat_press); break;
        case step_op::release: release_press(); break;
        // c counts the press as the first of N, so 'hold X Y 5' is a press, 4 repeats and a
        // release, and 'hold X Y 1' is a press and a release.
        case step_op::hold:
            press_at(int32_t(s.a), int32_t(s.b));
            repeated(s.c - 1, repeat_press);
            release_press();
            break;
        case step_op::generate: run_routine(generate, uint32_t(s.a)); break;
        case step_op::draw: repeated(s.a, [] { run_routine(draw); }); break;
        case step_op::kill: run_routine(kill); break;
        // Installing runs query, then install with the host's handle, then initialize, in that
        // order.
        case step_op::install: run_routine(query), run_routine(install, host.handle), run_routine(initialize); break;
        case step_op::init: run_module_init(); break;
        case step_op::deinit: run_module_deinit(); break;
        case step_op::pass: {
            // The pass mode is kept per element; pass_other holds the other element only for
            // var:F, and 0 otherwise.
            element_state &st = host.elements[element_at(s, s.a)];
            st.pass = s.pass;
            st.pass_other = s.pass == pass_mode::var ? element_at(s, s.b) : 0;
            break;
        }
        case step_op::image: {
            std::string why;
            int32_t got = shown_image(element_at(s, s.a), why);
            if (!why.empty())
                failed(s, format("expected image %lld of element %lld, but its %s", (long long)s.b, (long long)s.a,
                                 why.c_str()));
            if (got != s.b)
                failed(s, format("expected element %lld to show image %lld, got image %d", (long long)s.a,
                                 (long long)s.b, got));
            break;
        }
        case step_op::value: {
            std::string why;
            double got = shown_value(element_at(s, s.a), why);
            if (!why.empty())
                failed(s, format("expected value %s of element %lld, but %s", show(s.d).c_str(), (long long)s.a,
                                 why.c_str()));
            if (!same_double(got, s.d))
                failed(s, format("expected value %s of element %lld, got %s", show(s.d).c_str(), (long long)s.a,
                                 show(got).c_str()));
            break;
        }
        case step_op::var: {
            double got = host.img.f64(element_at(s, s.a) + rec::var + rec::var_value);
            if (!same_double(got, s.d))
                failed(s, format("expected variable value %s in element %lld, got %s", show(s.d).c_str(),
                                 (long long)s.a, show(got).c_str()));
            break;
        }
        case step_op::hidden: {
            int got = (host.img.u32(element_at(s, s.a) + rec::flags) & rec::hidden) ? 1 : 0;
            if (got != s.b)
                failed(s, format("expected element %lld %s, got %s", (long long)s.a, s.b ? "hidden" : "shown",
                                 got ? "hidden" : "shown"));
            break;
        }
        case step_op::flags: {
            uint32_t got = host.img.u32(element_at(s, s.a) + rec::flags);
            if (got != uint32_t(s.b))
                failed(s, format("expected image flags %s of element %lld, got %s", hex(uint32_t(s.b)).c_str(),
                                 (long long)s.a, hex(got).c_str()));
            break;
        }
        // Compares the low 32 bits, so 'expect return -1' and 'expect return 0xFFFFFFFF' both
        // match a result of all ones.
        case step_op::expect_return:
            if (!host.mouse_return)
                failed(s, format("expected mouse function result %lld, but no mouse function has been called",
                                 (long long)s.a));
            if (*host.mouse_return != uint32_t(s.a))
                failed(s,
                       format("expected mouse function result %d, got %d", int32_t(s.a), int32_t(*host.mouse_return)));
            break;
        case step_op::events: {
            // The events are moved out and the vector cleared, so each expect events sees only
            // what came after the previous check. clear() makes the moved-from vector empty for
            // certain.
            std::vector<key_event> got = std::move(host.events);
            host.events.clear();
            size_t i = 0;
            while (i < s.events.size() && i < got.size() && same_event(s.events[i], got[i])) ++i;
            if (i < s.events.size() || i < got.size())
                failed(s, format("expected events %s, got %s (they differ from number %u on)",
                                 events_text(s.events, true).c_str(), events_text(got, true).c_str(), unsigned(i + 1)));
            break;
        }
        case step_op::calls: {
            std::vector<host_call> got = std::move(host.calls);
            host.calls.clear();
            // Comparing indices instead of tokens lets compare_lists print each expectation as
            // written, through s.written, while call_matches works on the normalised token.
            std::vector<size_t> order(s.tokens.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            compare_lists(
                s, "calls", order, got, [&](size_t i, const host_call &c) { return call_matches(s.tokens[i], c); },
                [&](size_t i) { return s.written[i]; }, [](const host_call &c) { return c.str(); });
            break;
        }
        case step_op::entered: {
            std::vector<std::string> got = std::move(host.entered);
            host.entered.clear();
            auto text = [](const std::string &t) { return t; };
            compare_lists(s, "entered", s.tokens, got, std::equal_to<std::string>(), text, text);
            break;
        }
        // The frame is drawn first when module code has run since the last plot, so the picture
        // shows the current state.
        case step_op::png: write_picture(s, current_frame(), int(s.a)); break;
        case step_op::snap: snaps.push_back(current_frame()); break;
        case step_op::sheet:
            // An empty sheet is refused as a scenario fault, not a failed expectation.
            if (snaps.empty()) bad(s, "sheet: no frame was captured with 'snap' since the last sheet");
            write_picture(s, contact_sheet(snaps, int(s.a)), int(s.b));
            snaps.clear();
            break;
        case step_op::pixel:
        case step_op::print_pixel: {
            const picture &f = current_frame();
            // a and b were parsed as nonnegative, so only the upper bounds need checking.
            if (s.a >= f.width || s.b >= f.height)
                bad(s, format("pixel (%lld, %lld) is outside the %dx%d picture", (long long)s.a, (long long)s.b,
                              f.width, f.height));
            const uint8_t *p = f.at(int32_t(s.a), int32_t(s.b));
            // Packs the first three bytes of the pixel as RRGGBB; bytes FF 80 00 give 0xFF8000,
            // which is compared with s.c or printed as six hex digits.
            uint32_t got = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
            if (s.op == step_op::print_pixel)
                print_line(format("expect pixel %lld %lld %06X", (long long)s.a, (long long)s.b, got));
            else if (got != uint32_t(s.c))
                failed(s, format("expected pixel (%lld, %lld) to be %06X, got %06X", (long long)s.a, (long long)s.b,
                                 unsigned(s.c), got));
            break;
        }
        case step_op::print_element: print_element(s, s.a); break;
        case step_op::print_events:
        case step_op::print_calls:
        case step_op::print_entered:
        case step_op::print_return: print_pending(s.op); break;
        case step_op::print_all:
            // Covers elements 0 to n-1, then the four pending kinds, and tests and consumes
            // nothing.
            for (size_t i = 0, n = tree().size(); i < n; ++i) print_element(s, int64_t(i));
            for (step_op op :
                 { step_op::print_events, step_op::print_calls, step_op::print_entered, step_op::print_return })
                print_pending(op);
            break;
    }
}

}  // namespace

namespace {
// Filled by read_scenario_file and run by run_scenario; it stays empty if the file has no steps.
std::vector<scenario_step> scenario;  // read whole before anything is loaded
}  // namespace

// The --out folder must already exist as a folder; a missing path and a file are reported
// differently.
void read_scenario_file(const std::string &path, const std::string &pictures) {
    // --out is where every picture goes: checked before the module is loaded or a step runs.
    if (!pictures.empty()) {
        if (path_type k = path_kind(pictures); k != path_type::folder)
            fail(exit_error, "--out " + printable(pictures, 200) + ": " +
                                 (k == path_type::none ? "there is no such folder" : "it is a file, not a folder"));
    }
    file = path;
    size_t slash = path.find_last_of("/\\");
    // Pictures go to --out if given, or else to the scenario's folder: 'tests/a.txt' gives
    // 'tests', and a bare 'a.txt' gives "", which leaves picture names as they are.
    out_dir = !pictures.empty() ? pictures : slash == std::string::npos ? "" : path.substr(0, slash);
    std::string text;
    // Reads at most 64 << 20 bytes (64 MiB); a longer or unreadable file stops with the reason
    // from read_whole_file.
    if (std::string why = read_whole_file(path, 64u << 20, text); !why.empty())
        fail(exit_error, "cannot read the scenario file " + printable(path, 200) + ": " + why);
    scenario = read_scenario(text);
}

// Reaching the end means every step ran without a fault or failed expectation, since bad and
// failed never return; so the result is always 0.
int run_scenario(const std::string &module, bool quiet) {
    host.quiet = quiet;
    start_module(module);
    // Every index is checked against the tree of the freshly started module before the first step
    // runs, so a wrong index stops the run before anything happens.
    for (const scenario_step &s : scenario) check_indices(s);
    // Which records each step leaves for a later one to examine.
    std::vector<examined_kinds> later(scenario.size());
    for (size_t i = scenario.size(); i-- > 0;) {
        examined_kinds e = i + 1 < scenario.size() ? later[i + 1] : examined_kinds{ false, false, false };
        const step_op op = i + 1 < scenario.size() ? scenario[i + 1].op : step_op::set;
        e.calls |= op == step_op::calls || op == step_op::print_calls || op == step_op::print_all;
        e.entered |= op == step_op::entered || op == step_op::print_entered || op == step_op::print_all;
        e.events |= op == step_op::events || op == step_op::print_events || op == step_op::print_all;
        later[i] = e;
    }
    for (size_t i = 0; i < scenario.size(); ++i) {
        const scenario_step &s = scenario[i];
        // Relies on the print ops being last in step_op, so print steps are echoed even when
        // quiet.
        bool print = s.op >= step_op::print_all;
        if (!quiet || print) std::printf("> %s\n", s.text.c_str());
        fail_context.step = format("%s:%d", file.c_str(), s.line);
        // Set before run, because repeated() inside the step consults it while the step goes on.
        examined = later[i];
        run(s);
        // After each step, records that no later step reads are dropped.
        drop_unexamined();
    }
    fail_context.step.clear();
    std::printf("scenario %s: %u steps, every expectation held\n", file.c_str(), unsigned(scenario.size()));
    std::fflush(stdout);
    return 0;
}

// Unlike read_scenario, this does not check press and release pairing; the lifecycle is checked
// against every line passed in since the first call.
void run_step_line(const std::string &name, int line, const std::string &text) {
    // Starts from startup state, as if the module had just been inited and the gauge installed.
    static lifecycle life;  // over every line of the run
    file = name;
    scenario_step s;
    // A line with no words, or only a comment, does nothing and leaves the lifecycle unchanged.
    if (!parse_line(line, text, s)) return;
    life.check(s);
    check_indices(s);
    fail_context.step = format("%s:%d", name.c_str(), line);
    run(s);
    fail_context.step.clear();
}
