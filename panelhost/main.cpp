// panelhost: a stand-in panel host that loads one gauge module and drives it through a scenario.
#include <cstdio>
#include <cstring>
#include <string>

#include "common.hpp"
#include "scenario.hpp"

int selftest();

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: panelhost run MODULE.gau SCENARIO.txt   drive a gauge module through a scenario\n"
               "       panelhost selftest                      check the host's own checks\n");
  return ExitUsage;
}
}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "run" && argc == 4) return runScenario(argv[2], argv[3]);
  if (cmd == "run" && argc == 6 && std::strcmp(argv[2], "--out") == 0) return runScenario(argv[4], argv[5], argv[3]);
  if (cmd == "selftest" && argc == 2) return selftest();
  return usage();
}
