// `panelhost selftest`: checks the host's own checks. Above all the checked-call thunk: hand-
// written functions that keep or break the calling contract in one way each must be told apart.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "module/call.h"
#include "base/common.h"
#include "module/loader.h"
#include "module/pe.h"
#include "module/records.h"
#include "picture/render.h"

extern "C" {
// Routines from the asm block below, declared as void() only so that their addresses can be taken.
// Each is reached through ph_checked_call with an argument array, never called directly from C++,
// so these declarations do not describe their real arguments or results.
void st_sub_stdcall(), st_sub_cdecl(), st_load_double(), st_keeps_all(), st_sum_sentinels(), st_pops_too_much(),
    st_clobbers_ebx(), st_clobbers_esi(), st_clobbers_edi(), st_clobbers_ebp(), st_cdecl_clobbers_ebx(),
    st_returns_no_double(), st_returns_two_doubles(), st_leaves_value(), st_pops_empty_stack(), st_sets_direction(),
    st_calls_host(), st_precision(), st_sets_control_word();
}

// Each function takes the arguments noted; "stdcall" ones pop them, the broken ones do not.
asm(R"(
  .intel_syntax noprefix
  .text
_st_sub_stdcall:            # (a, b) -> a - b
  mov eax, [esp+4]
  sub eax, [esp+8]
  ret 8
_st_sub_cdecl:              # (a, b) -> a - b, leaves its arguments to the caller
  mov eax, [esp+4]
  sub eax, [esp+8]
  ret
_st_load_double:            # (double*) -> *p in ST(0)
  mov eax, [esp+4]
  fld qword ptr [eax]
  ret 4
_st_keeps_all:              # (a) -> a, using every callee-saved register on the way
  push ebx
  push esi
  push edi
  push ebp
  mov ebx, 1
  mov esi, 2
  mov edi, 3
  mov ebp, 4
  mov eax, [esp+20]
  pop ebp
  pop edi
  pop esi
  pop ebx
  ret 4
_st_sum_sentinels:          # () -> EBX + ESI + EDI + EBP as loaded by the thunk
  mov eax, ebx
  add eax, esi
  add eax, edi
  add eax, ebp
  ret
_st_pops_too_much:          # (a), pops 8 bytes
  ret 8
_st_clobbers_ebx:           # (a)
  xor ebx, ebx
  ret 4
_st_clobbers_esi:
  xor esi, esi
  ret 4
_st_clobbers_edi:
  xor edi, edi
  ret 4
_st_clobbers_ebp:
  xor ebp, ebp
  ret 4
_st_cdecl_clobbers_ebx:     # (a), pops nothing
  mov ebx, 1
  ret
_st_returns_no_double:      # (p) callback that forgets its result
  ret 4
_st_returns_two_doubles:    # (p)
  fld1
  fld1
  ret 4
_st_leaves_value:           # () routine that leaves a value on the x87 stack
  fldz
  ret
_st_pops_empty_stack:       # () pops a value it never pushed
  fstp st(0)
  ret
_st_sets_direction:         # ()
  std
  ret
_st_precision:              # () -> (1 + 2^-60) - 1 in ST(0): 0 at 53-bit precision
  push 0x3C300000              # 2^-60 as a double
  push 0
  fld1
  fld qword ptr [esp]
  faddp st(1), st
  fld1
  fsubp st(1), st
  add esp, 8
  ret
_st_sets_control_word:      # () switches to 64-bit precision and leaves it so
  push 0x037F
  fldcw word ptr [esp]
  add esp, 4
  ret
_st_calls_host:             # (host function) -> host(7) + 1, the host function being stdcall
  mov eax, [esp+4]
  push 7
  call eax
  inc eax
  ret 4
  .att_syntax prefix
)");

namespace {
// Tallies kept by check. selftest prints both at the end and returns exit_failed when failed_count
// is nonzero.
int passed = 0, failed_count = 0;

// Records one outcome. It increments whichever counter ok selects and prints "ok" or "FAIL" before
// the name. The detail is printed only for a failure, and only when it is not empty.
void check(const std::string &name, bool ok, const std::string &detail = "") {
    (ok ? passed : failed_count)++;
    // The temporary made by ": " + detail lives until the end of the full expression, so its c_str
    // is still valid while printf runs.
    std::printf("%s %s%s\n", ok ? "ok  " : "FAIL", name.c_str(), ok || detail.empty() ? "" : (": " + detail).c_str());
}

// Narrows a function pointer to the 32-bit form that ph_checked_call takes. The routines are
// 32-bit x86 code, so their addresses fit.
uint32_t addr(void (*f)()) { return uint32_t(uintptr_t(f)); }

// Counts the x87 registers in use by reading the tag word of the saved x87 environment.
int x87Used() {  // registers in use on the host's own x87 stack
    uint32_t env[7];
    // fnstenv masks the x87 exceptions as a side effect. Loading the same 28-byte environment
    // straight back with fldenv undoes that, so the host's control word is unchanged.
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env));
    int n = 0;
    // The tag word is the low half of the third dword, with two bits per physical register, and 3
    // means empty. With tag word 0x3FFF only register 7's pair is 00, so n becomes 1.
    for (int i = 0; i < 8; ++i) n += ((env[2] >> (2 * i)) & 3) != 3;
    return n;
}

// ---- the thunk ----

double seven = 7.25;
// Holds the complaint from the nested checked call made by host_inner or host_inner_broken. It is
// a global because those functions are reached from module code, and the outer case's result
// lambda reads it afterwards.
std::string inner_breaks;

// Called by st_calls_host from inside a checked call: makes a checked call of its own.
extern "C" uint32_t __attribute__((stdcall)) host_inner(uint32_t a) {
    // Runs while st_calls_host is still inside the outer checked call. With a = 7 this inner call
    // returns 7 - 2 = 5, and the module adds 1, so the outer EAX must be 6.
    call_outcome o{};
    uint32_t args[] = { a, 2 };
    // st_sub_stdcall pops its 8 bytes of arguments, so this inner call keeps the contract and must
    // report nothing.
    ph_checked_call(addr(st_sub_stdcall), args, 2, &o);
    // Expects 0 x87 results, because the routine returns in EAX.
    inner_breaks = contract_breaks(o, 0);
    // The stdcall attribute makes this function pop its one argument. st_calls_host needs that,
    // because it pushes 7 and never removes it.
    return o.eax;
}
// Same as host_inner, but the inner callee is st_sub_cdecl, which leaves its 8 bytes of arguments
// on the stack. EAX is still 7 - 2 = 5, so the outer call still yields 6.
extern "C" uint32_t __attribute__((stdcall)) host_inner_broken(uint32_t a) {
    call_outcome o{};
    uint32_t args[] = { a, 2 };
    ph_checked_call(addr(st_sub_cdecl), args, 2, &o);
    // The outer test requires exactly "ESP moved by -8 bytes" here, while its own outcome must
    // stay clean. That shows the break was charged to the inner call only.
    inner_breaks = contract_breaks(o, 0);
    return o.eax;
}

