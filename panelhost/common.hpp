// Small helpers shared by every part of panelhost: formatting and the way out on errors.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

// Exit codes: a failed expectation, anything else that stops the run, and bad usage.
enum : int { ExitFailed = 1, ExitError = 2, ExitUsage = 64 };

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string hex(uint32_t v);             // "0x1004F"
std::string show(double v);              // shortest text that reads back as the same double

// Where the run stands, for fail()'s messages: the scenario line being run ("FILE:LINE") and
// the module file once it is loaded. Empty while unknown.
struct FailContext { std::string step, module; };
extern FailContext failContext;

// Prints the message on stderr (after flushing the transcript so the two stay in order) and
// ends the process. The message starts with the scenario line being run, or "panelhost:", then
// the module file. Used from inside host services too, so it must not unwind: the module's
// frames on the stack have no unwind information.
[[noreturn]] void fail(int code, const std::string& message);
// The same without the "panelhost: " prefix, for messages that already say where ("FILE:LINE: ...").
[[noreturn]] void failAt(int code, const std::string& message);

// Bit-for-bit equality of doubles, except that any NaN equals any NaN (so 0 != -0.0).
bool sameDouble(double a, double b);

// Scenario numbers: decimal or 0x hex, optionally signed; the whole token must be used.
bool parseInt(const std::string& s, int64_t& out);
// Floats as strtod reads them (nan, inf, -inf, 1e12, ...); the whole token must be used.
bool parseFloat(const std::string& s, double& out);
// A 64-bit float given by its bits, "bits:0x7FF0000000000001": 1 to 16 hex digits after "bits:0x".
// A signalling NaN can only be written so (strtod makes every NaN quiet).
bool parseBits(const std::string& s, uint64_t& out);
// A variable's value for the transcript: show() of it, or its bits for a NaN other than the two
// quiet ones strtod makes, so that a signalling NaN reads back as the same value.
std::string showBits(uint64_t bits);
