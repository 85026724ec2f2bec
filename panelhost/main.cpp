// panelhost: a stand-in panel host that loads one gauge module and drives it through a scenario.
#include <cstdio>
#include <string>

#include "common.hpp"

int selftest();

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "selftest" && argc == 2) return selftest();
  std::fprintf(stderr, "usage: panelhost selftest   check the host's own checks\n");
  return ExitUsage;
}
