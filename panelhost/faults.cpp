#include "faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common.h"
#include "panel_text.h"

namespace {

using panel::text::lower;

const std::string *now = nullptr;  // the innermost module call, or null
std::string last_entered;          // the last module call begun, kept after it returns

struct known_module {
    uint32_t base, end;
    std::string name;
};
std::vector<known_module> modules;  // the gauge and its companions: module code

std::string utf8(const wchar_t *w, int n = -1) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string s(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), bytes, nullptr, nullptr);
    if (n < 0 && !s.empty()) s.pop_back();  // the terminating zero
    return s;
}

uint32_t image_size(HMODULE m) {
    auto base = reinterpret_cast<const uint8_t *>(m);
    uint32_t pe, size;
    std::memcpy(&pe, base + 0x3C, 4);
    std::memcpy(&size, base + pe + 24 + 56, 4);
    return size;
}

std::string file_name(HMODULE m, bool full) {
    wchar_t path[1024];
    DWORD n = GetModuleFileNameW(m, path, 1024);
    if (!n || n >= 1024) return "";
    std::string s = utf8(path, int(n));
    size_t slash = s.find_last_of("\\/");
    return full || slash == std::string::npos ? s : s.substr(slash + 1);
}

// The folders the system's own modules come from (Wine's builtin DLLs report them too).
std::vector<std::string> system_folders() {
    std::vector<std::string> out;
    wchar_t dir[MAX_PATH];
    if (UINT n = GetSystemDirectoryW(dir, MAX_PATH); n && n < MAX_PATH) out.push_back(lower(utf8(dir, int(n))) + "\\");
    if (UINT n = GetWindowsDirectoryW(dir, MAX_PATH); n && n < MAX_PATH) out.push_back(lower(utf8(dir, int(n))) + "\\");
    return out;
}

enum class code_owner { module, panelhost, system, nowhere };

code_owner owner_of(uint32_t address, std::string &name, uint32_t &base) {
    for (const known_module &k : modules)
        if (address >= k.base && address < k.end) return name = k.name, base = k.base, code_owner::module;
    HMODULE m = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(uintptr_t(address)), &m) ||
        !m)
        return code_owner::nowhere;
    base = uint32_t(uintptr_t(m));
    if (address < base || address - base >= image_size(m)) return code_owner::nowhere;  // (0 names the program)
    name = file_name(m, false);
    if (m == GetModuleHandleW(nullptr)) return code_owner::panelhost;
    static const std::vector<std::string> system = system_folders();
    const std::string path = lower(file_name(m, true));
    for (const std::string &folder : system)
        if (path.rfind(folder, 0) == 0) return code_owner::system;
    // Not the system's and not ours: a module a gauge brought along (a module loading, whose DLL
    // entry runs before it is registered, or one a companion imports from).
    return code_owner::module;
}

std::string where(uint32_t address, code_owner &owner) {
    std::string name;
    uint32_t base = 0;
    owner = owner_of(address, name, base);
    std::string offset = format("+0x%X", unsigned(address - base));
    switch (owner) {
        case code_owner::module: return name + offset;
        case code_owner::panelhost: return name + offset + " (panelhost's own code)";
        case code_owner::system: return name + offset + " (the system's own code)";
        case code_owner::nowhere: break;
    }
    return format("0x%08X (in no module)", unsigned(address));
}

// ", reading address 0x50002274" for an access violation.
std::string access(const EXCEPTION_RECORD *r) {
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2) return "";
    const char *how = r->ExceptionInformation[0] == 0   ? "reading"
                      : r->ExceptionInformation[0] == 8 ? "executing"
                                                        : "writing";
    return format(", %s address 0x%08X", how, unsigned(r->ExceptionInformation[1]));
}

std::string routine(code_owner owner) {
    if (now) return " in " + *now;
    if (last_entered.empty()) return "";
    return owner == code_owner::nowhere ? " after " + last_entered + " (the last routine entered)"
                                        : ", after " + last_entered + " returned";
}

// The exception codes damaged code raises, by the names a designer would look up.
const char *code_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "invalid instruction";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW: return "integer overflow";
        case EXCEPTION_BREAKPOINT: return "breakpoint";
        case EXCEPTION_SINGLE_STEP: return "single step";
        case EXCEPTION_IN_PAGE_ERROR: return "page cannot be read in";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_STACK_CHECK: return "floating-point exception";
    }
    return "exception";
}

