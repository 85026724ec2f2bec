// The scenario language: every step in one table (its words, its arguments and their kinds, its
// help line), and the reader that turns a scenario's text into steps by that table. Plain C++,
// with no system call in it, so that the reader builds natively as well (for the fuzzer).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sim_types.h"
#include "lang/flight.h"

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
    expect_image,
    expect_value,
    expect_var,
    expect_hidden,
    expect_flags,
    expect_return,
    expect_events,
    expect_calls,
    expect_entered,
    expect_pixel,
    png,
    snap,
    sheet,
    print_all,
    print_element,
    print_events,
    print_calls,
    print_entered,
    print_return,
    print_pixel,
    window,
    fly,
    frames,
    rule_always,
    rule_within,
    rule_at_most,
    count,  // no step: how many there are, which a table by step is held to
};

// One step as read: the fields its arguments fill, by what they are.
struct scenario_step {
    int line = 0;
    std::string text;  // its words as written, without the comment
    step_op op{};
    int64_t element = 0, other = 0;  // E, and F of pass's var:F
    std::string gauge, other_gauge;  // the gauges of GAUGE:E and var:GAUGE:F; empty: the only one
    int64_t x = 0, y = 0;            // a point on the background
    int64_t count = 1;               // N
    int64_t number = 0;              // VAR, V, K, R, 0|1, flags, a colour
    double real = 0;                 // an expected float
    uint64_t bits = 0;               // a variable's value, as the bits of its float
    int64_t zoom = 1, columns = 64;
    std::string file, module, export_name;
    pass_mode pass = pass_mode::own;
    std::vector<key_event> events;     // expect events
    std::vector<std::string> tokens;   // expect calls or entered, normalised for matching
    std::vector<std::string> written;  // the calls as written, for messages
    int64_t rate = 18;                 // fly: updates a second
    flight_rule rule;                  // always, after, at most
};

// A step the reader cannot take: its line and one line that says why.
struct scenario_error : std::runtime_error {
    int line;
    scenario_error(int line, const std::string &why) : std::runtime_error(why), line(line) {}
};

// The steps of a scenario's text: UTF-8 (a byte-order mark skipped), one step a line, # starts a
// comment, words in double quotes may hold blanks. Also checked here, before anything runs: the
// button is pressed before it is held or released, and the routines run in an order a panel host
// would call them. Throws scenario_error.
std::vector<scenario_step> read_scenario(const std::string &text);

// Reads one line as a step of a run in progress, whose order `order` carries from line to line
// (the fuzzer's steps). False for a line with no step. Throws scenario_error.
struct step_order;
bool read_step_line(int line, const std::string &text, step_order &order, scenario_step &out);
struct step_order {
    int killed = 0, deinitialised = 0;   // the line of the kill or deinit in force, or 0
    int installed = 0, initialised = 0;  // the line of the install or init in force, 0: startup
    int pressed = 0;                     // the line of the press whose button is held, or 0
    void check(const scenario_step &s);
};

// The gauge an expected entry or call names (altiscope of altiscope:update), or "" for none; the
// entry or call itself in `rest`.
std::string entry_gauge(const std::string &token, std::string &rest);

// Whether a step is a rule, checked at every frame of the flights after it.
bool is_rule(step_op op);

// Whether a step draws the gauge first (its draw routine, when module code has run since).
bool draws(step_op op);

// Whether a step shows its line in a run with --quiet, which shows what the print steps print.
bool printed_when_quiet(step_op op);

// The records of a run that a step examines, which a run keeps until such a step.
struct examined_records {
    bool calls = false, entered = false, events = false;
};
examined_records examines(step_op op);

// As a scenario writes them: a run of the same event once, *COUNT; with `values` a gauge's event
// always with its value (0x1004F=0), as a failed expectation shows what was sent.
std::string events_text(const std::vector<key_event> &events, bool values);
bool same_event(const key_event &a, const key_event &b);

// The table of steps as Markdown rows, `| form | what it does |`, for the README.
std::string steps_markdown();
