// A module that panelhost refuses ends the process that loaded it (panelhost's refusals end the
// run, from wherever they are found, module code on the stack included). So a rebuilt file is
// first run in a child panelhost, the same program, on the new copies, the way the window would
// run it: loaded, started, updated and drawn with the simulator's current variables, then killed
// and deinitialised as the next reload will. Only a file that passes replaces the running one;
// one that is refused leaves it running and the child's one line is shown.
#pragma once
#include <string>
#include <vector>

namespace live {

// The scenario the child runs, written into `folder`: the window's variables, then what the
// window does with a gauge.
std::string write_check_scenario(const std::string &folder);
// Starts panelhost with `arguments` on the copies in `folder` (the new load's); `what` names the
// file rebuilt in messages. One check runs at a time.
void start_check(const std::string &what, const std::string &folder, std::vector<std::string> arguments);
bool check_running();

enum class check_result { running, passed, refused };
// The child's verdict, once it has ended (or after 120 s, when it is ended); `why` a refusal's
// line, naming the files the user gave. A refused check's folder is removed.
check_result check_verdict(std::string &why);
// Ends a check still running (the window closes).
void end_check();

// panelhost's one line without its "panelhost: ".
std::string without_program(std::string line);

}  // namespace live