[[noreturn]] void report(EXCEPTION_POINTERS *ep, code_owner owner, const std::string &place) {
    const EXCEPTION_RECORD *r = ep->ExceptionRecord;
    fail(exit_error, format("exception 0x%08lX (%s) at %s%s%s", static_cast<unsigned long>(r->ExceptionCode),
                            code_name(r->ExceptionCode), place.c_str(), routine(owner).c_str(), access(r).c_str()));
}

// A line made without the C library or the system's help, into memory of its own: for a stack
// overflow, which leaves a handler little stack, and for the last words below.
struct plain_line {
    char *text;
    size_t capacity, length = 0;

    void put(const char *s) {
        while (*s && length + 1 < capacity) text[length++] = *s++;
        text[length] = 0;
    }
    void put_hex(uint32_t v, int least = 1) {  // at least `least` digits, as format's %0*X
        char digits[11] = "0x";
        int n = 2;
        for (int i = 7; i >= 0; --i)
            if ((v >> (4 * i)) || i < least || n > 2) digits[n++] = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
        digits[n] = 0;
        put(digits);
    }
    // What fail() starts its line with: "FILE:LINE: MODULE: ".
    void put_head() {
        length = 0;
        put(fail_context.step.empty() ? "panelhost" : fail_context.step.c_str());
        put(": ");
        if (!fail_context.module.empty()) put(fail_context.module.c_str()), put(": ");
    }
};

char emergency_text[1024];
plain_line emergency{ emergency_text, sizeof emergency_text };

[[noreturn]] void end_emergency() {
    emergency.put("\n");
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), emergency.text, DWORD(emergency.length), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), exit_error);
    for (;;) {
    }
}

// Last words, for a death no handler sees: module code that wrecks its stack pointer leaves Wine
// no stack to report the fault on, and the system kills the process outright. Where the caller
// names a file (PANELHOST_LAST_WORDS, as tools/wine-run does), it holds at every module call what
// fail() would say: the head of the line, then where module code runs, each on a line of its own.
plain_line last_words{ nullptr, 0 };

void open_last_words() {
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"PANELHOST_LAST_WORDS", path, MAX_PATH);
    if (!n || n >= MAX_PATH) return;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;  // no words then, and the caller says less
    const DWORD size = 4096;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
    if (void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size) : nullptr)
        last_words = { static_cast<char *>(view), size };
}

void say_last_words() {
    if (!last_words.text) return;
    last_words.put_head();
    last_words.put("\n");
    if (now)
        last_words.put(" in "), last_words.put(now->c_str());
    else if (!last_entered.empty())
        last_words.put(", after "), last_words.put(last_entered.c_str()), last_words.put(" returned");
    last_words.put("\n");
}

[[noreturn]] void report_stack_overflow(uint32_t address) {
    emergency.put_head();
    emergency.put("exception 0xC00000FD (stack overflow) at ");
    const known_module *in = nullptr;
    for (const known_module &k : modules)
        if (address >= k.base && address < k.end) in = &k;
    if (in)
        emergency.put(in->name.c_str()), emergency.put("+"), emergency.put_hex(address - in->base);
    else
        emergency.put_hex(address, 8);
    if (now) emergency.put(" in "), emergency.put(now->c_str());
    emergency.put(": the module's code runs out of stack (endless recursion?)");
    end_emergency();
}

