/*
 * Reads and writes the host's variables as doubles kept bit for bit in 64-bit slots. Names and
 * step sizes come from named_variables. selected is the id the keys act on, and zero means none.
 * Each key handler lists the nonzero ids afresh, so a variable the gauges read since the last key
 * is included at once.
 */
#include "show/variables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/common.h"
#include "lang/timeline.h"
#include "module/host.h"
#include "show/session.h"

namespace live {
namespace {

// A variable's name and steps from the table of named ones; any other steps by 1 and 10.
named_variable variable(uint32_t id) {
    // A linear scan; an id not in the table gets no name, a step of 1 and a big step of 10.
    for (const named_variable &k : named_variables)
        if (k.id == id) return k;
    return { nullptr, id, nullptr, nullptr, 1, 10 };
}

double value_of(uint32_t id) {
    double v;
    const uint64_t bits = host.vars[id];
    // memcpy moves the bits unchanged, so a stored value comes back exactly as the double written.
    std::memcpy(&v, &bits, 8);
    return v;
}

void set_value(uint32_t id, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    host.vars[id] = bits;
}

}  // namespace

uint32_t selected = 0;

std::vector<uint32_t> variables() {
    std::vector<uint32_t> out;
    for (const auto &[id, bits] : host.vars)
        if (id) out.push_back(id);
    return out;
}

std::string variable_text(uint32_t id) {
    const named_variable k = variable(id);
    const double v = value_of(id);
    std::string text = (k.name ? std::string(k.name) + " " : "variable ") + hex(id) + " = " + show(v);
    // Adds a second unit when the value is finite: 304.8 at id 0x49 reads " m (1000 ft)", 512 at
    // id 0x02 reads " (2 m)".
    if (id == 0x49 && std::isfinite(v)) text += format(" m (%.0f ft)", v / 0.3048);
    if (id == 0x02 && std::isfinite(v)) text += format(" (%g m)", v / 256);
    return text;
}

void select_first_variable() {  // at every frame: it looks, without making a list
    // Stops as soon as selected is nonzero, so once chosen this costs one test; an entry with id 0
    // leaves it zero and the loop goes on.
    for (auto it = host.vars.begin(); !selected && it != host.vars.end(); ++it) selected = it->first;
}

void select_variable(uint32_t id) {
    selected = id;
    // try_emplace adds the id with all-zero bits, which read as 0.0. An id already there keeps its
    // value.
    host.vars.try_emplace(selected, 0);
}

void step_variable(int steps, bool big) {
    const std::vector<uint32_t> list = variables();
    if (list.empty()) return;
    // A selection no longer listed falls back to the first listed variable.
    if (std::find(list.begin(), list.end(), selected) == list.end()) selected = list[0];
    const named_variable k = variable(selected);
    double v = value_of(selected);
    // A NaN or infinite value restarts the steps from zero.
    if (!std::isfinite(v)) v = 0;
    v += steps * (big ? k.big_step : k.step);
    // Snaps float leftovers to zero: stepping 0.1 up three times and down three times leaves about
    // 5.5e-17, which is stored as 0.
    set_value(selected, std::fabs(v) < 1e-9 ? 0.0 : v);
    note(variable_text(selected));
}

void next_variable(int direction) {
    const std::vector<uint32_t> list = variables();
    if (list.empty()) return;
    const auto at = std::find(list.begin(), list.end(), selected);
    // With no listed selection, i is the last index, so direction 1 lands on the first. Adding n
    // keeps a step of -1 from index 0 positive: with n = 3, (0 + 3 - 1) % 3 = 2, the last.
    const size_t n = list.size(), i = at == list.end() ? n - 1 : size_t(at - list.begin());
    selected = list[(i + n + direction) % n];
}

void zero_variable() {
    const std::vector<uint32_t> list = variables();
    // Does nothing while no listed variable is selected, as when selected is 0.
    if (std::find(list.begin(), list.end(), selected) == list.end()) return;
    set_value(selected, 0);
    note(variable_text(selected));
}

}  // namespace live