// Runs each hand-written routine through ph_checked_call and compares the text from
// contract_breaks, as a whole, with the expected complaint. Then it checks the result, and checks
// that the host's x87 stack, direction flag and control word came back unchanged.
void thunk_cases() {
    // One case per contract rule. When a routine breaks two rules, the complaint must list them in
    // the order and joining that contract_breaks uses, as "cdecl and clobbers EBX" shows.
    struct test_case {
        const char *name;
        void (*fn)();
        std::vector<uint32_t> args;
        int results;                                              // values the callee must leave on the x87 stack
        const char *breaks;                                       // the exact complaint, "" for a kept contract
        std::function<std::string(const call_outcome &)> result;  // "" when the result is right
    };
    // Builds a checker for an expected EAX. The inner lambda captures want by value, so the
    // checker outlives this call, and it returns "" on a match.
    auto eax_is = [](uint32_t want) {
        return [want](const call_outcome &o) {
            return o.eax == want ? "" : format("EAX %s, expected %s", hex(o.eax).c_str(), hex(want).c_str());
        };
    };
    // The address of seven as a 32-bit argument, from which st_load_double loads 7.25. The broken
    // callbacks get the same address and ignore it.
    uint32_t seven_at = uint32_t(uintptr_t(&seven));
    // ESP is reported relative to where a callee that pops its arguments would leave it.
    // st_sub_cdecl pops none of its 8 bytes, giving -8. st_pops_too_much takes one 4-byte argument
    // but returns with ret 8, giving +4.
    const test_case cases[] = {
        { "stdcall, arguments in order", st_sub_stdcall, { 10, 3 }, 0, "", eax_is(7) },
        { "stdcall callback returning a double",
          st_load_double,
          { seven_at },
          1,
          "",
          [](const call_outcome &o) { return o.st0 == 7.25 ? "" : "ST(0) " + show(o.st0); } },
        { "saves and restores every callee-saved register", st_keeps_all, { 42 }, 0, "", eax_is(42) },
        { "callee sees the sentinels",
          st_sum_sentinels,
          {},
          0,
          "",
          eax_is(sentinel_ebx + sentinel_esi + sentinel_edi + sentinel_ebp) },
        { "cdecl function", st_sub_cdecl, { 10, 3 }, 0, "ESP moved by -8 bytes", eax_is(7) },
        { "pops too much", st_pops_too_much, { 1 }, 0, "ESP moved by +4 bytes", nullptr },
        { "clobbers EBX", st_clobbers_ebx, { 1 }, 0, "EBX not preserved", nullptr },
        { "clobbers ESI", st_clobbers_esi, { 1 }, 0, "ESI not preserved", nullptr },
        { "clobbers EDI", st_clobbers_edi, { 1 }, 0, "EDI not preserved", nullptr },
        { "clobbers EBP", st_clobbers_ebp, { 1 }, 0, "EBP not preserved", nullptr },
        { "cdecl and clobbers EBX",
          st_cdecl_clobbers_ebx,
          { 1 },
          0,
          "ESP moved by -4 bytes; EBX not preserved",
          nullptr },
        { "callback without a result",
          st_returns_no_double,
          { seven_at },
          1,
          "x87 stack holds 0 values after the call, expected 1",
          nullptr },
        { "callback leaving two values",
          st_returns_two_doubles,
          { seven_at },
          1,
          "x87 stack holds 2 values after the call, expected 1",
          nullptr },
        { "routine leaving a value",
          st_leaves_value,
          {},
          0,
          "x87 stack holds 1 value after the call, expected 0",
          nullptr },
        { "routine popping an empty stack",
          st_pops_empty_stack,
          {},
          0,
          "x87 stack top moved by -1, expected 0 (a value popped that was not pushed)",
          nullptr },
        { "double expected from a routine that returns none",
          st_sub_stdcall,
          { 1, 1 },
          1,
          "x87 stack holds 0 values after the call, expected 1",
          nullptr },
        { "direction flag left set", st_sets_direction, {}, 0, "direction flag left set", nullptr },
        { "module code runs at 53-bit precision",
          st_precision,
          {},
          1,
          "",
          [](const call_outcome &o) { return o.st0 == 0.0 ? "" : "ST(0) " + show(o.st0); } },
        { "x87 control word left changed",
          st_sets_control_word,
          {},
          0,
          "x87 control word left at 0x037F, not 0x027F",
          nullptr },
        { "module calls the host, which calls the module",
          st_calls_host,
          { uint32_t(uintptr_t(&host_inner)) },
          0,
          "",
          [](const call_outcome &o) {
              // Expects 6, from 7 - 2 + 1. Any complaint from the inner call is appended, so a
              // clean inner call is also required.
              std::string r = o.eax == 6 ? "" : "EAX " + hex(o.eax) + " ";
              return inner_breaks.empty() ? r : r + "inner call reported '" + inner_breaks + "'";
          } },
        { "a broken inner call does not spill into the outer one",
          st_calls_host,
          { uint32_t(uintptr_t(&host_inner_broken)) },
          0,
          "",
          [](const call_outcome &o) {
              // The same EAX of 6 is expected, because st_sub_cdecl still computes 7 - 2; only the
              // stack handling differs.
              std::string r = o.eax == 6 ? "" : "EAX " + hex(o.eax) + " ";
              // Here the inner call must have reported exactly its cdecl break, and anything else
              // is shown as a failure.
              return inner_breaks == "ESP moved by -8 bytes" ? r : r + "inner call reported '" + inner_breaks + "'";
          } },
    };
    // The host's control word before any case. It is compared after each case, so a change such as
    // st_sets_control_word's 0x037F is caught if it reaches the host.
    uint16_t host_control_word;
    asm volatile("fnstcw %0" : "=m"(host_control_word));
    for (const test_case &c : cases) {
        call_outcome o{};
        ph_checked_call(addr(c.fn), c.args.data(), c.args.size(), &o);
        // c.results tells contract_breaks how many x87 values a correct callee leaves: 1 for the
        // double-returning cases and 0 otherwise.
        std::string got = contract_breaks(o, c.results);
        std::string detail;
        // The comparison is an exact string match, so any change of wording in contract_breaks
        // needs these expectations changed with it.
        if (got != c.breaks) detail = "reported '" + got + "', expected '" + c.breaks + "'";
        // A result check runs even when the complaint already differed, so both problems show in
        // one detail line. A null result means there is nothing to check.
        if (c.result)
            if (std::string r = c.result(o); !r.empty()) detail += (detail.empty() ? "" : "; ") + r;
        // Whatever a callee left on the x87 stack, or popped from it, must not reach the host.
        // Between calls x87Used must be back at 0.
        if (int n = x87Used()) detail += format("; host x87 stack left with %d values", n);
        uint32_t flags;
        // Reads EFLAGS. Bit 10 (0x400) is the direction flag, which st_sets_direction sets and
        // which the host must not see set afterwards.
        asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
        if (flags & 0x400) detail += "; host left with the direction flag set";
        uint16_t cw;
        asm volatile("fnstcw %0" : "=m"(cw));
        // Compared with the word saved before the loop, in hexadecimal, as in the control-word
        // complaint.
        if (cw != host_control_word) detail += format("; host control word left at 0x%04X", cw);
        check("thunk: " + std::string(c.name), detail.empty(), detail);
    }
    // After every case, nested calls included, ph_frame must read 0 again.
    check("thunk: no frame left active", ph_frame == 0, hex(ph_frame));
}

