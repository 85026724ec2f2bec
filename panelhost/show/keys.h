// The keys: Tab, Up, Down, PgUp, PgDn and Home on the simulator's variables, V a variable's id
// typed in hex, W a panel's next window, Esc closes.
#pragma once
#include <windows.h>

#include <string>

namespace live {

void key(WPARAM k);
// A character typed: true when it goes into the variable id being typed.
bool type_character(WPARAM c);
// The variable id typed so far, while V has one typed (null when not).
const std::string *typed_id();

}  // namespace live
