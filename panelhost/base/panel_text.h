// Text helpers shared by the panel.cfg reader and its lint.  Letters are compared as ASCII, not
// by the C locale: a panel.cfg's keys are ASCII, and its titles are in whatever code page the
// author's Windows used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