// ---- bitmaps ----

struct dib_info {
    // These defaults are the 2x2, 8-bit, two-colour picture that most bitmap cases start from.
    int32_t width = 2, height = 2;
    uint16_t planes = 1, bits = 8;
    // colours is the count written into the header, and palette_written is how many 4-byte entries
    // are actually emitted. They can differ, as in "0 colours means 256", which declares 256
    // entries but writes 2.
    uint32_t header_size = 40, compression = 0, colours = 2, palette_written = 2;
    std::vector<uint32_t> masks;  // red, green, blue: after a 40-byte header, else inside it
    std::vector<uint8_t> pixels;  // as stored, rows padded
    // Serializes the header, the masks, the palette and then the pixels, with no file header in
    // front. Header bytes not set here, offsets 20 to 31 and 36 to 39, stay zero.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b(40);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
        auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
        put32(0, header_size), put32(4, width), put32(8, height), put16(12, planes), put16(14, bits);
        put32(16, compression), put32(32, colours);
        // Pads the header out to header_size for the later versions. Sizes outside 41 to 199 keep
        // 40 bytes, so the 12-byte core-header case writes 40 bytes but declares 12.
        b.resize(header_size > 40 && header_size < 200 ? header_size : 40);
        // Masks go at offsets 40, 44 and 48. After a 40-byte header each mask grows the vector by
        // 4 bytes. Inside a 124-byte header they overwrite its zero padding, and the size stays
        // 124.
        for (size_t i = 0; i < masks.size(); ++i) {
            if (b.size() < 40 + 4 * (i + 1)) b.resize(40 + 4 * (i + 1));
            put32(40 + 4 * i, masks[i]);
        }
        // Entries are stored blue, green, red, then a reserved byte. So entry 0 (00 00 FF) is red,
        // entry 1 is blue, and entry 2 has red 0x33, green 0x22 and blue 0x11.
        const uint8_t palette[] = {
            0x00, 0x00, 0xFF, 0, 0xFF, 0x00, 0x00, 0, 0x11, 0x22, 0x33, 0
        };  // red, blue, 0x332211
        // Entries past the third are written as zeros, so a palette_written above 3 still produces
        // bytes.
        for (uint32_t i = 0; i < palette_written; ++i)
            for (int k = 0; k < 4; ++k) b.push_back(i < 3 ? palette[4 * i + k] : 0);
        // The pixel rows follow the palette directly, so the decoder must locate them from the
        // header size, the masks and the palette count alone.
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

// Builds each DIB with dib_info::bytes and cuts trim bytes off its end. decode_dib must then
// return exactly the expected complaint, or an empty one together with the expected RGB, top row
// first.
void bitmap_cases() {
    // 2x2, 8 bits: rows are 4 bytes; stored bottom row first.
    dib_info eight;
    // Index 1 is palette entry 1 (blue) and 0 is entry 0 (red). Each 2-byte row is padded to 4
    // bytes.
    eight.pixels = { 1, 0, 0, 0, 0, 1, 0, 0 };  // bottom: blue red; top: red blue
    // R, G, B for each pixel, top row first: red then blue, followed by the bottom row's blue then
    // red.
    const std::vector<uint8_t> eight_rgb = { 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0 };
    dib_info top_down = eight;
    // A negative height means the rows are stored top row first, so the same bytes decode in the
    // opposite row order: blue red, then red blue.
    top_down.height = -2;
    const std::vector<uint8_t> top_down_rgb = { 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255 };
    dib_info wide;  // 3x1, 24 bits: 9 bytes padded to 12
    wide.width = 3, wide.height = 1, wide.bits = 24, wide.colours = 0, wide.palette_written = 0;
    // Stored B, G, R for each pixel, then 3 padding bytes. Each decoded triple comes out reversed.
    wide.pixels = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0 };
    const std::vector<uint8_t> wide_rgb = { 3, 2, 1, 6, 5, 4, 9, 8, 7 };
    // eight's picture at 4 and 1 bits a pixel: the leftmost pixel in the highest bits.
    dib_info four = eight, one = eight;
    // At 4 bits the first pixel is the high nibble. 0x10 gives indices 1 and 0, the same as
    // eight's bottom row.
    four.bits = 4, four.pixels = { 0x10, 0, 0, 0, 0x01, 0, 0, 0 };
    // At 1 bit, 0x80 sets only the first pixel's bit, giving indices 1 and 0. 0x40 sets only the
    // second pixel's bit, giving 0 and 1.
    one.bits = 1, one.pixels = { 0x80, 0, 0, 0, 0x40, 0, 0, 0 };
    dib_info deep;  // 2x1, 32 bits, blue first and a fourth byte that is no colour
    deep.width = 2, deep.height = 1, deep.bits = 32, deep.colours = 0, deep.palette_written = 0;
    // Each pixel is stored B, G, R and then a byte 0xEE, which must not appear in the decoded RGB.
    deep.pixels = { 1, 2, 3, 0xEE, 4, 5, 6, 0xEE };
    const std::vector<uint8_t> deep_rgb = { 3, 2, 1, 6, 5, 4 };
    dib_info masked = deep;  // red in the lowest byte, as the masks say
    // Compression 3 with masks whose red is the lowest byte, so byte 0 is read as red and the
    // bytes come out in their stored order 1, 2, 3.
    masked.compression = 3, masked.masks = { 0xFF, 0xFF00, 0xFF0000 };
    const std::vector<uint8_t> masked_rgb = { 1, 2, 3, 4, 5, 6 };

