// panelhost: a stand-in panel host that loads one gauge module and drives it through a scenario.
#include <cstdio>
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
               "usage: panelhost run [--quiet] [--out DIR] [--with FILE]... MODULE.gau SCENARIO.scn\n"
               "                                      drive a gauge module through a scenario; pictures with a\n"
               "                                      relative path go to DIR (default: the scenario's folder);\n"
               "                                      --quiet: no transcript, only print steps, a failure and\n"
               "                                      the summary line\n"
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
// and --quiet for run. False on anything else that looks like an option.
struct Options { std::string out; bool quiet = false; std::vector<std::string> with, args; };
bool parseOptions(const std::vector<std::string>& argv, bool runOptions, Options& o) {
  size_t i = 2;
  for (; i < argv.size() && argv[i].rfind("--", 0) == 0; i += 2) {
    if (runOptions && argv[i] == "--quiet" && !o.quiet) {
      o.quiet = true, --i;
      continue;
    }
    if (i + 1 == argv.size()) return false;
    if (argv[i] == "--with") o.with.push_back(argv[i + 1]);
    else if (runOptions && argv[i] == "--out" && o.out.empty()) o.out = argv[i + 1];
    else return false;
  }
  if (i < argv.size()) o.args.assign(argv.begin() + i, argv.end());
  return true;
}

// A number argument of a command, or one line that says which argument is wrong.
uint32_t numberArgument(const char* command, const char* name, const std::string& text, int64_t lo, int64_t hi) {
  int64_t v;
  if (!parseInt(text, v) || v < lo || v > hi)
    fail(ExitError, format("%s: %s must be a whole number from %lld to %lld (decimal or 0x hex), got %s", command, name,
                           (long long)lo, (long long)hi, quoted(text).c_str()));
  return uint32_t(v);
}

// Companion modules load before the gauge, so that its imports from them bind to them.
void loadCompanions(const std::vector<std::string>& files, bool transcript) {
  for (const std::string& file : files) {
    HMODULE m = loadModuleFile(file, "companion module");
    if (transcript) std::printf("companion module %s at 0x%08X\n", file.c_str(), unsigned(uintptr_t(m)));
  }
}
}  // namespace

int main() {
  binaryOutput();
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  installFaultHandlers();
  const std::vector<std::string> argv = commandLine();
  std::string cmd = argv.size() > 1 ? argv[1] : "";
  if (cmd == "selftest" && argv.size() == 2) return selftest();
  Options o;
  if (!parseOptions(argv, cmd == "run", o)) return usage();
  const std::vector<std::string>& a = o.args;
  if (cmd == "run" && a.size() == 2) {
    readScenarioFile(a[1], o.out);
    loadCompanions(o.with, !o.quiet);
    return runScenario(a[0], o.quiet);
  }
  if (cmd == "describe" && a.size() == 1) {
    loadCompanions(o.with, false);
    return describeModule(a[0]);
  }
  if (cmd == "fuzz" && a.size() == 3) {
    uint32_t seed = numberArgument("fuzz", "SEED", a[1], 0, UINT32_MAX);
    uint32_t steps = numberArgument("fuzz", "STEPS", a[2], 1, 1000000);
    loadCompanions(o.with, false);
    return fuzzModule(a[0], seed, int(steps));
  }
  if (cmd == "bench" && (a.size() == 1 || a.size() == 2)) {
    loadCompanions(o.with, false);
    return bench(a[0], a.size() == 2 ? a[1] : "");
  }
  return usage();
}
