// What the readers' fuzz targets hold a reader to, shared: a broken promise aborts with what broke,
// for libFuzzer to keep the input; a refusal names a line of the text and says why in one
// readable line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void broken(const char *what, const std::string &detail) {
    std::fprintf(stderr, "broken promise: %s: %s\n", what, detail.c_str());
    std::abort();
}

inline void check_refusal(int line, int lines, const std::string &why) {
    if (line < 1 || line > lines) broken("a refusal's line", std::to_string(line));
    if (why.empty() || why.size() > 1000 || why.find_first_of("\r\n") != std::string::npos)
        broken("a refusal's message", why.substr(0, 200));
}
