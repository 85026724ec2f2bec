// A fault anywhere while panelhost runs, above all in module code, ends the run with one line:
// `FILE:LINE: MODULE: exception CODE at NAME+OFFSET in ROUTINE` and exit code 2, ROUTINE being
// the module code that ran (or, where the address lies in no module, the last routine entered).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// A vectored handler first, so that module code faults are reported before any handler of the
// system sees them (the loader catches faults in a DLL entry and only returns an error code), and
// an unhandled-exception filter last, for faults in the system's own code.
void install_fault_handlers();

// Modules whose code is module code: the gauge and its companions. Addresses in them are named
// NAME+OFFSET from the module's file name.
void register_module(HMODULE module);
// A module unloaded (show reloads a rebuilt one): its addresses are no longer module code.
void forget_module(HMODULE module);

// What is running: set while module code runs (innermost call) and kept after it returns as the
// last routine entered. Cheap: a pointer, no copy.
struct running_module {
    explicit running_module(const std::string &who);
    ~running_module();
    running_module(const running_module &) = delete;
    running_module &operator=(const running_module &) = delete;

private:
    const std::string *outer;
};

// The innermost module call running now, or null.
const std::string *running_now();

// "pitchnudge.gau+0x10C1", "ntdll.dll+0x2B048 (the system's own code)", "0x00000000 (in no
// module)": where an address lies, for messages.
std::string place_of(uint32_t address);

// An exception code by the name messages give it ("access violation"), or "exception": also the
// exit code Windows gives a process that such a fault ended.
const char *exception_name(uint32_t code);
