// libFuzzer target: any bytes as a scenario, read by panelhost's reader, and the result held to
// what it promises: steps each on a line of the text, in order, each with its words; or one
// refusal that names a line of the text and says why in one readable line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lang/scenario_steps.h"
#include "fuzz_promises.h"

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
        check_refusal(e.line, lines, e.what());
    }
    return 0;
}
