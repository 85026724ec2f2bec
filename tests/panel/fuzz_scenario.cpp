// libFuzzer target: any bytes as a scenario, read by panelhost's reader, and the result held to
// what it promises: steps each on a line of the text, in order, each with its words; or one
// refusal that names a line of the text and says why in one readable line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "panelhost/scenario_steps.h"

namespace {
[[noreturn]] void broken(const char *what, const std::string &detail) {
    std::fprintf(stderr, "broken promise: %s: %s\n", what, detail.c_str());
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
    try {
        const std::vector<scenario_step> steps = read_scenario(text);
        int last = 0;
        for (const scenario_step &s : steps) {
            if (s.line <= last || s.line > lines) broken("a step's line", std::to_string(s.line));
            if (s.text.empty()) broken("a step without words", std::to_string(s.line));
            last = s.line;
        }
        steps_markdown();
    } catch (const scenario_error &e) {
        const std::string why = e.what();
        if (e.line < 1 || e.line > lines) broken("a refusal's line", std::to_string(e.line));
        if (why.empty() || why.size() > 1000 || why.find('\n') != std::string::npos ||
            why.find('\r') != std::string::npos)
            broken("a refusal's message", why.substr(0, 200));
    }
    return 0;
}
