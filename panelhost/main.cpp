// panelhost: a stand-in panel host that loads a gauge module, or every gauge of a panel.cfg, and
// drives it through a scenario; and the commands around it (describe, fuzz, bench, lint, steps, variables).
#include <cstdio>
#include <string>
#include <vector>

#include "common.h"
#include "companions.h"
#include "faults.h"
#include "loader.h"
#include "scenario.h"
#include "scenario_steps.h"
#include "host.h"
#include "panel.h"
#include "render.h"
#include "show.h"

int selftest();
int describe_module(const std::string &module);
int fuzz_module(const std::string &module, uint32_t seed, int steps);
int bench(const std::string &module, uint32_t calls);  // calls: 0 for the default

namespace {
// stdout is fully buffered (main gives it a 64 KiB buffer), so the usage text is flushed here to
// get it out before whatever follows, such as the refusal after an empty command line.
void usage() {
    std::printf(
        "usage: panelhost run [--quiet] [--force] [--out DIR] [--with FILE]... MODULE.gau SCENARIO.scn\n"
        "                                      drive a gauge module through a scenario; pictures go to DIR\n"
        "                                      (default: the scenario's folder) or a folder below it, and\n"
        "                                      replace only pictures (--force: any file);\n"
        "                                      --quiet: no transcript, only print steps, a failure and\n"
        "                                      the summary line\n"
        "       panelhost describe [--with FILE]... MODULE.gau\n"
        "                                      print the module's records by name\n"
        "       panelhost fuzz [--with FILE]... MODULE.gau SEED STEPS\n"
        "                                      drive it with seeded random steps\n"
        "       panelhost bench [--with FILE]... MODULE.gau [CALLS]\n"
        "                                      time each routine, callback and mouse function\n"
        "       panelhost selftest             check the host's own checks\n"
        "       panelhost steps                the steps a scenario is written in, as a Markdown table\n"
        "       panelhost variables            the variable names a timeline may use, as a Markdown table\n"
        "       panelhost panel [--quiet] [--force] [--out DIR] [--gauges DIR]... PANEL.CFG [SCENARIO.scn]\n"
        "                                      load the gauges a panel.cfg places, on their windows, and run\n"
        "                                      the scenario on them, or write each window as windowNN.png\n"
        "                                      into DIR (default: beside PANEL.CFG); modules are looked\n"
        "                                      for beside PANEL.CFG, then in each --gauges folder\n"
        "       panelhost lint [--gauges DIR]... PANEL.CFG\n"
        "                                      check a panel.cfg: exit 0 clean, 1 warnings only, 2 errors\n"
        "       panelhost show [--with FILE]... [--gauges DIR]... [--out DIR] [--force] [--scale N]\n"
        "                      [--rate R] [--seconds S] MODULE.gau|PANEL.CFG [SCENARIO.scn]\n"
        "                                      a window that runs the gauge, or the panel's window, live\n"
        "                                      (R updates a second, default 18; each pixel N x N; closed\n"
        "                                      after S seconds if given), after the scenario's steps; it\n"
        "                                      reloads a module, panel.cfg or background rebuilt on disk\n"
        "  --no-sandbox  run the modules' code outside the sandbox that tools/wine-run makes, with every\n"
        "                right you have: only for modules you trust (any command that loads one)\n"
        "  --with FILE   load the companion module FILE first, by its full path, so that a module\n"
        "                importing from a module of that name (decelunit.GAU) binds to it\n"
        "       panelhost --help               this text\n");
    std::fflush(stdout);
}

// A command line panelhost cannot take: one line that says what is wrong, exit code 2.
[[noreturn]] void refuse(const std::string &why) {
    // Each refusal names the fault and then points to --help, e.g. "panelhost: no command given;
    // panelhost --help lists the commands".
    fail_at(exit_error, "panelhost: " + why + "; panelhost --help lists the commands");
}

// The options before a command's arguments: --with for every command that loads a module, --out
// and --quiet for run, --force for the commands that write pictures, --no-sandbox for all;
// anything else that looks like an option is refused.
struct options {
    std::string out;
    bool quiet = false, no_sandbox = false, force = false;
    std::vector<std::string> with, gauges, args;
    std::string scale, rate, seconds;  // show's
};
// argv[1] is the command. Options run from index 2 up to the first word not starting with "--".
// That word and every word after it become the arguments, even those that start with "--".
options parse_options(const std::vector<std::string> &argv) {
    const std::string &cmd = argv[1];
    const bool show = cmd == "show";
    // --quiet is taken by run and panel. --gauges is taken by panel and lint (and show). --with is
    // refused for panel and lint.
    const bool run_options = cmd == "run" || cmd == "panel", panel_options = cmd == "panel" || cmd == "lint";
    options o;
    size_t i = 2;
    for (; i < argv.size() && argv[i].rfind("--", 0) == 0; i += 2) {
        const std::string &option = argv[i];
        // Flags take no value: --quiet only for run and panel, --force for run, panel and show,
        // --no-sandbox for any command.
        bool *flag = run_options && option == "--quiet"             ? &o.quiet
                     : (run_options || show) && option == "--force" ? &o.force
                     : option == "--no-sandbox"                     ? &o.no_sandbox
                                                                    : nullptr;
        if (flag) {
            if (*flag) refuse(option + " is given twice");
            *flag = true, --i;
            continue;
        }
        const bool show_option = option == "--scale" || option == "--rate" || option == "--seconds";
        // Any command that is not panel or lint accepts --with, even selftest, steps and
        // variables. show accepts --with, --gauges, --out and its three number options. lint
        // accepts only --gauges.
        const bool known = (option == "--with" && !panel_options) || (panel_options && option == "--gauges") ||
                           (run_options && option == "--out") ||
                           (show && (option == "--gauges" || option == "--out" || show_option));
        if (!known) refuse(cmd + " takes no option " + quoted(option));
        std::string &value = option == "--out"     ? o.out
                             : option == "--scale" ? o.scale
                             : option == "--rate"  ? o.rate
                                                   : o.seconds;
        // A repeat of a single-valued option is caught by its string already holding text. --with
        // and --gauges gather every occurrence instead.
        if (option != "--with" && option != "--gauges" && !value.empty()) refuse(option + " is given twice");
        // An option as the last word has no value, e.g. "panelhost run --out" is refused with
        // "--out wants a folder after it".
        if (i + 1 == argv.size())
            refuse(option + " wants a " +
                   (option == "--with" ? "file"
                    : show_option      ? "number"
                                       : "folder") +
                   " after it");
        (option == "--with"     ? o.with.emplace_back()
         : option == "--gauges" ? o.gauges.emplace_back()
                                : value) = argv[i + 1];
    }
    // i never exceeds argv.size(): a value is read only when i + 1 < size, and a flag's net step
    // is one. This test only skips an empty tail.
    if (i < argv.size()) o.args.assign(argv.begin() + i, argv.end());
    return o;
}

// The arguments of each command, after its options.
struct command_form {
    const char *name;
    // The inclusive bounds on the number of arguments after the options, e.g. bench takes 1 or 2.
    size_t least, most;
    // Printed in the refusal when the count is out of bounds.
    const char *form;
};
constexpr command_form commands[] = {
    { "run", 2, 2, "MODULE.gau SCENARIO.scn" },
    { "describe", 1, 1, "MODULE.gau" },
    { "fuzz", 3, 3, "MODULE.gau SEED STEPS" },
    { "bench", 1, 2, "MODULE.gau [CALLS]" },
    { "selftest", 0, 0, "nothing" },
    { "steps", 0, 0, "nothing" },
    { "variables", 0, 0, "nothing" },
    { "panel", 1, 2, "PANEL.CFG [SCENARIO.scn]" },
    { "lint", 1, 1, "PANEL.CFG" },
    { "show", 1, 2, "MODULE.gau|PANEL.CFG [SCENARIO.scn]" },
};

// A number argument of a command, or one line that says which argument is wrong.
uint32_t number_argument(const char *command, const char *name, const std::string &text, int64_t lo, int64_t hi) {
    int64_t v;
    // This uses fail rather than refuse, so the message carries the command's name but not the
    // --help hint.
    if (!parse_int(text, v) || v < lo || v > hi)
        fail(exit_error, format("%s: %s must be a whole number from %lld to %lld (decimal or 0x hex), got %s", command,
                                name, (long long)lo, (long long)hi, quoted(text).c_str()));
    return uint32_t(v);
}

// A module's code may be a stranger's: it runs only in a sandbox (tools/wine-run makes one and
// says so in PANELHOST_SANDBOX), or where the user said --no-sandbox, which the transcript repeats.
// The processes panelhost starts itself (show's checks) inherit what was said.
void check_sandbox(bool no_sandbox) {
    // Only the variable's presence is tested. The buffer's content is never read, and a value
    // longer than 64 characters still yields a nonzero length.
    wchar_t sandbox[64];
    if (no_sandbox) {
        std::printf("sandbox: none (--no-sandbox): the modules' code runs with every right you have\n");
        // Setting the variable here is what lets processes started later inherit the choice.
        SetEnvironmentVariableW(L"PANELHOST_SANDBOX", L"none");
    } else if (!GetEnvironmentVariableW(L"PANELHOST_SANDBOX", sandbox, 64)) {
        refuse(
            "no sandbox: run panelhost through tools/wine-run, which makes one, or give --no-sandbox to run a "
            "module you trust without one");
    }
}

// Companion modules load before the gauge, so that its imports from them bind to them.
void load_companions(const std::vector<std::string> &files, bool transcript) {
    for (const std::string &file : files) {
        // Loaded in command-line order, and add_companion keeps that order.
        HMODULE m = load_module_file(file, "companion module");
        add_companion(m);
        // The handle is printed as a 32-bit address, matching the 32-bit handles stored for
        // gauges.
        if (transcript) std::printf("companion module %s at 0x%08X\n", file.c_str(), unsigned(uintptr_t(m)));
    }
}
}  // namespace

