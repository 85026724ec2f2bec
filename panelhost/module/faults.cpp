#include "module/faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/common.h"
#include "base/outcome.h"
#include "module/pe.h"

namespace {

const std::string *now = nullptr;  // the innermost module call, or null
std::string last_entered;          // the last module call begun, kept after it returns

struct known_module {
    uint32_t base, end;
    std::string name;
};
std::vector<known_module> modules;  // the gauge and its companions: module code

uint32_t image_size(HMODULE m) { return pe::read_headers(pe::loaded_module(m)).image_size; }

// A line made without the C library or the heap, into memory of its own: what the fault handler
// says, since the fault may have broken the heap (a write past a buffer) or left a handler little
// stack (a stack overflow); and the last words below.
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
    // Text that may name show's private copies, with the files they copy named instead.
    void put_names(const char *s) {
        while (*s && length + 1 < capacity) {
            const char *original = nullptr;
            if (const size_t copy = original_at ? original_at(s, original) : 0) {
                put(original);
                s += copy;
            } else {
                text[length++] = *s++;
                text[length] = 0;
            }
        }
    }
    // What fail() starts its line with: "FILE:LINE: MODULE: ".
    void put_head() {
        length = 0;
        put_names(fail_context.step.empty() ? "panelhost" : fail_context.step.c_str());
        put(": ");
        if (!fail_context.module.empty()) put_names(fail_context.module.c_str()), put(": ");
    }
};

// The process ends with one line: the first thread to end it says its own, the others nothing.
volatile LONG ending = 0;

[[noreturn]] void end_with(plain_line &line, run_outcome outcome = run_outcome::stopped) {
    if (InterlockedCompareExchange(&ending, 1, 0) == 0) {
        say_outcome(outcome);
        line.put("\n");
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.text, DWORD(line.length), &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), exit_error);
    for (;;) {
    }
}

// The transcript so far goes out before the line that ends it, flushed by a thread of its own and
// given half a second: the C library's lock on it may be held by the thread that faulted or hangs.
DWORD WINAPI flush_transcript(void *) { return std::fflush(stdout); }
void flush_transcript_briefly() {
    HANDLE flushing = CreateThread(nullptr, 0, flush_transcript, nullptr, 0, nullptr);
    if (flushing) WaitForSingleObject(flushing, 500);
}

// ---- where an address lies, found without the heap ----

// The folders the system's own modules come from (Wine's builtin DLLs report them too), in lower
// case with a final backslash; read at the start.
wchar_t system_folders[2][MAX_PATH + 1];

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

void read_system_folders() {
    UINT(*const reads[2])
    (wchar_t *, UINT) = { [](wchar_t *d, UINT n) { return GetSystemDirectoryW(d, n); },
                          [](wchar_t *d, UINT n) { return GetWindowsDirectoryW(d, n); } };
    for (int i = 0; i < 2; ++i) {
        wchar_t *folder = system_folders[i];
        UINT n = reads[i](folder, MAX_PATH);
        if (!n || n >= MAX_PATH) n = 0;
        for (UINT k = 0; k < n; ++k) folder[k] = ascii_lower(folder[k]);
        if (n) folder[n++] = L'\\';
        folder[n] = 0;
    }
}

bool in_system_folder(const wchar_t *path) {
    for (const wchar_t *folder : system_folders) {
        size_t k = 0;
        while (folder[k] && ascii_lower(path[k]) == folder[k]) ++k;
        if (folder[0] && !folder[k]) return true;
    }
    return false;
}

enum class code_owner { module, panelhost, system, nowhere };

struct code_place {
    code_owner owner = code_owner::nowhere;
    uint32_t base = 0;
    const known_module *known = nullptr;  // a gauge or a companion
    HMODULE handle = nullptr;             // any other module
};

code_place place_at(uint32_t address) {
    code_place p;
    for (const known_module &k : modules)
        if (address >= k.base && address < k.end) return p.owner = code_owner::module, p.base = k.base, p.known = &k, p;
    HMODULE m = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(uintptr_t(address)), &m) ||
        !m)
        return p;
    const uint32_t base = uint32_t(uintptr_t(m));
    if (address < base || address - base >= image_size(m)) return p;  // (0 names the program)
    p.base = base, p.handle = m;
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
    path[n < MAX_PATH ? n : 0] = 0;
    // Not the system's and not ours: a module a gauge brought along (a module loading, whose DLL
    // entry runs before it is registered, or one a companion imports from).
    p.owner = m == GetModuleHandleW(nullptr) ? code_owner::panelhost
              : in_system_folder(path)       ? code_owner::system
                                             : code_owner::module;
    return p;
}

void put_module_name(plain_line &line, const code_place &p) {
    if (p.known) return line.put(p.known->name.c_str());
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(p.handle, path, MAX_PATH);
    path[n < MAX_PATH ? n : 0] = 0;
    const wchar_t *name = path;
    for (const wchar_t *c = path; *c; ++c)
        if (*c == L'\\' || *c == L'/') name = c + 1;
    char utf8[3 * MAX_PATH + 1];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (bytes > 0) line.put(utf8);
}

