/*
 * Keeps the run's outcome word in a file named by the environment. open_outcome_file opens that
 * file once, and each later say_outcome overwrites it using only a handle and static strings.
 */
#include "base/outcome.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr const char *words[] = { "", "held", "stopped", "system fault" };
static_assert(sizeof words / sizeof *words == int(run_outcome::system_fault) + 1);

HANDLE outcome_file = INVALID_HANDLE_VALUE;

}  // namespace

void open_outcome_file() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"PANELHOST_OUTCOME", path, MAX_PATH);
    // A zero n means the variable is absent; n >= MAX_PATH means the path did not fit.
    if (!n || n >= MAX_PATH) return;
    outcome_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
}

void say_outcome(run_outcome outcome) {
    if (outcome_file == INVALID_HANDLE_VALUE) return;
    const char *word = words[int(outcome)];
    DWORD written;
    SetFilePointer(outcome_file, 0, nullptr, FILE_BEGIN);
    WriteFile(outcome_file, word, DWORD(std::strlen(word)), &written, nullptr);
    // Truncates after the word, so "held" written over "stopped" leaves "held", not "heldped".
    SetEndOfFile(outcome_file);
}

run_outcome read_outcome(const std::string &text) {
    // Starts at 1, so unsaid is given only by the fall-through.
    for (int i = 1; i <= int(run_outcome::system_fault); ++i)
        if (text == words[i]) return run_outcome(i);
    return run_outcome::unsaid;
}