    struct test_case {
        const char *name;
        dib_info dib;
        int trim;
        const char *error;
        const std::vector<uint8_t> *rgb;
    };
    // Copies a base picture, applies one change and returns the copy, so the named bases stay
    // untouched for the later cases.
    auto with = [](dib_info d, auto &&change) {
        change(d);
        return d;
    };
    // The expected sizes are header plus palette plus padded rows. For "0 colours means 256" that
    // is 40 + 256 × 4 + 8 = 1072 needed, against 40 + 2 × 4 + 8 = 56 written. With masks it is 40
    // + 12 + 8 = 60. For "too short", 56 - 36 leaves 20 bytes.
    const test_case cases[] = {
        { "8 bits, bottom-up", eight, 0, "", &eight_rgb },
        { "8 bits, top-down", top_down, 0, "", &top_down_rgb },
        { "24 bits with row padding", wide, 0, "", &wide_rgb },
        { "24 bits missing the last padding byte", wide, 1,
          "3x1 at 24 bits needs 52 bytes with its 0-colour palette, the resource has 51", nullptr },
        { "8 bits, 0 colours means 256", with(eight, [](dib_info &d) { d.colours = 0; }), 0,
          "2x2 at 8 bits needs 1072 bytes with its 256-colour palette, the resource has 56", nullptr },
        { "8 bits after a V3 header (56 bytes)", with(eight, [](dib_info &d) { d.header_size = 56; }), 0, "",
          &eight_rgb },
        { "8 bits after a V5 header (124 bytes)", with(eight, [](dib_info &d) { d.header_size = 124; }), 0, "",
          &eight_rgb },
        { "24 bits after an optional palette", with(wide, [](dib_info &d) { d.colours = d.palette_written = 2; }), 0,
          "", &wide_rgb },
        { "4 bits, 2 colours", four, 0, "", &eight_rgb },
        { "4 bits, top-down", with(four, [](dib_info &d) { d.height = -2; }), 0, "", &top_down_rgb },
        { "1 bit, 2 colours", one, 0, "", &eight_rgb },
        { "1 bit, 0 colours means 2", with(one, [](dib_info &d) { d.colours = 0; }), 0, "", &eight_rgb },
        { "4 bits, 0 colours means 16", with(four, [](dib_info &d) { d.colours = 0; }), 0,
          "2x2 at 4 bits needs 112 bytes with its 16-colour palette, the resource has 56", nullptr },
        { "32 bits without masks", deep, 0, "", &deep_rgb },
        { "32 bits, masks after a BITMAPINFOHEADER", masked, 0, "", &masked_rgb },
        { "32 bits, masks inside a V5 header", with(masked, [](dib_info &d) { d.header_size = 124; }), 0, "",
          &masked_rgb },
        { "32 bits missing the last pixel's byte", masked, 1,
          "2x1 at 32 bits needs 60 bytes with its 0-colour palette, the resource has 59", nullptr },
        { "32 bits, masks of 5, 6 and 5 bits",
          with(masked,
               [](dib_info &d) {
                   // Masks of 5, 6 and 5 bits must be refused, because the decoder reads only
                   // masks that cover 8 bits each.
                   d.masks = { 0xF800, 0x7E0, 0x1F };
               }),
          0, "colour masks 0x0000F800 0x000007E0 0x0000001F: only masks of 8 bits each are read", nullptr },
        { "too short for a header", eight, 36, "20 bytes is too short for a BITMAPINFOHEADER", nullptr },
        { "core header", with(eight, [](dib_info &d) { d.header_size = 12; }), 0,
          "header size 12 is not that of a BITMAPINFOHEADER (40) or of its later versions (52, 56, 108 or 124)",
          nullptr },
        { "two planes", with(eight, [](dib_info &d) { d.planes = 2; }), 0, "2 planes, not 1", nullptr },
        { "16 bits a pixel", with(eight, [](dib_info &d) { d.bits = 16; }), 0, "16 bits a pixel, not 1, 4, 8, 24 or 32",
          nullptr },
        { "run-length compressed", with(eight, [](dib_info &d) { d.compression = 1; }), 0,
          "compression 1 (run-length, 8 bits), not uncompressed (0)", nullptr },
        { "colour masks at 24 bits", with(wide, [](dib_info &d) { d.compression = 3; }), 0,
          "compression 3 (colour masks), not uncompressed (0)", nullptr },
        { "palette over 256", with(eight, [](dib_info &d) { d.colours = 257; }), 0,
          "a palette of 257 colours, more than 8 bits a pixel can use (256)", nullptr },
        { "palette over 16 at 4 bits", with(four, [](dib_info &d) { d.colours = 17; }), 0,
          "a palette of 17 colours, more than 4 bits a pixel can use (16)", nullptr },
        { "colour beyond the palette at 4 bits", with(four, [](dib_info &d) { d.pixels[4] = 0x02; }), 0,
          "pixel (1, 0) uses colour 2 of a 2-colour palette", nullptr },
        { "colour beyond the palette", with(eight, [](dib_info &d) { d.pixels[4] = 2; }), 0,
          "pixel (0, 0) uses colour 2 of a 2-colour palette", nullptr },
        { "zero width", with(eight, [](dib_info &d) { d.width = 0; }), 0, "width 0", nullptr },
        { "zero height", with(eight, [](dib_info &d) { d.height = 0; }), 0, "height 0", nullptr },
    };
    for (const test_case &c : cases) {
        std::vector<uint8_t> b = c.dib.bytes();
        // Removes bytes from the end only. Every trim is smaller than the built size, so the
        // vector never grows here.
        b.resize(b.size() - c.trim);
        decoded_bitmap out;
        std::string got = decode_dib(b.data(), b.size(), out);
        std::string detail;
        if (got != c.error)
            detail = "reported '" + got + "', expected '" + c.error + "'";
        else if (c.rgb && (out.rgb != *c.rgb || out.width * out.height * 3 != int(c.rgb->size())))
            detail = "decoded pixels differ";
        check("bitmap: " + std::string(c.name), detail.empty(), detail);
    }
}

// ---- numbers ----

void number_cases() {
    struct int_case {
        const char *text;
        bool ok;
        int64_t value;
    };
    // The accepted range is -2^31 through 2^32 - 1: "4294967296" and "-2147483649" are one past
    // each end. A hex prefix of 0x or 0X may follow a sign.
    const int_case ints[] = {
        { "0", true, 0 },
        { "-1", true, -1 },
        { "0x1004F", true, 0x1004F },
        { "0XfF", true, 255 },
        { "-0x80000000", true, -0x80000000ll },
        { "4294967295", true, 4294967295ll },
        { "+7", true, 7 },
        { "4294967296", false, 0 },
        { "-2147483649", false, 0 },
        { "0x", false, 0 },
        { "", false, 0 },
        { "12a", false, 0 },
        { "--1", false, 0 },
        { "1.0", false, 0 },
        { "0x1g", false, 0 },
    };
    for (const int_case &c : ints) {
        int64_t v = 0;
        // v is compared only when the parse succeeds. On failure it is printed but not checked.
        bool ok = parse_int(c.text, v);
        check(format("parseInt '%s'", c.text), ok == c.ok && (!ok || v == c.value),
              format("ok=%d value=%lld", ok, (long long)v));
    }
    struct float_case {
        const char *text;
        bool ok;
        double value;
    };
    // "nan" must come back as a NaN, which == cannot test, so same_double compares. "-0" must keep
    // its sign, and "0x10" is read as hexadecimal 16.
    const float_case floats[] = {
        { "1.5", true, 1.5 },      { "-0", true, -0.0 },        { "1e12", true, 1e12 }, { "nan", true, NAN },
        { "inf", true, INFINITY }, { "-inf", true, -INFINITY }, { "0x10", true, 16 },   { "1.5x", false, 0 },
        { "", false, 0 },          { "one", false, 0 },
    };
    for (const float_case &c : floats) {
        double v = 0;
        bool ok = parse_float(c.text, v);
        check(format("parseFloat '%s'", c.text), ok == c.ok && (!ok || same_double(v, c.value)),
              format("ok=%d value=%s", ok, show(v).c_str()));
    }
    struct same_fn {
        double a, b;
        bool same;
    };
    // same_double is not ==. 0 and -0 differ, NaNs of either sign match, and 1 + 2e-16 rounds to
    // the next double above 1, so it differs from 1.
    const same_fn sames[] = { { 0.0, -0.0, false },
                              { NAN, -NAN, true },
                              { 1.0, 1.0, true },
                              { INFINITY, INFINITY, true },
                              { 1.0, 1.0 + 1e-16 * 2, false },
                              { NAN, 0.0, false } };
    for (const same_fn &c : sames)
        check(format("sameDouble %s %s", show(c.a).c_str(), show(c.b).c_str()), same_double(c.a, c.b) == c.same);
    struct show_case {
        double v;
        const char *text;
    };
    // show must give these texts exactly: 0.1 and 0.3333333333333333 read back as the same double,
    // -0 keeps its sign, and 1e12 is written with no exponent.
    const show_case shows[] = {
        { 0.1, "0.1" }, { -0.0, "-0" }, { 1.0, "1" }, { 1e12, "1000000000000" }, { 1.0 / 3, "0.3333333333333333" }
    };
    for (const show_case &c : shows) check(format("show %s", c.text), show(c.v) == c.text, show(c.v));
}

