// panelhost: a stand-in panel host that loads a gauge module, or every gauge of a panel.cfg, and
// drives it through a scenario; and the commands around it (describe, fuzz, bench, lint, steps, variables).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/outcome.h"
#include "base/text.h"
#include "module/companions.h"
#include "module/faults.h"
#include "module/loader.h"
#include "run/scenario.h"
#include "lang/scenario_steps.h"
#include "module/host.h"
#include "run/panel.h"
#include "show/show.h"

int selftest();
int describe_module(const std::string &module);
int fuzz_module(const std::string &module, uint32_t seed, int steps);
int bench(const std::string &module, uint32_t calls);            // calls: 0 for the default
int bench_panel(const panel_options &options, uint32_t frames);  // frames: 0 for the default

namespace {
// What each option takes and does. An option with a value takes the next word, whatever it is.
struct option_form {
    // value is the placeholder shown after the name (null for a flag), wants is the phrase used
    // when the value is missing, does is the help text, and repeats lets the option be given more
    // than once.
    const char *name, *value, *wants, *does;
    bool repeats;
};
// The order here is the order in which options appear in every usage line and help list.
constexpr option_form option_forms[] = {
    { "--quiet", nullptr, nullptr, "no transcript: only print steps, a failure and the summary line", false },
    { "--force", nullptr, nullptr, "a picture may replace any file, not only a picture (a PNG)", false },
    { "--out", "DIR", "a folder", "pictures go to DIR (default: the scenario's folder) or a folder below it", false },
    { "--with", "FILE", "a file",
      "load the companion module FILE first, so that a module importing from one of its name binds to it", true },
    { "--gauges", "DIR", "a folder", "look for modules in DIR too, after the panel.cfg's own folder", true },
    { "--scale", "N", "a number", "draw each pixel N x N (1 to 16, default 1)", false },
    { "--rate", "R", "a number", "update R times a second (1 to 1000, default 18)", false },
    { "--seconds", "S", "a number", "close the window after S seconds (1 to 86400)", false },
    { "--design", nullptr, nullptr, "open a panel's window in design mode, to place its gauges with the mouse", false },
    { "--no-sandbox", nullptr, nullptr,
      "run the modules' code outside the sandbox that bin/panelhost makes, with every right you have: only "
      "for modules you trust",
      false },
};

// Each command: its arguments (the form, and how many), the options it takes and what it does. The
// help, each command's help and the checks of a command line all read this table.
struct command_form {
    // least and most bound the count of positional arguments; options is a space-separated list of
    // option names, looked up by takes.
    const char *name, *arguments;
    size_t least, most;
    const char *options, *does;
};
// main finds the command by name here, and usage lists the commands in this order.
constexpr command_form commands[] = {
    { "run", "MODULE.gau SCENARIO.scn", 2, 2, "--quiet --force --out --with --no-sandbox",
      "drive a gauge module through a scenario: exit 0 all held, 1 an expectation failed, 2 error" },
    { "describe", "MODULE.gau", 1, 1, "--with --no-sandbox", "print the module's records by name" },
    { "fuzz", "MODULE.gau SEED STEPS", 3, 3, "--with --no-sandbox", "drive the module with seeded random steps" },
    { "bench", "MODULE.gau|PANEL.CFG [CALLS|FRAMES]", 1, 2, "--with --gauges --no-sandbox",
      "time each routine, callback and mouse function CALLS times, against an empty one; or FRAMES frames of "
      "a panel "
      "(every gauge updated, its window drawn), against a copy of its pixels, and a PNG of it" },
    { "panel", "PANEL.CFG [SCENARIO.scn]", 1, 2, "--quiet --force --out --gauges --no-sandbox",
      "load the gauges a panel.cfg places, on their windows, and run the scenario on them, or write each "
      "window as windowNN.png into --out (default: beside PANEL.CFG)" },
    { "lint", "PANEL.CFG", 1, 1, "--gauges --no-sandbox",
      "check a panel.cfg: exit 0 clean, 1 warnings only, 2 errors" },
    { "show", "MODULE.gau|PANEL.CFG [SCENARIO.scn]", 1, 2,
      "--with --gauges --out --force --scale --rate --seconds --design --no-sandbox",
      "a window that runs the gauge, or the panel's window, live after the scenario's steps, and reloads "
      "a module, panel.cfg or background rebuilt on disk" },
    { "selftest", "", 0, 0, "", "check the host's own checks" },
    { "steps", "", 0, 0, "", "the steps a scenario is written in, as a Markdown table" },
    { "variables", "", 0, 0, "", "the variable names a timeline may use, as a Markdown table" },
};

// Both sides are padded with spaces so only whole names match: " --with " is found in " --with
// --gauges ", but "--w" would not be.
bool takes(const command_form &command, const std::string &option) {
    return (" " + std::string(command.options) + " ").find(" " + option + " ") != std::string::npos;
}

const option_form *find_option(const std::string &name) {
    for (const option_form &o : option_forms)
        if (name == o.name) return &o;
    return nullptr;
}

// "--out DIR", "--quiet"
std::string option_text(const option_form &option) {
    // A flag has no value placeholder, so only its name is shown.
    return option.value ? std::string(option.name) + " " + option.value : option.name;
}

// "panelhost run [--quiet] [--with FILE]... MODULE.gau SCENARIO.scn"
std::string command_line_form(const command_form &command) {
    // Options are listed in option_forms order; those that repeat get "..." after the bracket.
    std::string form = std::string("panelhost ") + command.name;
    for (const option_form &o : option_forms)
        if (takes(command, o.name)) form += " [" + option_text(o) + (o.repeats ? "]..." : "]");
    // Commands with no arguments (selftest, steps, variables) get no trailing space.
    return *command.arguments ? form + " " + command.arguments : form;
}

constexpr const char *options_anywhere =
    "Options stand anywhere after the command, before, between or after its arguments; -- ends them.\n";

// Only the first command line starts with "usage: "; the rest are indented by the same seven
// columns, so the forms align.
void usage() {
    const char *lead = "usage: ";
    for (const command_form &c : commands) {
        std::printf("%s%s\n           %s\n", lead, command_line_form(c).c_str(), c.does);
        lead = "       ";
    }
    std::printf("       panelhost --help, panelhost COMMAND --help\n           this text, or one command's\n%s",
                options_anywhere);
    for (const option_form &o : option_forms) std::printf("  %-14s %s\n", option_text(o).c_str(), o.does);
    std::fflush(stdout);
}

void command_usage(const command_form &command) {
    std::printf("usage: %s\n%s\n", command_line_form(command).c_str(), command.does);
    for (const option_form &o : option_forms)
        if (takes(command, o.name))
            std::printf("  %-14s %s%s\n", option_text(o).c_str(), o.does, o.repeats ? " (as often as needed)" : "");
    // The note on where options may stand is printed only for commands that take any.
    if (*command.options) std::printf("%s", options_anywhere);
    std::fflush(stdout);
}

// A command line panelhost cannot take: one line that says what is wrong, exit code 2.
[[noreturn]] void refuse(const std::string &why) {
    // Both forms end the process through fail_at with exit_error, so callers never continue past
    // them.
    fail_at(exit_error, "panelhost: " + why + "; panelhost --help lists the commands");
}
[[noreturn]] void refuse(const command_form &command, const std::string &why) {
    fail_at(exit_error, format("panelhost: %s; panelhost %s --help says what it takes", why.c_str(), command.name));
}

// The options of a command line, by name (a flag holds one empty value), and its other words.
struct options {
    // Maps an option's name to its values, with one empty string for each time a flag is given; a
    // name that is absent was not given.
    std::map<std::string, std::vector<std::string>> given;
    std::vector<std::string> args;

