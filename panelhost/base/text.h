// Text and numbers as panelhost reads and writes them: plain C++, with no system call in it, so
// that what reads a scenario builds natively as well (for the fuzzer).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Two ways to quote text for a message, each the one its readers' messages are written in:
// quoted() for what panelhost is given (a scenario, a timeline, a command line), whose names are
// UTF-8; panel::text::quote() for what a panel.cfg holds, whose titles are in the author's code page
// and so pass as they are.

// Text for a message: bytes that are no printable UTF-8 written \xNN, characters that show as
// nothing (a byte-order mark, C1 controls, direction marks) \uXXXX, and cut after about `max`
// bytes with "...", so that a stray binary or a word of megabytes stays one readable line.
std::string printable(const std::string &s, size_t max = 60);
// The same in single quotes, and the whole length after a cut one: 'aaa...' (3000000 bytes).
std::string quoted(const std::string &s);
// Whether the bytes are UTF-8 (no overlong forms, no surrogates): names must be, to reach
// Windows' wide calls intact.
bool is_utf8(const std::string &s);

// The panel.cfg reader's and its lint's helpers. Letters are compared as ASCII, not by the C
// locale: a panel.cfg's keys are ASCII, and its titles are in whatever code page the author's
// Windows used.
namespace panel::text {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = ascii_lower(c);
    return out;
}

inline bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char p, char q) { return ascii_lower(p) == ascii_lower(q); });
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Text as a finding shows it: control bytes and quotes written as \xNN, so that a finding stays
// one line, and cut after `most` bytes.
inline std::string escaped(std::string_view s, std::size_t most = 200) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || c == '"') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return s.size() > most ? out + "..." : out;
}

// Text from the file, in double quotes.
inline std::string quote(std::string_view s, std::size_t most = 48) {
    return "\"" + escaped(s.substr(0, most), most) + (s.size() > most ? "\"..." : "\"");
}

// Edits (insert, delete, change, or swap two neighbours) between two short words; more than
// `most` counts as most + 1.  For suggesting the key a misspelt one was meant to be.
inline int edit_distance(std::string_view a, std::string_view b, int most = 2) {
    const std::size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > std::size_t(most) || n > 64 || m > 64) return most + 1;
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = int(i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = int(j);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]) });
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return std::min(d[n][m], most + 1);
}

}  // namespace panel::text
