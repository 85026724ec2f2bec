// Every call from panelhost into module code goes through one checked-call thunk, so that a
// module that breaks the calling contract (stdcall: the callee pops its arguments and keeps
// EBX, ESI, EDI, EBP; an empty x87 stack except for a double result in ST(0); the x87
// control word and DF as they were)
// is caught at the call that broke it rather than as a mysterious crash later.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// What the thunk saw when the callee returned. Layout shared with the assembly.
struct call_outcome {
    uint32_t eax, ebx, esi, edi, ebp, eflags;
    uint32_t esp_after, esp_expected;  // ESP after the return, and where it should be
    uint32_t fsw_before, ftw_before;   // x87 status and tag words before the call
    double st0;                        // ST(0) after the call, if it was not empty
    uint32_t fenv_after[7];            // x87 environment after the call (FNSTENV layout)
};
static_assert(offsetof(call_outcome, st0) == 40 && offsetof(call_outcome, fenv_after) == 48);

// The values the thunk loads into the callee-saved registers before each call.
enum : uint32_t {
    sentinel_ebx = 0xEB0CA11E,
    sentinel_esi = 0x5100CA11,
    sentinel_edi = 0xD100CA11,
    sentinel_ebp = 0xBB0CA11E,
};

// The innermost active call's frame, 0 while no module code runs.
extern "C" uint32_t ph_frame;
// The x87 control word module code runs with; a callee must leave it so.
enum : uint16_t { module_control_word = 0x027F };

extern "C" void ph_checked_call(uint32_t fn, const uint32_t *args, uint32_t nargs, call_outcome *out);

// The broken parts of the contract, e.g. "ESP moved by -8 bytes; EBX not preserved", or "".
// `results` is the number of values the callee must leave on the x87 stack (1 for a callback).
std::string contract_breaks(const call_outcome &o, int results);

// Calls fn(args...) through the thunk; a broken contract stops the run naming `who`.
uint32_t call_module(const std::string &who, uint32_t fn, std::initializer_list<uint32_t> args);
double call_module_double(const std::string &who, uint32_t fn, std::initializer_list<uint32_t> args);
