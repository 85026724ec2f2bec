// The simulator's variables as the window shows them and its keys change them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace live {

// The variables the gauges have read (the host keeps each one asked for) or the scenario or keys set.
std::vector<uint32_t> variables();
std::string variable_text(uint32_t id);

extern uint32_t selected;           // the variable the keys change
void select_first_variable();       // while none is
void select_variable(uint32_t id);  // by id, added to those shown
void next_variable(int direction);
void step_variable(int steps, bool big);
void zero_variable();

}  // namespace live