// ---- drawing ----

picture ground(int32_t w, int32_t h, uint8_t grey) {
    // A w × h picture of one grey level, three equal bytes per pixel. The byte count is computed
    // in size_t.
    picture f;
    f.width = w, f.height = h;
    f.rgb.assign(size_t(w) * h * 3, grey);
    return f;
}

// The needle of the probe fixture: a white bar 30 x 5 on rows 1 to 3, on black.
decoded_bitmap bar() {
    // The bar's geometry is fixed: 30 wide, 5 high, with its pivot at (2, 2) in every drawing
    // case.
    decoded_bitmap b;
    b.width = 30, b.height = 5;
    b.rgb.assign(30 * 5 * 3, 0);
    // Fills the bytes from row 1 (offset 30 × 3) up to row 4. Rows 0 and 4 stay black, which
    // draw_needle treats as transparent.
    std::fill(b.rgb.begin() + 30 * 3, b.rgb.begin() + 4 * 30 * 3, 0xFF);
    return b;
}

// Checks draw_needle at 0 degrees pixel by pixel, then at many angles for properties, then far off
// the frame. It also checks draw_image's clipping and transparency, and needle_direction's angles
// and calibration tables.
void drawing_cases() {
    // Straight right, the pivot (2, 2) on (32, 32): a plain copy, bar columns 0..29 on 30..59.
    picture f = ground(64, 64, 0x80);
    // Pivot (2, 2) lands on (32, 32) with direction (1, 0). So bar column c goes to x = 30 + c,
    // and bar row r to y = 30 + r.
    draw_needle(f, bar(), 2, 2, 32, 32, 1, 0);
    struct pixel {
        int32_t x, y;
        uint8_t v;
    };
    // White at the bar's first and last columns (30 and 59) on rows 31 and 33. Ground at columns
    // 29 and 60, and on rows 30 and 34, which are the bar's black rows 0 and 4.
    const pixel copy[] = { { 30, 31, 0xFF }, { 59, 33, 0xFF }, { 29, 32, 0x80 },
                           { 60, 32, 0x80 }, { 30, 30, 0x80 }, { 45, 34, 0x80 } };
    for (const pixel &p : copy)
        check(format("needle at 0 degrees: pixel (%d, %d)", p.x, p.y), f.at(p.x, p.y)[0] == p.v,
              hex(f.at(p.x, p.y)[0]));

    // At any angle: nothing darker than the ground (black is transparent, also in the filter), the
    // bar's middle fully white 20 pixels out, the ground beyond its tip.
    int darker = 0, grey = 0, middle = 0, beyond = 0;
    // Every 7 degrees, 52 directions from 0 to 357.
    for (int degrees = 0; degrees < 360; degrees += 7) {
        double a = degrees * 3.14159265358979323846 / 180, dx = std::cos(a), dy = std::sin(a);
        picture g = ground(64, 64, 0x80);
        draw_needle(g, bar(), 2, 2, 32, 32, dx, dy);
        for (size_t i = 0; i < g.rgb.size(); i += 3) {
            darker += g.rgb[i] < 0x80;
            // Counts pixels whose red, green and blue differ. White drawn over grey must give grey
            // levels only, even where it is filtered.
            grey += g.rgb[i] != g.rgb[i + 1] || g.rgb[i] != g.rgb[i + 2];
        }
        // Samples 20 pixels out from the pivot, adding 0.5 to reach the pixel centres. At 0
        // degrees that is (52, 32), which is bar column 22, row 2, and fully white.
        middle += g.at(int32_t(std::floor(32.5 + 20 * dx)), int32_t(std::floor(32.5 + 20 * dy)))[0] != 0xFF;
        // 30 pixels out is past the tip: bar column 29 lies 27 out from the pivot at column 2, so
        // the ground must show.
        beyond += g.at(int32_t(std::floor(32.5 + 30 * dx)), int32_t(std::floor(32.5 + 30 * dy)))[0] != 0x80;
    }
    check("needle at every 7 degrees: no pixel darker than the ground", darker == 0, std::to_string(darker));
    check("needle at every 7 degrees: white on grey stays grey", grey == 0, std::to_string(grey));
    check("needle at every 7 degrees: white 20 pixels out", middle == 0, std::to_string(middle));
    check("needle at every 7 degrees: ground beyond the tip", beyond == 0, std::to_string(beyond));

    // A needle far off the frame, or with its pivot far off its bitmap, draws nothing and does not
    // fail.
    picture h = ground(16, 16, 0x80);
    // Coordinates near the int32 limits, first for the position and then for the pivot. The frame
    // must come out unchanged, with no failure.
    draw_needle(h, bar(), 2, 2, 2000000000, -2000000000, 1, 1);
    draw_needle(h, bar(), -2000000000, 2000000000, 8, 8, -1, 3);
    check("needle far away: nothing drawn", h.rgb == ground(16, 16, 0x80).rgb);

    // Icons: black is transparent only when asked; clipped at every edge.
    decoded_bitmap icon = bar();
    picture k = ground(8, 8, 0x80);
    // Drawn from x = -25, only bar columns 25 to 29 land, on x 0 to 4, rows 2 to 6. Black rows 0
    // and 4 at y 2 and 6 leave the ground, because transparency is on.
    draw_image(k, icon, -25, 2, true);
    // Opaque at (6, -2), columns 0 and 1 land on x 6 and 7 and bar rows 2 to 4 on y 0 to 2. So
    // black row 4 shows at y 2, and y 3 stays ground.
    draw_image(k, icon, 6, -2, false);
    check("icon, transparent: black leaves the ground", k.at(1, 2)[0] == 0x80 && k.at(1, 3)[0] == 0xFF);
    check("icon, opaque: black is drawn", k.at(7, 1)[0] == 0xFF && k.at(7, 2)[0] == 0 && k.at(7, 3)[0] == 0x80);

    // Where a needle points.
    const std::vector<calibration_point> dial = { { 64, 2, 0 }, { 94, 32, 10 }, { 64, 62, 20 }, { 34, 32, 30 } };
    struct direction {
        const char *name;
        std::vector<calibration_point> table;
        double value, dx, dy;
        const char *error;
    };
    // Without a table the value is degrees clockwise from up, so 0 gives (0, -1) and 540 gives
    // down. The dial table around (64, 32) interpolates between entries: 5 gives (79, 17), so (15,
    // -15). Values past either end clamp to that end's entry. With equal values the later entry
    // wins, giving (0, 30).
    const direction directions[] = {
        { "no table, 0: up", {}, 0, 0, -1, "" },
        { "no table, 90: right", {}, 90, 1, 0, "" },
        { "no table, -90: left", {}, -90, -1, 0, "" },
        { "no table, 540: down", {}, 540, 0, 1, "" },
        { "no table, inf",
          {},
          INFINITY,
          0,
          0,
          "its value inf is no angle (with no calibration table the value is in degrees)" },
        { "nan", dial, NAN, 0, 0, "its value is nan, which gives the needle no direction" },
        { "table, on an entry", dial, 10, 30, 0, "" },
        { "table, between entries", dial, 5, 15, -15, "" },
        { "table, below the first", dial, -1e300, 0, -30, "" },
        { "table, above the last", dial, INFINITY, -30, 0, "" },
        { "table, one entry", { { 70, 32, 5 } }, -3, 6, 0, "" },
        { "table, equal values", { { 64, 2, 0 }, { 94, 32, 10 }, { 64, 62, 10 }, { 34, 32, 30 } }, 10, 0, 30, "" },
        { "table, not rising",
          { { 64, 2, 0 }, { 94, 32, 10 }, { 64, 62, 5 } },
          1,
          0,
          0,
          "calibration entries 1 and 2 are not in rising order of value (10, then 5)" },
        { "table, nan entry", { { 64, 2, 0 }, { 94, 32, NAN } }, 1, 0, 0, "calibration entry 1 has the value nan" },
        { "table, the position itself",
          { { 64, 32, 0 }, { 94, 32, 10 } },
          -1,
          0,
          0,
          "for the value -1 its calibration table gives (64, 32), the needle's own position, which is no direction" },
    };
    for (const direction &d : directions) {
        double dx = 0, dy = 0;
        // The needle sits at (64, 32) for every case. The direction is the table point minus that
        // position, or a unit vector when there is no table.
        std::string why = needle_direction(d.table, 64, 32, d.value, dx, dy);
        // Directions are compared only for accepted cases, within 1e-9, to absorb the sine and
        // cosine of whole degrees.
        bool ok = why == d.error && (!why.empty() || (std::fabs(dx - d.dx) < 1e-9 && std::fabs(dy - d.dy) < 1e-9));
        check("needle direction: " + std::string(d.name), ok, format("'%s' (%g, %g)", why.c_str(), dx, dy));
    }
}

