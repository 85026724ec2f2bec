// panelhost: a stand-in panel host that loads one gauge module and drives it through a scenario.
#include <cstdio>
#include <cstring>
#include <string>

#include "common.hpp"
#include "scenario.hpp"

int selftest();
int describeModule(const std::string& module);
int fuzzModule(const std::string& module, uint32_t seed, int steps);
int bench(const std::string& module, const std::string& calls);

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: panelhost run [--out DIR] MODULE.gau SCENARIO.scn\n"
               "                                               drive a gauge module through a scenario; pictures\n"
               "                                               with a relative path go to DIR (default: the\n"
               "                                               scenario's folder)\n"
               "       panelhost describe MODULE.gau           print the module's records by name\n"
               "       panelhost fuzz MODULE.gau SEED STEPS    drive it with seeded random steps\n"
               "       panelhost selftest                      check the host's own checks\n"
               "       panelhost bench MODULE.gau [CALLS]      time each routine, callback and mouse function\n");
  return ExitUsage;
}
}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "run" && argc == 4) return runScenario(argv[2], argv[3]);
  if (cmd == "run" && argc == 6 && std::strcmp(argv[2], "--out") == 0) return runScenario(argv[4], argv[5], argv[3]);
  if (cmd == "selftest" && argc == 2) return selftest();
  if (cmd == "describe" && argc == 3) return describeModule(argv[2]);
  if (cmd == "fuzz" && argc == 5) {
    int64_t seed, steps;
    if (parseInt(argv[3], seed) && seed >= 0 && parseInt(argv[4], steps) && steps > 0 && steps <= 1000000)
      return fuzzModule(argv[2], uint32_t(seed), int(steps));
  }
  if (cmd == "bench" && (argc == 3 || argc == 4)) return bench(argv[2], argc == 4 ? argv[3] : "");
  return usage();
}
