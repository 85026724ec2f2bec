#include "call.hpp"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "common.hpp"
#include "faults.hpp"

extern "C" {
uint32_t ph_frame = 0;     // the innermost active thunk's frame; calls nest (module -> host -> module)
uint32_t ph_ret_esp = 0;   // ESP as the callee left it, kept for a moment before ESP is restored
// Modules are built for Windows, whose threads start with this x87 control word: 53-bit
// precision, round to nearest, exceptions masked. MinGW's runtime starts with 64-bit precision.
uint16_t ph_module_fcw = ModuleControlWord;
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
int usedRegisters(uint32_t tagWord) {
  int n = 0;
  for (int i = 0; i < 8; ++i) n += ((tagWord >> (2 * i)) & 3) != 3;
  return n;
}
int top(uint32_t statusWord) { return (statusWord >> 11) & 7; }
}  // namespace

std::string contractBreaks(const CallOutcome& o, int results) {
  std::string out;
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : "; ") + s; };
  int32_t moved = static_cast<int32_t>(o.espAfter - o.espExpected);
  if (moved) add(format("ESP moved by %+d bytes", moved));
  if (o.ebx != SentinelEbx) add("EBX not preserved");
  if (o.esi != SentinelEsi) add("ESI not preserved");
  if (o.edi != SentinelEdi) add("EDI not preserved");
  if (o.ebp != SentinelEbp) add("EBP not preserved");
  int held = usedRegisters(o.fenvAfter[2]) - usedRegisters(o.ftwBefore);
  int pushed = (top(o.fswBefore) - top(o.fenvAfter[1])) & 7;
  if (pushed > 4) pushed -= 8;
  if (held != results)
    add(format("x87 stack holds %d value%s after the call, expected %d", held, held == 1 ? "" : "s",
               results));
  else if (pushed != results)
    add(format("x87 stack top moved by %d, expected %d (a value popped that was not pushed)", pushed,
               results));
  if ((o.fenvAfter[0] & 0x0F3F) != (ModuleControlWord & 0x0F3F))
    add(format("x87 control word left at 0x%04X, not 0x%04X", o.fenvAfter[0] & 0xFFFF, unsigned(ModuleControlWord)));
  if (o.eflags & 0x400) add("direction flag left set");
  return out;
}

namespace {
CallOutcome checked(const std::string& who, uint32_t fn, std::initializer_list<uint32_t> args,
                    int results) {
  CallOutcome o{};
  std::vector<uint32_t> a(args);
  {
    Running running(who);  // calls nest (module -> host -> module): the outer one runs again after
    ph_checked_call(fn, a.data(), a.size(), &o);
  }
  std::string broken = contractBreaks(o, results);
  if (!broken.empty()) fail(ExitError, "calling contract broken by " + who + ": " + broken);
  return o;
}
}  // namespace

uint32_t callModule(const std::string& who, uint32_t fn, std::initializer_list<uint32_t> args) {
  return checked(who, fn, args, 0).eax;
}

double callModuleDouble(const std::string& who, uint32_t fn, std::initializer_list<uint32_t> args) {
  return checked(who, fn, args, 1).st0;
}
