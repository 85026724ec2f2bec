#include "show/check.h"

#include <windows.h>

#include <algorithm>

#include "base/common.h"
#include "base/outcome.h"
#include "module/faults.h"
#include "module/host.h"
#include "show/copies.h"
#include "show/session.h"

namespace live {
namespace {

struct {
    HANDLE process = nullptr;
    double started = 0;
    int attempt = 0;
    std::string folder, what;  // the new load's folder; the file rebuilt, for messages
    std::vector<std::string> arguments;
} check;

std::wstring quote(const std::wstring &s) { return L"\"" + s + L"\""; }

// A file of the check's folder, made empty, named to the child in `variable`: its last words
// (faults.h) and its outcome (outcome.h), never over the window's own.
void give_file(const char *name, const wchar_t *variable) {
    const std::wstring path = wide(check.folder + "/" + name);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    SetEnvironmentVariableW(variable, path.c_str());
}

void start_check_process() {
    give_file("check.words", L"PANELHOST_LAST_WORDS");
    give_file("check.outcome", L"PANELHOST_OUTCOME");
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring line = quote(exe);
    for (const std::string &a : check.arguments) line += L" " + quote(wide(a));
    SECURITY_ATTRIBUTES inherited{ sizeof inherited, nullptr, TRUE };
    auto open = [&](const std::string &name, DWORD access, DWORD how) {
        return CreateFileW(wide(check.folder + "/" + name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, how, 0, nullptr);
    };
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE out = open("check.out", GENERIC_WRITE, CREATE_ALWAYS), err = open("check.err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in, start.hStdOutput = out, start.hStdError = err;
    PROCESS_INFORMATION p{};
    const bool started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &start, &p);
    const DWORD code = GetLastError();
    for (HANDLE h : { in, out, err })
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!started) fail(exit_error, "cannot start the check of " + check.what + ": " + windows_error(code));
    CloseHandle(p.hThread);
    check.process = p.hProcess;
    check.started = seconds_now();
    ++check.attempt;
}

// What the child wrote to a file of its folder (at most 1 MiB). Under Wine a process is seen to
// end before its handles are closed, so the file is opened sharing writes with them.
std::string child_output(const std::string &name) {
    HANDLE f = CreateFileW(wide(check.folder + "/" + name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(" + name + " cannot be read: " + windows_error(GetLastError()) + ")";
    std::string text(1u << 20, '\0');
    DWORD got = 0;
    if (!ReadFile(f, text.data(), DWORD(text.size()), &got, nullptr)) got = 0;
    CloseHandle(f);
    text.resize(got);
    return text;
}

// The last line of a text that is not blank: panelhost's one line on a refusal.
std::string last_line(const std::string &text) {
    std::string last;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (std::string line = text.substr(start, end - start); line.find_first_not_of(" \r") != std::string::npos)
            last = line;
        start = end + 1;
    }
    return last;
}

// A line of the child's without the scenario's place or "panelhost: ", naming the files the user gave.
std::string child_line(std::string line) {
    const std::string scenario = check.folder + "/check.scn:";
    if (line.rfind(scenario, 0) == 0 && line.find(": ", scenario.size()) != std::string::npos)
        line.erase(0, line.find(": ", scenario.size()) + 2);
    return to_originals(without_program(line));
}

// Where module code ran as the child died, by its last words: " in ROUTINE" or ", after ROUTINE
// returned", and the module when a panel's check ran several; "" before any ran.
std::string last_place() {
    std::string words = child_output("check.words");
    words.resize(std::min(words.find('\0'), words.size()));
    const size_t end = words.find('\n');
    if (end == std::string::npos) return "";
    std::string module = child_line(words.substr(0, end));
    const std::string where = to_originals(words.substr(end + 1, words.find('\n', end + 1) - end - 1));
    if (module.size() >= 2 && module.compare(module.size() - 2, 2, ": ") == 0) module.resize(module.size() - 2);
    return where.empty() || module.empty() || module == check.what ? where : where + " of " + module;
}

// A child that ended without its one line. A fault that no handler could report ends a process
// with the exception's code, as Windows reports a crashed process, or kills it by a signal, which
// Wine reports as exit code 0, an exit that panelhost makes only after its summary.
std::string silent_end(DWORD code, const std::string &out) {
    const std::string who = "the check of " + check.what, where = last_place();
    if (code == 0)
        return who + " was killed by a signal" + where +
               (where.rfind(" in ", 0) == 0 ? ": a fault in module code that no handler could report, as when it "
                                              "wrecks its stack pointer (Wine gives the process exit code 0)"
                                            : ": a crash outside any module's code (Wine's, the emulator's or "
                                              "panelhost's own; Wine gives the process exit code 0)");
    if (code >= 0x80000000u)
        return format("%s crashed with exception 0x%08lX (%s)%s, saying nothing", who.c_str(), (unsigned long)code,
                      exception_name(code), where.c_str());
    return format("%s ended with exit code %lu%s and no message%s", who.c_str(), (unsigned long)code, where.c_str(),
                  out.empty() ? ", nor any output" : (": " + printable(out, 200)).c_str());
}

// Why the child refused: its one line, "SCENARIO:LINE: MODULE: why" or "panelhost: MODULE: why",
// cut to the module and why, naming the files the user gave.
std::string refusal(const std::string &last, DWORD code, const std::string &out) {
    return last.empty() ? silent_end(code, out) : child_line(last);
}

}  // namespace

std::string write_check_scenario(const std::string &folder) {
    std::string text = "# the check of a rebuilt file: what the window does with it\n";
    for (const auto &[id, bits] : host.vars)
        if (id) text += format("set 0x%X bits:0x%016llX\n", id, (unsigned long long)bits);
    text += "update\ndraw\nupdate\ndraw\nkill\ndeinit\n";
    const std::string path = folder + "/check.scn";
    if (std::string why = replace_file(path, text.data(), text.size()); !why.empty())
        fail(exit_error, "cannot write " + path + ": " + why);
    return path;
}

void start_check(const std::string &what, const std::string &folder, std::vector<std::string> arguments) {
    check.what = what, check.folder = folder, check.attempt = 0;
    check.arguments = std::move(arguments);
    start_check_process();
}

bool check_running() { return check.process != nullptr; }

check_result check_verdict(std::string &why) {
    const bool ended = WaitForSingleObject(check.process, 0) == WAIT_OBJECT_0;
    if (!ended && seconds_now() - check.started < 120) return check_result::running;
    DWORD code = 0;
    if (ended) {
        GetExitCodeProcess(check.process, &code);
    } else {
        TerminateProcess(check.process, exit_error);
        WaitForSingleObject(check.process, 5000);
    }
    CloseHandle(check.process);
    check.process = nullptr;
    // Judged by the outcome the child says and its exit code; its words only say why.
    const run_outcome said = read_outcome(child_output("check.outcome"));
    if (ended && code == 0 && said == run_outcome::held) return check_result::passed;
    // Under an emulator the child itself may now and then crash or fault in the system's own code,
    // as tools/wine-run knows: that is tried once more, never a fault the module makes.
    const bool chance = ended && (said == run_outcome::unsaid || said == run_outcome::system_fault);
    if (chance && check.attempt < 2) return start_check_process(), check_result::running;
    const std::string out = child_output("check.out"), last = last_line(child_output("check.err"));
    why = ended ? refusal(last, code, out) : format("the check of %s did not end within 120 s", check.what.c_str());
    remove_tree(check.folder);  // its last words read
    return check_result::refused;
}

void end_check() {
    if (check.process) TerminateProcess(check.process, exit_error), WaitForSingleObject(check.process, 5000);
}

std::string without_program(std::string line) {
    if (line.rfind("panelhost: ", 0) == 0) line.erase(0, 11);
    return line;
}

}  // namespace live