int main() {
    // Output is set up and fault handlers are installed before any command runs.
    binary_output();
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    install_fault_handlers();
    const std::vector<std::string> argv = command_line();
    if (argv.size() < 2) {
        usage();
        refuse("no command given");
    }
    const std::string &cmd = argv[1];
    // Help is answered before the command table and options are looked at, and it exits 0.
    if (cmd == "--help" || cmd == "help") return usage(), 0;
    const command_form *command = nullptr;
    for (const command_form &c : commands)
        if (cmd == c.name) command = &c;
    if (!command) refuse("there is no command " + quoted(cmd));
    const options o = parse_options(argv);
    const std::vector<std::string> &a = o.args;
    // Counted after the options, e.g. "bench M.gau 10 x" has 3 arguments and is refused with
    // "bench takes MODULE.gau [CALLS], got 3 arguments".
    if (a.size() < command->least || a.size() > command->most)
        refuse(format("%s takes %s, got %u argument%s", command->name, command->form, unsigned(a.size()),
                      a.size() == 1 ? "" : "s"));
    // These three commands load no module and return before the sandbox check, so they work
    // without one.
    if (cmd == "selftest") return selftest();
    if (cmd == "steps") return std::printf("%s", steps_markdown().c_str()), 0;
    if (cmd == "variables") return std::printf("%s", variables_markdown().c_str()), 0;
    // Every command from here on loads module code, so the sandbox is required, or the user's
    // --no-sandbox is announced, before any load.
    check_sandbox(o.no_sandbox);
    if (cmd == "run") {
        // The scenario is read before any companion module loads, so an unreadable scenario stops
        // the run first.
        read_scenario_file(a[1], o.out, o.force);
        load_companions(o.with, !o.quiet);
        return run_scenario(a[0], o.quiet);
    }
    if (cmd == "lint") return lint_panel_file({ a[0], o.gauges });
    if (cmd == "show") {
        // Without a scenario argument, the scenario path is empty.
        show_options s{ a[0], a.size() == 2 ? a[1] : "", o.out, o.force, o.with, o.gauges };
        if (!o.scale.empty()) s.scale = int(number_argument("show", "--scale", o.scale, 1, 16));
        if (!o.rate.empty()) s.rate = int(number_argument("show", "--rate", o.rate, 1, 1000));
        if (!o.seconds.empty()) s.seconds = int(number_argument("show", "--seconds", o.seconds, 1, 86400));
        return show_window(s);
    }
    if (cmd == "panel") {
        const panel_options panel{ a[0], o.gauges };
        if (a.size() == 2) {
            read_scenario_file(a[1], o.out, o.force);
            // The panel is loaded inside run_scenario_on, through this callback, rather than
            // before the run starts.
            return run_scenario_on([&] { load_panel(panel); }, o.quiet);
        }
        // Only the pictures path sets host.quiet directly. The scenario path passes o.quiet to
        // run_scenario_on instead.
        host.quiet = o.quiet;
        return write_panel_pictures(panel, o.out, o.force);
    }
    if (cmd == "describe") {
        load_companions(o.with, false);
        return describe_module(a[0]);
    }
    if (cmd == "fuzz") {
        // SEED may be any 32-bit value. STEPS is capped at one million, which fits int.
        uint32_t seed = number_argument("fuzz", "SEED", a[1], 0, UINT32_MAX);
        uint32_t steps = number_argument("fuzz", "STEPS", a[2], 1, 1000000);
        load_companions(o.with, false);
        return fuzz_module(a[0], seed, int(steps));
    }
    // Only bench is left here: every other command in the table has already returned, and the
    // lookup refused names not in it.
    load_companions(o.with, false);
    // Without CALLS, 0 is passed. A given CALLS is at least 1, so 0 can only mean the default.
    return bench(a[0], a.size() == 2 ? number_argument("bench", "CALLS", a[1], 1, 100000000) : 0);
}