// "pitchnudge.gau+0x10C1", "ntdll.dll+0x2B048 (the system's own code)", "0x00000000 (in no module)".
void put_place(plain_line &line, uint32_t address, const code_place &p) {
    if (p.owner == code_owner::nowhere) return line.put_hex(address, 8), line.put(" (in no module)");
    put_module_name(line, p);
    line.put("+");
    line.put_hex(address - p.base);
    if (p.owner == code_owner::panelhost) line.put(" (panelhost's own code)");
    if (p.owner == code_owner::system) line.put(" (the system's own code)");
}

// " in ROUTINE", or the last routine entered.
void put_routine(plain_line &line, code_owner owner) {
    if (now) return line.put(" in "), line.put_names(now->c_str());
    if (last_entered.empty()) return;
    line.put(owner == code_owner::nowhere ? " after " : ", after ");
    line.put_names(last_entered.c_str());
    line.put(owner == code_owner::nowhere ? " (the last routine entered)" : " returned");
}

// ", reading address 0x50002274" for an access violation.
void put_access(plain_line &line, const EXCEPTION_RECORD *r) {
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2) return;
    const ULONG_PTR how = r->ExceptionInformation[0];
    line.put(how == 0 ? ", reading address " : how == 8 ? ", executing address " : ", writing address ");
    line.put_hex(uint32_t(r->ExceptionInformation[1]), 8);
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
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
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

void put_exception(plain_line &line, DWORD code) {
    line.put("exception ");
    line.put_hex(code, 8);
    line.put(" (");
    line.put(code_name(code));
    line.put(")");
}

// ---- reporting a fault: once, and never again from inside the report ----

char report_text[1024];
plain_line report{ report_text, sizeof report_text };
volatile LONG reporter = 0;  // the thread that reports a fault, whose line ends the process
volatile LONG report_made = 0;
size_t report_head = 0;  // the length of its head, once made
// Per thread: the exception the handler is handling. One raised while it does is the handler's
// own, on memory the first one broke; handled like the first, it would fault again and again
// until the stack ran out.
DWORD in_handler = TLS_OUT_OF_INDEXES;

// The report for this thread; a thread that finds another reporting waits for it to end the process.
void take_report() {
    const LONG me = LONG(GetCurrentThreadId()), was = InterlockedCompareExchange(&reporter, me, 0);
    if (was != 0 && was != me) Sleep(INFINITE);
}

[[noreturn]] void end_report(run_outcome outcome = run_outcome::stopped) {
    InterlockedExchange(&report_made, 1);
    flush_transcript_briefly();
    end_with(report, outcome);
}

volatile LONG faults_in_handler = 0;

// What can be said of the first fault without the memory it may have broken: its code and address,
// after the head when that was made.
[[noreturn]] void fault_in_handler(const EXCEPTION_RECORD *first, const EXCEPTION_RECORD *r) {
    take_report();
    if (!report_made) {
        // The head, unless making it is what faulted again.
        const bool again = InterlockedIncrement(&faults_in_handler) > 1;
        if (!report_head && !again) report.put_head(), report_head = report.length;
        report.length = again ? 0 : report_head;
        report.text[report.length] = 0;
        if (!report.length) report.put("panelhost: ");
        put_exception(report, first->ExceptionCode);
        report.put(" at ");
        report.put_hex(uint32_t(uintptr_t(first->ExceptionAddress)), 8);
        report.put(", then ");
        put_exception(report, r->ExceptionCode);
        report.put(" at ");
        report.put_hex(uint32_t(uintptr_t(r->ExceptionAddress)), 8);
        report.put(" while reporting it: the fault broke what panelhost needs to say more");
    }
    end_with(report);  // the transcript stays where it is: flushing it may be what faulted
}

[[noreturn]] void report_fault(const EXCEPTION_RECORD *r, const code_place &p) {
    const uint32_t address = uint32_t(uintptr_t(r->ExceptionAddress));
    report.put_head();
    report_head = report.length;
    put_exception(report, r->ExceptionCode);
    report.put(" at ");
    put_place(report, address, p);
    put_routine(report, p.owner);
    put_access(report, r);
    end_report(p.owner == code_owner::system ? run_outcome::system_fault : run_outcome::stopped);
}

