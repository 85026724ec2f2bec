#include "module/call.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "base/common.h"
#include "module/faults.h"

extern "C" {
uint32_t ph_frame = 0;    // the innermost active thunk's frame; calls nest (module -> host -> module)
uint32_t ph_ret_esp = 0;  // ESP as the callee left it, kept for a moment before ESP is restored
// Modules are built for Windows, whose threads start with this x87 control word: 53-bit
// precision, round to nearest, exceptions masked. MinGW's runtime starts with 64-bit precision.
uint16_t ph_module_fcw = module_control_word;
}

// cdecl: ph_checked_call(fn, args, nargs, out).
// Frame after the prologue, from ESP: [0..27] x87 environment before the call, [28] the outer
// frame, [32] EDI, [36] ESI, [40] EBX, [44] EBP, [48] return address, [52] fn, [56] args,
// [60] nargs, [64] out. ESP is restored from ph_frame after the call, never trusted.
asm(R"(
  .intel_syntax noprefix
  .text
  .globl _ph_checked_call
_ph_checked_call:
  push ebp
  push ebx
  push esi
  push edi
  push dword ptr [_ph_frame]
  sub esp, 28
  mov [_ph_frame], esp
  fnstenv [esp]
  fldenv [esp]                       # FNSTENV masks exceptions; put the control word back
  fldcw word ptr [_ph_module_fcw]
  mov ecx, [esp+60]
  mov edx, [esp+56]
1:
  test ecx, ecx
  jz 2f
  push dword ptr [edx+ecx*4-4]       # the last argument is pushed first
  dec ecx
  jmp 1b
2:
  mov eax, [_ph_frame]
  mov eax, [eax+52]
  mov ebx, 0xEB0CA11E
  mov esi, 0x5100CA11
  mov edi, 0xD100CA11
  mov ebp, 0xBB0CA11E
  call eax
  mov [_ph_ret_esp], esp             # MOVs leave the flags as the callee left them
  mov esp, [_ph_frame]
  pushfd
  pop ecx
  cld
  mov edx, [esp+64]
  mov [edx+0], eax
  mov [edx+4], ebx
  mov [edx+8], esi
  mov [edx+12], edi
  mov [edx+16], ebp
  mov [edx+20], ecx
  mov eax, [_ph_ret_esp]
  mov [edx+24], eax
  mov [edx+28], esp
  mov eax, [esp+4]
  mov [edx+32], eax
  mov eax, [esp+8]
  mov [edx+36], eax
  fnstenv [edx+48]
  fxam                               # C3,C2,C0 = 1,0,1: ST(0) is empty
  fnstsw ax
  and ah, 0x45
  cmp ah, 0x41
  je 3f
  fst qword ptr [edx+40]
3:
  fldenv [esp]                       # back to the x87 state from before the call
  mov eax, [esp+28]
  mov [_ph_frame], eax
  add esp, 32
  pop edi
  pop esi
  pop ebx
  pop ebp
  ret
  .att_syntax prefix
)");

namespace {
int used_registers(uint32_t tag_word) {
    int n = 0;
    for (int i = 0; i < 8; ++i) n += ((tag_word >> (2 * i)) & 3) != 3;
    return n;
}
int top(uint32_t status_word) { return (status_word >> 11) & 7; }
}  // namespace

std::string contract_breaks(const call_outcome &o, int results) {
    std::string out;
    auto add = [&](const std::string &s) { out += (out.empty() ? "" : "; ") + s; };
    int32_t moved = static_cast<int32_t>(o.esp_after - o.esp_expected);
    if (moved) add(format("ESP moved by %+d bytes", moved));
    if (o.ebx != sentinel_ebx) add("EBX not preserved");
    if (o.esi != sentinel_esi) add("ESI not preserved");
    if (o.edi != sentinel_edi) add("EDI not preserved");
    if (o.ebp != sentinel_ebp) add("EBP not preserved");
    int held = used_registers(o.fenv_after[2]) - used_registers(o.ftw_before);
    int pushed = (top(o.fsw_before) - top(o.fenv_after[1])) & 7;
    if (pushed > 4) pushed -= 8;
    if (held != results)
        add(format("x87 stack holds %d value%s after the call, expected %d", held, held == 1 ? "" : "s", results));
    else if (pushed != results)
        add(format("x87 stack top moved by %d, expected %d (a value popped that was not pushed)", pushed, results));
    if ((o.fenv_after[0] & 0x0F3F) != (module_control_word & 0x0F3F))
        add(format("x87 control word left at 0x%04X, not 0x%04X", o.fenv_after[0] & 0xFFFF,
                   unsigned(module_control_word)));
    if (o.eflags & 0x400) add("direction flag left set");
    return out;
}

namespace {
call_outcome checked(const std::string &who, uint32_t fn, std::initializer_list<uint32_t> args, int results) {
    call_outcome o{};
    {
        running_module running(who);  // calls nest (module -> host -> module): the outer one runs again after
        ph_checked_call(fn, args.begin(), uint32_t(args.size()), &o);
    }
    std::string broken = contract_breaks(o, results);
    if (!broken.empty()) fail(exit_error, "calling contract broken by " + who + ": " + broken);
    return o;
}
}  // namespace

uint32_t call_module(const std::string &who, uint32_t fn, std::initializer_list<uint32_t> args) {
    return checked(who, fn, args, 0).eax;
}

double call_module_double(const std::string &who, uint32_t fn, std::initializer_list<uint32_t> args) {
    return checked(who, fn, args, 1).st0;
}