// Every exception raised in module code is a fault: a gauge raises none on purpose, and has no
// handler of its own. So is an access violation or invalid instruction in no module at all (a
// jump to a wild address) while module code runs, and any fault in panelhost's own code. The
// system's own code may raise and catch exceptions of its own: those are left to it.
LONG CALLBACK first_chance(EXCEPTION_POINTERS *ep) {
    const DWORD code = ep->ExceptionRecord->ExceptionCode;
    const uint32_t address = uint32_t(uintptr_t(ep->ExceptionRecord->ExceptionAddress));
    if (code == EXCEPTION_STACK_OVERFLOW) {
        bool known = false;
        for (const known_module &k : modules) known |= address >= k.base && address < k.end;
        if (now || known) report_stack_overflow(address);
    }
    code_owner owner;
    std::string place = where(address, owner);
    const bool error = (code & 0xC0000000u) == 0xC0000000u;
    if (owner == code_owner::module || (owner == code_owner::nowhere && now) ||
        (owner == code_owner::panelhost && error))
        report(ep, owner, place);
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI unhandled(EXCEPTION_POINTERS *ep) {
    code_owner owner;
    std::string place = where(uint32_t(uintptr_t(ep->ExceptionRecord->ExceptionAddress)), owner);
    report(ep, owner, place);
}

// A module call that never returns would hang the run: a watchdog thread ends the process with a
// message once module code has run for longer than any gauge code takes by far. Every Running
// bumps `seq` at its start and end; the watchdog only ever compares it, so it never pairs a start
// time with a call that has already returned.
constexpr DWORD hang_milliseconds = 5000;  // the message below says 5 s
volatile LONG seq = 0;

DWORD WINAPI flush_transcript(void *) { return std::fflush(stdout); }

// The watchdog's life is bounded on both sides: install_fault_handlers waits until it runs, and
// the process ends only once it is parked. Wine cannot end a process cleanly while one of its
// threads is still being set up: the process then dies with SIGSEGV or prints "wine client error"
// (one run in fifty), which the wait for its start cures. Parked, it is sure to be in a wait,
// doing nothing, when the process ends.
HANDLE watchdog_running, watchdog_stop, watchdog_parked;

DWORD WINAPI watchdog(void *) {
    SetEvent(watchdog_running);
    LONG seen = seq;
    DWORD since = GetTickCount();
    while (WaitForSingleObject(watchdog_stop, 100) == WAIT_TIMEOUT) {
        const LONG current = seq;
        if (current != seen) {
            seen = current;
            since = GetTickCount();
            continue;
        }
        // Written without the C library, whose locks the hanging thread may hold; the transcript so
        // far is flushed by a thread of its own, given half a second.
        const std::string *who = now;
        if (who && GetTickCount() - since > hang_milliseconds) {
            HANDLE flushing = CreateThread(nullptr, 0, flush_transcript, nullptr, 0, nullptr);
            if (flushing) WaitForSingleObject(flushing, 500);
            emergency.put_head();
            emergency.put(who->c_str());
            emergency.put(" has not returned after 5 s: the module hangs");
            end_emergency();
        }
    }
    // Parked rather than ended: a thread's end takes the loader's lock, which a process ending
    // from a fault in a DLL entry still holds.
    SetEvent(watchdog_parked);
    Sleep(INFINITE);
    return 0;
}

void park_watchdog() {
    SetEvent(watchdog_stop);
    WaitForSingleObject(watchdog_parked, INFINITE);
}

}  // namespace

void install_fault_handlers() {
    watchdog_running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watchdog_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watchdog_parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE watching = CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
    if (!watchdog_running || !watchdog_stop || !watchdog_parked || !watching)
        fail(exit_error, "cannot start the watchdog thread: " + windows_error(GetLastError()));
    WaitForSingleObject(watchdog_running, INFINITE);
    CloseHandle(watching);
    std::atexit(park_watchdog);
    open_last_words();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
    AddVectoredExceptionHandler(1, first_chance);
    SetUnhandledExceptionFilter(unhandled);
}

void register_module(HMODULE m) {
    const uint32_t base = uint32_t(uintptr_t(m));
    for (const known_module &k : modules)
        if (k.base == base) return;
    modules.push_back({ base, base + image_size(m), file_name(m, false) });
}

void forget_module(HMODULE m) {
    std::erase_if(modules, [&](const known_module &k) { return k.base == uint32_t(uintptr_t(m)); });
}

running_module::running_module(const std::string &who) : outer(now) {
    InterlockedIncrement(&seq);
    now = &who;
    last_entered = who;
    say_last_words();
}

running_module::~running_module() {
    now = outer;
    say_last_words();
    InterlockedIncrement(&seq);
}

const std::string *running_now() { return now; }

std::string place_of(uint32_t address) {
    code_owner owner;
    return where(address, owner);
}

const char *exception_name(uint32_t code) { return code_name(code); }
