/*
 * Holds the options and the panel flag that every part of the window shares, writes the log to
 * standard output, and gives a clock in seconds from the performance counter.
 */
#include "show/session.h"

#include <windows.h>

#include <cstdio>

namespace live {

show_options options;
bool panel_mode = false;

void note(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

double seconds_now() {
    // The counter's frequency is read once, on the first call, and kept for every later reading.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // Counts from an unspecified start, so only the difference between two readings means
    // anything.
    return double(t.QuadPart) / frequency;
}

}  // namespace live