// ---- a mouse rectangle's box ----

// Which points a box takes: its own columns and rows, half-open, in 64 bits so that a box reaching
// past INT32_MAX still holds the points in it.
// A gauge laid scaled, its needle turning: laying only what changed again must give, pixel for
// pixel, what scaling its whole picture gives, at the example panel's scales and others, shrunk
// and enlarged, with black transparent and not.
void scaling_cases() {
    // A dial of random-looking colours from a fixed linear congruential sequence. Only the top 4
    // bits of each byte are kept, and the same seed gives the same picture on every run.
    picture dial = ground(90, 70, 0);
    uint32_t seed = 12345;
    for (uint8_t &c : dial.rgb) c = uint8_t((seed = seed * 1103515245 + 12345) >> 24) & 0xF0;
    const decoded_bitmap needle = bar();
    // Includes scales that shrink and scales that enlarge.
    for (double scale : { 0.728, 1.008, 1.667, 2.5, 0.37, 3.3 })
        for (bool transparent : { false, true }) {
            // partly keeps its scaled copy across all 24 turns. wholly is reset before each use,
            // so it always scales from nothing.
            scaled_copy partly, wholly;
            int differing = 0, laid = 0;
            picture f;
            for (int turn = 0; turn < 24; ++turn) {
                f = dial;
                const double a = turn * 0.3;
                // The needle turns 0.3 radians a step about the dial's centre, so each turn
                // changes only the pixels near the needle.
                draw_needle(f, needle, 2, 2, 45, 35, std::cos(a), std::sin(a));
                picture by_part = ground(300, 240, 0x40), whole = by_part;
                const placement at{ 7, 5, scale, transparent, "the dial" };
                // The version turn + 1 rises every turn, marking the picture as changed since
                // partly last laid it. whole is laid from a fresh copy with version 1.
                lay_scaled(by_part, f, uint64_t(turn + 1), at, partly);
                wholly = {};
                lay_scaled(whole, f, 1, at, wholly);
                // Both destinations start as the same grey ground, so any differing byte counts
                // the turn.
                differing += by_part.rgb != whole.rgb;
                // Each turn must also lay something on the ground; otherwise equal results would
                // prove nothing.
                laid += by_part.rgb != ground(300, 240, 0x40).rgb;
            }
            check(format("scaled by %g%s, the needle turned 24 times: what changed scaled again is the whole "
                         "scaled",
                         scale, transparent ? ", black transparent" : ""),
                  differing == 0 && laid == 24, format("%d of 24 differ, %d laid", differing, laid));
            // The same picture placed at another size (a panel.cfg changed under a gauge kept running)
            // is scaled again, not laid from the copy kept at the old size.
            picture resized = ground(300, 240, 0x40), fresh = resized;
            const placement larger{ 7, 5, scale * 1.1, transparent, "the dial" };
            // Version 24 is the one last laid with partly, so only the size differs. The result
            // must still equal a fresh scaling.
            lay_scaled(resized, f, 24, larger, partly);  // the version last laid
            wholly = {};
            lay_scaled(fresh, f, 24, larger, wholly);
            check(format("scaled by %g%s, then by %g: scaled again at the new size", scale,
                         transparent ? ", black transparent" : "", scale * 1.1),
                  resized.rgb == fresh.rgb);
        }
}

void mouse_box_cases() {
    struct test_case {
        const char *name;
        mouse_box box;
        int64_t x, y;
        bool holds;
    };
    // At (10, 20), 5 wide and 4 high, the box holds columns 10 to 14 and rows 20 to 23.
    const mouse_box box = { 10, 20, 5, 4 };
    // A width of 0 or below holds no point, not even the columns to the left of a negative width.
    // The last case needs 64-bit sums, since INT32_MAX - 10 + 100 is past INT32_MAX.
    const test_case cases[] = {
        { "its top-left pixel", box, 10, 20, true },
        { "its last column and row", box, 14, 23, true },
        { "the column after it", box, 15, 20, false },
        { "the row after it", box, 10, 24, false },
        { "the column before it", box, 9, 20, false },
        { "the row above it", box, 10, 19, false },
        { "a box of no width", { 10, 20, 0, 4 }, 10, 20, false },
        { "a box of negative width", { 10, 20, -5, 4 }, 8, 20, false },
        { "a box reaching past INT32_MAX",
          { INT32_MAX - 10, INT32_MAX - 10, 100, 100 },
          INT32_MAX - 5,
          INT32_MAX - 5,
          true },
    };
    // On a mismatch the detail names the point and what holds returned.
    for (const test_case &c : cases)
        check("mouse box: " + std::string(c.name), c.box.holds(c.x, c.y) == c.holds,
              format("(%lld, %lld) %s", (long long)c.x, (long long)c.y, c.holds ? "not held" : "held"));
}