    bool has(const std::string &name) const { return given.count(name) != 0; }
    // A missing option yields a static empty vector, so callers can loop over it without checking;
    // value() gives the first value, or "" when absent.
    const std::vector<std::string> &values(const std::string &name) const {
        static const std::vector<std::string> none;
        auto found = given.find(name);
        return found == given.end() ? none : found->second;
    }
    std::string value(const std::string &name) const { return has(name) ? values(name).front() : ""; }
};

// --help or -h anywhere before a "--" asks for the command's help, whatever else the line holds.
bool asks_help(const std::vector<std::string> &argv) {
    // Scanning starts after the program and command words and stops at "--", so a "--help" after
    // it counts as an argument.
    for (size_t i = 2; i < argv.size() && argv[i] != "--"; ++i)
        if (argv[i] == "--help" || argv[i] == "-h") return true;
    return false;
}

void check_argument_count(const command_form &command, size_t count) {
    // Example: "fuzz MODULE.gau 5" gives "fuzz takes MODULE.gau SEED STEPS, got 2 arguments" and
    // exit 2.
    if (count < command.least || count > command.most)
        refuse(command,
               format("%s takes %s, got %u argument%s", command.name,
                      *command.arguments ? command.arguments : "no arguments", unsigned(count), count == 1 ? "" : "s"));
}

// Words that do not start with "--", and every word after a lone "--", are arguments. An unknown
// option, one the command does not take, or a non-repeating option given twice is refused. The
// argument count is checked only after every word is read.
options parse_options(const command_form &command, const std::vector<std::string> &argv) {
    options o;
    bool ended = false;
    for (size_t i = 2; i < argv.size(); ++i) {
        const std::string &word = argv[i];
        if (ended || word.rfind("--", 0) != 0) {
            o.args.push_back(word);
            continue;
        }
        if (word == "--") {
            ended = true;
            continue;
        }
        const option_form *option = find_option(word);
        if (!option || !takes(command, word))
            refuse(command, format("%s takes no option %s", command.name, quoted(word).c_str()));
        std::vector<std::string> &values = o.given[word];
        if (!values.empty() && !option->repeats) refuse(command, word + " is given twice");
        if (!option->value) {
            values.emplace_back();
            continue;
        }
        // The value is whatever the next word is, even one starting with "--": "--out --quiet"
        // sets --out to "--quiet".
        if (++i == argv.size()) refuse(command, word + " wants " + option->wants + " after it");
        values.push_back(argv[i]);
    }
    check_argument_count(command, o.args.size());
    return o;
}

// A number argument of a command, or one line that says which argument is wrong.
uint32_t number_argument(const char *command, const char *name, const std::string &text, int64_t lo, int64_t hi) {
    // Accepts decimal or 0x hex through parse_int, then checks the range: "0x10" with 1 to 16
    // gives 16. Every range callers pass fits in uint32_t.
    int64_t v;
    if (!parse_int(text, v) || v < lo || v > hi)
        fail(exit_error, format("%s: %s must be a whole number from %lld to %lld (decimal or 0x hex), got %s", command,
                                name, (long long)lo, (long long)hi, quoted(text).c_str()));
    return uint32_t(v);
}

// A module's code may be a stranger's: it runs only in a sandbox (tools/wine-run, which bin/panelhost
// runs, makes one and says so in PANELHOST_SANDBOX), or where the user said --no-sandbox, which the transcript repeats.
// The processes panelhost starts itself (show's checks) inherit what was said.
void check_sandbox(bool no_sandbox) {
    // GetEnvironmentVariableW returns 0 when the variable is unset or empty, and that is refused;
    // a value of any length passes, since a value that is too long returns a nonzero size.
    wchar_t sandbox[64];
    if (no_sandbox) {
        std::printf("sandbox: none (--no-sandbox): the modules' code runs with every right you have\n");
        SetEnvironmentVariableW(L"PANELHOST_SANDBOX", L"none");
    } else if (!GetEnvironmentVariableW(L"PANELHOST_SANDBOX", sandbox, 64)) {
        refuse(
            "no sandbox: on Linux run panelhost as bin/panelhost, which makes one; or give --no-sandbox to run a "
            "module you trust without one");
    }
}

// Companion modules load before the gauge, so that its imports from them bind to them.
void load_companions(const std::vector<std::string> &files, bool transcript) {
    // Companions load in the order given, and each is registered with add_companion before the
    // next one loads.
    for (const std::string &file : files) {
        HMODULE m = load_module_file(file, "companion module");
        add_companion(m);
        if (transcript) std::printf("companion module %s at 0x%08X\n", file.c_str(), unsigned(uintptr_t(m)));
    }
}
}  // namespace

