/*
 * Turns values into message and transcript text and reads scenario tokens back. format sizes its
 * output with a measuring vsnprintf call before writing. show and show_bits print doubles so that
 * parse_float and parse_bits read them back as the same bits. One UTF-8 decoder backs both is_utf8
 * and the excerpt behind printable and quoted.
 */
#include "base/text.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

std::string format(const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list ap2;
    va_copy(ap2, ap);
    // The measuring call consumes ap, so the write uses the copy ap2; a negative n (a format
    // error) yields an empty string.
    int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::vector<char> buf(n > 0 ? n + 1 : 1);
    std::vsnprintf(buf.data(), buf.size(), f, ap2);
    va_end(ap2);
    return std::string(buf.data(), n > 0 ? n : 0);
}

std::string hex(uint32_t v) { return format("0x%X", static_cast<unsigned>(v)); }

std::string show(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Tries 15, 16, then 17 significant digits: 0.1 reads back at 15 as "0.1", while 0.1 + 0.2
    // needs 17, "0.30000000000000004".
    for (int digits = 15; digits <= 17; ++digits) {
        std::string s = format("%.*g", digits, v);
        if (std::strtod(s.c_str(), nullptr) == v) return s;
    }
    return format("%.17g", v);
}

bool same_double(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    // memcmp compares the bits, so 0.0 and -0.0 differ, while NaNs of any payload already matched
    // on the line above.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool parse_int(const std::string &s, int64_t &out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
    // The sign comes before the 0x: "-0x10" is -16, and "0x" alone fails for having no digits.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        // Checked after each digit, so the value is refused long before it could outgrow 64 bits.
        if (v > 0xFFFFFFFFull) return false;  // every scenario number is a 32-bit quantity
    }
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // Negatives stop at 0x80000000, so "-2147483648" is accepted and "-2147483649" is not;
    // positives reach 0xFFFFFFFF.
    return !negative || v <= 0x80000000ull;
}

bool parse_bits(const std::string &s, uint64_t &out) {
    const std::string prefix = "bits:0x";
    if (s.compare(0, prefix.size(), prefix) != 0 || s.size() == prefix.size() || s.size() > prefix.size() + 16)
        return false;
    out = 0;
    for (size_t i = prefix.size(); i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        out = out << 4 | uint64_t(d);
    }
    return true;
}

std::string show_bits(uint64_t bits) {
    const uint64_t exponent = 0x7FF0000000000000ull, mantissa = 0x000FFFFFFFFFFFFFull;
    bool nan = (bits & exponent) == exponent && (bits & mantissa) != 0;
    // The two quiet NaNs, 0x7FF8000000000000 and the same with the sign bit set, go through
    // show(); any other NaN, such as 0x7FF0000000000001, prints as its bits.
    if (nan && (bits & ~(1ull << 63)) != 0x7FF8000000000000ull)
        return format("bits:0x%016llX", static_cast<unsigned long long>(bits));
    double v;
    std::memcpy(&v, &bits, 8);
    return show(v);
}

bool parse_float(const std::string &s, double &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

namespace {
// The length of the UTF-8 sequence at s[i], or 0 where the bytes are none; its code point in `code`.
size_t utf8_length(const std::string &s, size_t i, uint32_t &code) {
    const unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) return 0;
        v = v << 6 | (d & 0x3F);
    }
    static const uint32_t least[5] = { 0, 0, 0x80, 0x800, 0x10000 };
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 a 2-byte form needs), values past
    // U+10FFFF, and surrogates.
    if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    code = v;
    return n;
}
}  // namespace

bool is_utf8(const std::string &s) {
    uint32_t code;
    for (size_t i = 0, n; i < s.size(); i += n)
        if (!(n = utf8_length(s, i, code))) return false;
    return true;
}

namespace {
std::string excerpt(const std::string &s, size_t max, bool &cut) {
    std::string out;
    size_t i = 0;
    // The cap is checked before each character, so an escape added last can take the text a few
    // bytes past max.
    while (i < s.size() && out.size() < max) {
        const unsigned char c = s[i];
        uint32_t u = 0;
        const size_t n = utf8_length(s, i, u);
        if (n > 1) {
            // Characters that show as nothing or reorder the line: a message names them.
            bool invisible = (u >= 0x80 && u <= 0x9F) || u == 0xAD || (u >= 0x200B && u <= 0x200F) ||
                             (u >= 0x2028 && u <= 0x202E) || (u >= 0x2060 && u <= 0x2069) || u == 0xFEFF;
            out += invisible ? format("\\u%04X", u) : s.substr(i, n);
            i += n;
        } else {
            // Single bytes, including any that start no valid sequence (n is 0), appear as
            // themselves only when printable ASCII; "\n" becomes \x0A.
            out += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : format("\\x%02X", c), ++i;
        }
    }
    cut = i < s.size();
    return cut ? out + "..." : out;
}
}  // namespace

std::string printable(const std::string &s, size_t max) {
    bool cut;
    return excerpt(s, max, cut);
}

std::string quoted(const std::string &s) {
    bool cut;
    std::string text = excerpt(s, 60, cut);
    // A 70-byte ASCII name shows its first 60 characters, then "...", then " (70 bytes)".
    return "'" + text + "'" + (cut ? format(" (%u bytes)", unsigned(s.size())) : "");
}