// ---- the import table of a module file ----

// A small module file: one section .idata (RVA 0x1000, file offset 0x200, 0x200 bytes) holding an
// import table that imports autobrakes and ordinal 5 from decelunit.GAU. Written by the names the
// reader reads by.
constexpr uint32_t nt = 0x40;                                                                    // e_lfanew
// File offset of the only section header, computed from the NT headers at 0x40, one section and a
// 32-bit optional header.
constexpr uint64_t idata = pe::headers{ nt, 1, sizeof(IMAGE_OPTIONAL_HEADER32) }.section_at(0);  // its header
// File offset of the import entry among the data directories in the optional header.
constexpr uint64_t import_directory = pe::directory_at(nt, IMAGE_DIRECTORY_ENTRY_IMPORT);
// Converts an RVA in .idata to a file offset: RVA 0x1000 lies at file offset 0x200. As size_t the
// negative difference wraps, and adding an RVA wraps back, so 0x1080 maps to 0x280.
constexpr size_t idata_at = 0x200 - 0x1000;  // file offset of an RVA in .idata
// RVAs inside .idata, in rising order from the section's start: the descriptor, the lookup table,
// the address table, the module name and the name entry.
constexpr uint32_t descriptor = 0x1000, lookup = 0x1040, addresses = 0x1060, module_name = 0x1080, by_name = 0x10A0;

template <class T, class U>
void put(std::vector<uint8_t> &f, uint64_t record, pe::field<T> field, U value) {
    const T v = T(value);
    std::memcpy(&f[record + field.at], &v, sizeof v);
}
// Copies the text without its terminating zero; the zero-filled file supplies it.
void put_text(std::vector<uint8_t> &f, uint64_t at, const char *text) { std::memcpy(&f[at], text, std::strlen(text)); }
// Writes a 32-bit value at an RVA inside .idata, converted through idata_at.
void put_rva(std::vector<uint8_t> &f, uint32_t rva, uint32_t value) { std::memcpy(&f[idata_at + rva], &value, 4); }

std::vector<uint8_t> importing_file() {
    // 0x400 zero bytes: the headers in the first 0x200 and the raw data of .idata in the second.
    std::vector<uint8_t> f(0x400);
    put(f, 0, pe::dos_magic, IMAGE_DOS_SIGNATURE), put(f, 0, pe::nt_headers_at, nt);
    put(f, nt, pe::signature, IMAGE_NT_SIGNATURE), put(f, nt, pe::machine, IMAGE_FILE_MACHINE_I386);
    put(f, nt, pe::section_count, 1), put(f, nt, pe::optional_size, sizeof(IMAGE_OPTIONAL_HEADER32));
    put(f, nt, pe::optional_magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC), put(f, nt, pe::image_size, 0x2000);
    // Declares every data directory, so the import entry lies among the counted ones.
    put(f, nt, pe::headers_size, 0x200), put(f, nt, pe::directory_count, pe::max_directories);
    // 40 bytes covers two 20-byte import descriptors: the one entry and the zero one that ends the
    // table.
    put(f, import_directory, pe::directory_rva, descriptor), put(f, import_directory, pe::directory_length, 40);
    put_text(f, idata, ".idata");
    put(f, idata, pe::section_virtual_size, 0x200), put(f, idata, pe::section_rva, 0x1000);
    put(f, idata, pe::section_raw_size, 0x200), put(f, idata, pe::section_raw_at, 0x200);
    // The one entry, then one of zeros.
    put(f, idata_at + descriptor, pe::import_lookup_table, lookup);
    put(f, idata_at + descriptor, pe::import_module_name, module_name);
    put(f, idata_at + descriptor, pe::import_address_table, addresses);
    // The lookup and address tables are identical: an entry naming by_name, then ordinal 5 marked
    // by the flag bit, then the file's zeros to end each table.
    for (uint32_t table : { lookup, addresses })
        put_rva(f, table, by_name), put_rva(f, table + 4, IMAGE_ORDINAL_FLAG32 | 5);
    put_text(f, idata_at + module_name, "decelunit.GAU");
    // The name goes at the offset that imported_name gives within the entry, so the bytes before
    // it stay zero.
    put_text(f, idata_at + by_name + pe::imported_name.at, "autobrakes");
    return f;
}