int main() {
    // Set-up happens before any word of the command line is read: binary output, a 64 KiB full
    // stdout buffer, the fault handlers and the outcome file.
    binary_output();
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    install_fault_handlers();
    open_outcome_file();
    const std::vector<std::string> argv = command_line();
    // With no command, the usage text is printed first, then refuse ends with exit 2.
    if (argv.size() < 2) {
        usage();
        refuse("no command given");
    }
    const std::string &cmd = argv[1];
    // Top-level help exits 0 without looking at the rest of the line.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return usage(), 0;
    const command_form *command = nullptr;
    for (const command_form &c : commands)
        if (cmd == c.name) command = &c;
    // Command names are unique, so the loop finds at most one.
    if (!command) refuse("there is no command " + quoted(cmd));
    // Help is checked before the options are parsed, so a line with bad options still gets the
    // command's help.
    if (asks_help(argv)) return command_usage(*command), 0;
    const options o = parse_options(*command, argv);
    const std::vector<std::string> &a = o.args;
    // These three return before check_sandbox, so they need no sandbox.
    if (cmd == "selftest") return selftest();
    if (cmd == "steps") return std::printf("%s", steps_markdown().c_str()), 0;
    if (cmd == "variables") return std::printf("%s", variables_markdown().c_str()), 0;
    check_sandbox(o.has("--no-sandbox"));
    if (cmd == "run") {
        // The scenario file is read before any companion module loads; the transcript of
        // companions is printed unless --quiet.
        read_scenario_file(a[1], o.value("--out"), o.has("--force"));
        load_companions(o.values("--with"), !o.has("--quiet"));
        return run_scenario(a[0], o.has("--quiet"));
    }
    if (cmd == "lint") return lint_panel_file({ a[0], o.values("--gauges") });
    if (cmd == "show") {
        // The fields are filled in order; scale, rate and seconds keep their defaults unless their
        // options are given.
        show_options s{ a[0],
                        a.size() == 2 ? a[1] : "",
                        o.value("--out"),
                        o.has("--force"),
                        o.values("--with"),
                        o.values("--gauges") };
        if (o.has("--scale")) s.scale = int(number_argument("show", "--scale", o.value("--scale"), 1, 16));
        if (o.has("--rate")) s.rate = int(number_argument("show", "--rate", o.value("--rate"), 1, 1000));
        if (o.has("--seconds")) s.seconds = int(number_argument("show", "--seconds", o.value("--seconds"), 1, 86400));
        s.design = o.has("--design");
        return show_window(s);
    }
    if (cmd == "panel") {
        const panel_options panel{ a[0], o.values("--gauges") };
        // With a scenario, loading the panel is passed as a lambda, so run_scenario_on decides
        // when the panel loads.
        if (a.size() == 2) {
            read_scenario_file(a[1], o.value("--out"), o.has("--force"));
            return run_scenario_on([&] { load_panel(panel); }, o.has("--quiet"));
        }
        host.quiet = o.has("--quiet");
        return write_panel_pictures(panel, o.value("--out"), o.has("--force"));
    }
    if (cmd == "describe") {
        load_companions(o.values("--with"), false);
        return describe_module(a[0]);
    }
    if (cmd == "fuzz") {
        // SEED may be any 32-bit value; STEPS stops at 1000000, so the cast to int cannot
        // overflow.
        uint32_t seed = number_argument("fuzz", "SEED", a[1], 0, UINT32_MAX);
        uint32_t steps = number_argument("fuzz", "STEPS", a[2], 1, 1000000);
        load_companions(o.values("--with"), false);
        return fuzz_module(a[0], seed, int(steps));
    }
    // Every other command has returned above, so only bench reaches here.
    load_companions(o.values("--with"), false);
    // The file name is lowercased before the test, so "Panel.CFG" counts as a panel. A name that
    // is exactly ".cfg" is treated as a module, since it must be longer than four characters.
    const std::string name = panel::text::lower(file_part(a[0]));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cfg") == 0)
        return bench_panel({ a[0], o.values("--gauges") },
                           a.size() == 2 ? number_argument("bench", "FRAMES", a[1], 1, 100000) : 0);
    // Without a CALLS argument, bench gets 0, which it takes as its default count.
    return bench(a[0], a.size() == 2 ? number_argument("bench", "CALLS", a[1], 1, 100000000) : 0);
}
