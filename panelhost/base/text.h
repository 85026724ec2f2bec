// Text and numbers as panelhost reads and writes them: plain C++, with no system call in it, so
// that what reads a scenario builds natively as well (for the fuzzer).
#pragma once
#include <cstdint>
#include <string>

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));

std::string hex(uint32_t v);  // "0x1004F"

std::string show(double v);  // shortest text that reads back as the same double

// Bit-for-bit equality of doubles, except that any NaN equals any NaN (so 0 != -0.0).
bool same_double(double a, double b);

// Scenario numbers: decimal or 0x hex, optionally signed; the whole token must be used.
bool parse_int(const std::string &s, int64_t &out);
// Floats as strtod reads them (nan, inf, -inf, 1e12, ...); the whole token must be used.
bool parse_float(const std::string &s, double &out);
// A 64-bit float given by its bits, "bits:0x7FF0000000000001": 1 to 16 hex digits after "bits:0x".
// A signalling NaN can only be written so (strtod makes every NaN quiet).
bool parse_bits(const std::string &s, uint64_t &out);
// A variable's value for the transcript: show() of it, or its bits for a NaN other than the two
// quiet ones strtod makes, so that a signalling NaN reads back as the same value.
std::string show_bits(uint64_t bits);

// Text for a message: bytes that are no printable UTF-8 written \xNN, characters that show as
// nothing (a byte-order mark, C1 controls, direction marks) \uXXXX, and cut after about `max`
// bytes with "...", so that a stray binary or a word of megabytes stays one readable line.
std::string printable(const std::string &s, size_t max = 60);
// The same in single quotes, and the whole length after a cut one: 'aaa...' (3000000 bytes).
std::string quoted(const std::string &s);
// Whether the bytes are UTF-8 (no overlong forms, no surrogates): names must be, to reach
// Windows' wide calls intact.
bool is_utf8(const std::string &s);