// Each case changes one thing in a fresh copy of the importing file. file_imports must return
// exactly the expected complaint, and the imports it found, printed as "module: name, #ordinal",
// must match too.
void import_cases() {
    // File offset of the single import descriptor.
    const uint64_t entry = idata_at + descriptor;
    struct test_case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> change;
        const char *why, *imports;
    };
    // "section data near 4 GB" expects the end 0xFFFFFF00 + 0x200 = 4294967552, which needs more
    // than 32 bits. A wrapped sum would look like a short file.
    const test_case cases[] = {
        { "well formed", [](auto &) {}, "", "decelunit.GAU: autobrakes, #5" },
        { "names from the address table when there is no lookup table",
          [&](auto &f) { put(f, entry, pe::import_lookup_table, 0); }, "", "decelunit.GAU: autobrakes, #5" },
        { "no import directory", [&](auto &f) { put(f, import_directory, pe::directory_rva, 0); }, "", "" },
        { "a lookup table in the zeros after the section's data",
          [&](auto &f) {
              // A lookup table at RVA 0x1300 is past the 0x200 raw bytes but inside the 0x400
              // virtual size. It reads as zeros, so the result is an empty name list and no
              // complaint.
              put(f, idata, pe::section_virtual_size, 0x400), put(f, entry, pe::import_lookup_table, 0x1300);
          },
          "", "decelunit.GAU: " },
        { "text", [](auto &f) { f.assign(40, 'x'); }, "it is no Windows module (it does not start with MZ)", "" },
        { "empty", [](auto &f) { f.clear(); }, "it is no Windows module (it does not start with MZ)", "" },
        { "PE header far past the end", [&](auto &f) { put(f, 0, pe::nt_headers_at, 0xFFFFFFF0); },
          "it is no Windows module (there is no PE header where its DOS header points)", "" },
        { "64-bit", [](auto &f) { put(f, nt, pe::optional_magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC); },
          "it is a 64-bit module, which a 32-bit program such as the simulator cannot load", "" },
        { "cut short", [](auto &f) { f.resize(0x300); },
          "the file is cut short: it ends at byte 768, but its section .idata ends at byte 1024", "" },
        { "section data at an offset near 4 GB", [&](auto &f) { put(f, idata, pe::section_raw_at, 0xFFFFFF00); },
          "the file is cut short: it ends at byte 1024, but its section .idata ends at byte 4294967552", "" },
        { "65535 sections", [](auto &f) { put(f, nt, pe::section_count, 0xFFFF); },
          "its header gives 65535 sections, more than Windows loads", "" },
        { "section table past the end", [](auto &f) { put(f, nt, pe::optional_size, 0x3F0); },
          "its section table (1 sections) runs past its headers (512 bytes)", "" },
        { "import directory outside the image",
          [&](auto &f) { put(f, import_directory, pe::directory_rva, 0x7FFF0000); },
          "its import table (RVA 0x7FFF0000, 40 bytes) reaches past the end of its image (0x2000)", "" },
        { "import table without an end",
          [&](auto &f) {
              // Moves the table to RVA 0x11EC with 20 bytes declared. The copied descriptor fills
              // 0x11EC to 0x11FF, and the next entry would start at 0x1200, the section's end, so
              // no zero entry ends the table.
              put(f, import_directory, pe::directory_rva, 0x11EC), put(f, import_directory, pe::directory_length, 20);
              // Puts a copy of the real descriptor at the new place, so entry 0 still reads well
              // and only the missing end is wrong.
              std::memcpy(&f[idata_at + 0x11EC], &f[entry], pe::import_descriptor_size);
          },
          "its import table cannot be read: entry 1 at RVA 0x1200 is not in the file's sections (the table has no end)",
          "" },
        { "module name outside the sections", [&](auto &f) { put(f, entry, pe::import_module_name, 0x7FFF0000); },
          "its import table cannot be read: the name of entry 0 (RVA 0x7FFF0000) is not a string in the file's "
          "sections",
          "" },
        { "module name without an end",
          [&](auto &f) { put(f, entry, pe::import_module_name, 0x11F0), std::memset(&f[idata_at + 0x11F0], 'A', 16); },
          "its import table cannot be read: the name of entry 0 (RVA 0x11F0) is not a string in the file's sections",
          "" },
        { "lookup table without an end",
          [&](auto &f) { put(f, entry, pe::import_lookup_table, 0x11FC), put_rva(f, 0x11FC, by_name); },
          "its import table cannot be read: the names imported from decelunit.GAU run out of the file's sections at "
          "RVA 0x1200",
          "" },
        { "imported name outside the sections", [&](auto &f) { put_rva(f, lookup, 0x7FFF0000); },
          "its import table cannot be read: name 0 imported from decelunit.GAU (RVA 0x7FFF0000) is not a string in the "
          "file's "
          "sections",
          "" },
    };
    for (const test_case &c : cases) {
        std::vector<uint8_t> f = importing_file();
        c.change(f);
        std::vector<import> imports;
        std::string why = file_imports(f, imports), got;
        // Joins imports with "; " and names with ", ". A module with no names still gets the space
        // after its colon, giving "decelunit.GAU: ".
        for (const import &imp : imports) {
            got += (got.empty() ? "" : "; ") + imp.module + ":";
            for (size_t i = 0; i < imp.names.size(); ++i) got += (i ? ", " : " ") + imp.names[i];
            if (imp.names.empty()) got += " ";
        }
        check("import table: " + std::string(c.name), why == c.why && got == c.imports,
              format("'%s', imports '%s'", why.c_str(), got.c_str()));
    }
}

// ---- a file written back only while it holds what was read ----

// The names in a folder, "." and ".." aside.
std::vector<std::string> folder_names(const std::string &folder) {
    // Lists a folder through FindFirstFileW and FindNextFileW. A folder that cannot be opened
    // gives an empty list.
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(folder + "/*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = utf8(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

// The panel.cfg read, then what another program left on disk meanwhile (nullptr: it removed the
// file): written only when that is what was read, and never a temporary file left beside it.
void write_back_cases() {
    struct test_case {
        const char *name;
        const char *on_disk;
        bool written;
    };
    // The text the host read. replace_file_as_read is given it to compare with what is on disk
    // before writing.
    const std::string read = "[Window00]\r\ngauge00=altiscope, 400, 100\r\n";
    // The one complaint expected for every refused case, compared as a whole string.
    const std::string refused = "it was changed on disk since it was read, so it is not overwritten: read it again";
    const test_case cases[] = {
        { "as read", "[Window00]\r\ngauge00=altiscope, 400, 100\r\n", true },
        { "a byte changed", "[Window00]\r\ngauge00=altiscope, 400, 101\r\n", false },
        { "grown", "[Window00]\r\ngauge00=altiscope, 400, 100\r\n\r\n", false },
        { "cut short", "[Window00]\r\ngauge00=altiscope, 400, 100", false },
        { "emptied", "", false },
        { "removed", nullptr, false },
    };
    wchar_t temp[MAX_PATH];
    // Without a temporary path, the whole group reports one failure and stops.
    if (!GetTempPathW(MAX_PATH, temp))
        return check("write back: a temporary folder", false, windows_error(GetLastError()));
    // One folder per process id, so two runs at the same time use different folders.
    const std::string folder = utf8(temp) + format("panelhost-selftest-%lu", GetCurrentProcessId());
    // If the folder exists already, the call fails and the run uses the folder as it stands.
    CreateDirectoryW(wide(folder).c_str(), nullptr);
    const std::string path = folder + "/panel.cfg", written = "[Window00]\r\ngauge00=altiscope, 10, 20\r\n";
    for (const test_case &c : cases) {
        // Starts each case with no file, then writes what the other program left, unless it
        // removed the file.
        DeleteFileW(wide(path).c_str());
        if (c.on_disk) replace_file(path, c.on_disk, std::strlen(c.on_disk));
        bool changed = false;
        // changed must be true exactly when the write is refused because the disk differs from
        // read.
        const std::string why = replace_file_as_read(path, read, written.data(), written.size(), changed);
        std::string now;
        // An empty complaint from read_whole_file means the file exists. At most 1 << 20 bytes are
        // read.
        const bool there = read_whole_file(path, 1 << 20, now).empty();
        // A refused write must leave the other program's text as it was, and a removed file must
        // stay removed.
        const std::string expected = c.written ? written : c.on_disk ? c.on_disk : "";
        const std::vector<std::string> names = folder_names(folder);
        // Only panel.cfg may remain, or nothing when it was removed, so a leftover temporary file
        // fails the case.
        const bool alone = names.size() == (there ? 1u : 0u);
        const std::string expected_why = c.written ? "" : refused;
        check(
            "write back: " + std::string(c.name),
            why == expected_why && changed == !c.written && there == (c.on_disk != nullptr) && now == expected && alone,
            format("'%s', %s, the file %s '%s', %u files in the folder", why.c_str(),
                   changed ? "changed" : "not changed", there ? "holds" : "is gone:", printable(now).c_str(),
                   unsigned(names.size())));
    }
    // Removes the file and then the folder, which must be empty by then for RemoveDirectoryW to
    // succeed.
    DeleteFileW(wide(path).c_str());
    RemoveDirectoryW(wide(folder).c_str());
}
}  // namespace

// Runs every group in turn, each printing one line per check, then prints the totals. Any failure
// makes the return value exit_failed.
int selftest() {
    thunk_cases();
    bitmap_cases();
    number_cases();
    drawing_cases();
    scaling_cases();
    import_cases();
    mouse_box_cases();
    write_back_cases();
    std::printf("%d passed, %d failed\n", passed, failed_count);
    return failed_count ? exit_failed : 0;
}
