// Small helpers shared by every part of panelhost: formatting and the way out on errors.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// Exit codes: a failed expectation, and anything else that stops the run (a bad command line too).
enum : int { exit_failed = 1, exit_error = 2 };

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string hex(uint32_t v);  // "0x1004F"
std::string show(double v);   // shortest text that reads back as the same double

// Where the run stands, for fail()'s messages: the scenario line being run ("FILE:LINE") and
// the module file once it is loaded. Empty while unknown.
struct run_context {
    std::string step, module;
};
extern run_context fail_context;

// Prints the message on stderr (after flushing the transcript so the two stay in order) and
// ends the process. The message starts with the scenario line being run, or "panelhost:", then
// the module file. Used from inside host services too, so it must not unwind: the module's
// frames on the stack have no unwind information.
[[noreturn]] void fail(int code, const std::string &message);
// The same without the "panelhost: " prefix, for messages that already say where ("FILE:LINE: ...").
[[noreturn]] void fail_at(int code, const std::string &message);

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

// Names are kept as UTF-8 inside panelhost and reach Windows through its wide calls.
std::wstring wide(const std::string &utf8);
std::string utf8(const std::wstring &w);
// The program's arguments as UTF-8, read from the wide command line (the narrow argv holds the
// ANSI code page's approximation of any other character).
std::vector<std::string> command_line();
// Standard output and error as bytes: lines end in LF, as on the host that reads them.
void binary_output();

// What a path names: nothing, a folder or a file.
enum class path_type { none, folder, file };
path_type path_kind(const std::string &path);
// The folder part of a path, "" for a bare name.
std::string folder_part(const std::string &path);
// Reads a whole file of at most `limit` bytes; returns "" or why not ("it is a folder", ...).
std::string read_whole_file(const std::string &path, size_t limit, std::string &out);
// Writes a file so that it is either the complete new content or untouched: a temporary file in
// the same folder, renamed over the target once every byte is written. Returns "" or why not.
std::string replace_file(const std::string &path, const void *data, size_t size);
