// panelhost: a stand-in panel host that loads one gauge module and drives it through a scenario.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common.hpp"
#include "faults.hpp"
#include "loader.hpp"
#include "scenario.hpp"

int selftest();
int describeModule(const std::string& module);
int fuzzModule(const std::string& module, uint32_t seed, int steps);
int bench(const std::string& module, const std::string& calls);

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: panelhost run [--out DIR] [--with FILE]... MODULE.gau SCENARIO.scn\n"
               "                                      drive a gauge module through a scenario; pictures with a\n"
               "                                      relative path go to DIR (default: the scenario's folder)\n"
               "       panelhost describe [--with FILE]... MODULE.gau\n"
               "                                      print the module's records by name\n"
               "       panelhost fuzz [--with FILE]... MODULE.gau SEED STEPS\n"
               "                                      drive it with seeded random steps\n"
               "       panelhost bench [--with FILE]... MODULE.gau [CALLS]\n"
               "                                      time each routine, callback and mouse function\n"
               "       panelhost selftest             check the host's own checks\n"
               "  --with FILE   load the companion module FILE first, by its full path, so that a module\n"
               "                importing from a module of that name (decelunit.GAU) binds to it\n");
  return ExitUsage;
}

// The options before a command's arguments: --with for every command that loads a module, --out
// for run. False on anything else that looks like an option.
struct Options { std::string out; std::vector<std::string> with, args; };
bool parseOptions(int argc, char** argv, bool outAllowed, Options& o) {
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (i + 1 == argc) return false;
    if (std::strcmp(argv[i], "--with") == 0) o.with.push_back(argv[i + 1]);
    else if (outAllowed && std::strcmp(argv[i], "--out") == 0 && o.out.empty()) o.out = argv[i + 1];
    else return false;
  }
  o.args.assign(argv + i, argv + argc);
  return true;
}

// Companion modules load before the gauge, so that its imports from them bind to them.
void loadCompanions(const std::vector<std::string>& files, bool transcript) {
  for (const std::string& file : files) {
    HMODULE m = loadModuleFile(file, "companion module");
    if (transcript) std::printf("companion module %s at 0x%08X\n", file.c_str(), unsigned(uintptr_t(m)));
  }
}
}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  installFaultHandlers();
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "selftest" && argc == 2) return selftest();
  Options o;
  if (!parseOptions(argc, argv, cmd == "run", o)) return usage();
  const std::vector<std::string>& a = o.args;
  if (cmd == "run" && a.size() == 2) {
    loadCompanions(o.with, true);
    return runScenario(a[0], a[1], o.out);
  }
  if (cmd == "describe" && a.size() == 1) {
    loadCompanions(o.with, false);
    return describeModule(a[0]);
  }
  if (cmd == "fuzz" && a.size() == 3) {
    int64_t seed, steps;
    if (parseInt(a[1], seed) && seed >= 0 && parseInt(a[2], steps) && steps > 0 && steps <= 1000000) {
      loadCompanions(o.with, false);
      return fuzzModule(a[0], uint32_t(seed), int(steps));
    }
  }
  if (cmd == "bench" && (a.size() == 1 || a.size() == 2)) {
    loadCompanions(o.with, false);
    return bench(a[0], a.size() == 2 ? a[1] : "");
  }
  return usage();
}