[[noreturn]] void report_stack_overflow(uint32_t address) {
    report.put_head();
    report_head = report.length;
    put_exception(report, EXCEPTION_STACK_OVERFLOW);
    report.put(" at ");
    const known_module *in = nullptr;
    for (const known_module &k : modules)
        if (address >= k.base && address < k.end) in = &k;
    if (in)
        report.put(in->name.c_str()), report.put("+"), report.put_hex(address - in->base);
    else
        report.put_hex(address, 8);
    if (now) report.put(" in "), report.put_names(now->c_str());
    report.put(": the module's code runs out of stack (endless recursion?)");
    end_report();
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

// Every exception raised in module code is a fault: a gauge raises none on purpose, and has no
// handler of its own. So is an access violation or invalid instruction in no module at all (a
// jump to a wild address) while module code runs, and any fault in panelhost's own code. The
// system's own code may raise and catch exceptions of its own: those are left to it.
LONG CALLBACK first_chance(EXCEPTION_POINTERS *ep) {
    const EXCEPTION_RECORD *r = ep->ExceptionRecord;
    if (const void *first = TlsGetValue(in_handler)) fault_in_handler(static_cast<const EXCEPTION_RECORD *>(first), r);
    TlsSetValue(in_handler, const_cast<EXCEPTION_RECORD *>(r));
    const DWORD code = r->ExceptionCode;
    const uint32_t address = uint32_t(uintptr_t(r->ExceptionAddress));
    if (code == EXCEPTION_STACK_OVERFLOW) {
        bool known = false;
        for (const known_module &k : modules) known |= address >= k.base && address < k.end;
        if (now || known) take_report(), report_stack_overflow(address);
    }
    const code_place p = place_at(address);
    const bool error = (code & 0xC0000000u) == 0xC0000000u;
    if (p.owner == code_owner::module || (p.owner == code_owner::nowhere && now) ||
        (p.owner == code_owner::panelhost && error))
        take_report(), report_fault(r, p);
    TlsSetValue(in_handler, nullptr);
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI unhandled(EXCEPTION_POINTERS *ep) {
    const EXCEPTION_RECORD *r = ep->ExceptionRecord;
    if (const void *first = TlsGetValue(in_handler)) fault_in_handler(static_cast<const EXCEPTION_RECORD *>(first), r);
    TlsSetValue(in_handler, const_cast<EXCEPTION_RECORD *>(r));
    take_report();
    report_fault(r, place_at(uint32_t(uintptr_t(r->ExceptionAddress))));
}

// A module call that never returns would hang the run: a watchdog thread ends the process with a
// message once module code has run for longer than any gauge code takes by far. Every Running
// bumps `seq` at its start and end; the watchdog only ever compares it, so it never pairs a start
// time with a call that has already returned. It also ends a process whose main thread is gone
// (the system ends a thread whose fault it cannot deliver), which its own thread would keep alive.
constexpr DWORD hang_milliseconds = 5000;  // the message below says 5 s
volatile LONG seq = 0;
char watchdog_text[1024];
plain_line watchdog_line{ watchdog_text, sizeof watchdog_text };

// The watchdog's life is bounded on both sides: install_fault_handlers waits until it runs, and
// the process ends only once it is parked. Wine cannot end a process cleanly while one of its
// threads is still being set up: the process then dies with SIGSEGV or prints "wine client error"
// (one run in fifty), which the wait for its start cures. Parked, it is sure to be in a wait,
// doing nothing, when the process ends.
HANDLE watchdog_running, watchdog_stop, watchdog_parked, main_thread;

// Written without the C library, whose locks the hanging thread may hold.
[[noreturn]] void end_hang(const std::string &who) {
    flush_transcript_briefly();
    if (report_made) end_with(report);  // a report that hangs on its way out
    watchdog_line.put_head();
    watchdog_line.put_names(who.c_str());
    watchdog_line.put(" has not returned after 5 s: the module hangs");
    end_with(watchdog_line);
}

// The main thread's stack went with it: what ran there is told by the copy kept of its name.
[[noreturn]] void end_without_main_thread() {
    flush_transcript_briefly();
    watchdog_line.put_head();
    watchdog_line.put("the main thread ended without ending the run");
    if (!last_entered.empty())
        watchdog_line.put(" (the last routine entered: "), watchdog_line.put_names(last_entered.c_str()),
            watchdog_line.put(")");
    watchdog_line.put(": the system ends a thread whose fault it cannot report, or module code ended it");
    end_with(watchdog_line);
}

DWORD WINAPI watchdog(void *) {
    SetEvent(watchdog_running);
    LONG seen = seq;
    DWORD since = GetTickCount();
    const HANDLE waits[2] = { watchdog_stop, main_thread };
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, 100);
        if (woken == WAIT_OBJECT_0) break;
        if (woken == WAIT_OBJECT_0 + 1) end_without_main_thread();
        const LONG current = seq;
        if (current != seen) {
            seen = current;
            since = GetTickCount();
            continue;
        }
        const std::string *who = now;
        if (who && GetTickCount() - since > hang_milliseconds) end_hang(*who);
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
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, SYNCHRONIZE, FALSE, 0);
    in_handler = TlsAlloc();
    read_system_folders();
    HANDLE watching = main_thread && in_handler != TLS_OUT_OF_INDEXES
                          ? CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr)
                          : nullptr;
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
    char text[3 * MAX_PATH + 1] = "";
    plain_line name{ text, sizeof text };
    code_place p;
    p.handle = m;
    put_module_name(name, p);
    modules.push_back({ base, base + image_size(m), text });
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
    char text[1024];
    plain_line line{ text, sizeof text };
    text[0] = 0;
    put_place(line, address, place_at(address));
    return text;
}

const char *exception_name(uint32_t code) { return code_name(code); }
