/*
 * Formatting, number parsing and the exit path on errors for panelhost. format measures the text
 * with one vsnprintf pass, then writes it into a buffer of that size; show tries 15, 16, then 17
 * significant digits until strtod reads back the same double. fail puts failContext's step and
 * module in front of the message, and failAt flushes stdout before writing to stderr and exiting.
 * Each parser accepts only a fully used token.
 */
#include "common.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

std::string format(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  va_list ap2;
  // The first vsnprintf uses up ap, so the second pass needs its own copy of the argument list.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  // A negative n (an encoding error) leaves a one-byte buffer and returns an empty string.
  std::vector<char> buf(n > 0 ? n + 1 : 1);
  std::vsnprintf(buf.data(), buf.size(), f, ap2);
  va_end(ap2);
  return std::string(buf.data(), n > 0 ? n : 0);
}

std::string hex(uint32_t v) { return format("0x%X", static_cast<unsigned>(v)); }

std::string show(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // For example, 0.1 prints as "0.1" at 15 digits and reads back equal, so the loop stops there.
  for (int digits = 15; digits <= 17; ++digits) {
    std::string s = format("%.*g", digits, v);
    if (std::strtod(s.c_str(), nullptr) == v) return s;
  }
  return format("%.17g", v);
}

void failAt(int code, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(code);
}

FailContext failContext;

namespace {
// A module can ask for pictures larger than memory holds (bitmaps up to 16384 pixels a side):
// that ends the run with a message like any other refusal, not with an abort.
const bool outOfMemoryFails = (std::set_new_handler([] { fail(ExitError, "out of memory"); }), true);
}  // namespace

void fail(int code, const std::string& message) {
  // With step "a.txt:3" and module "g.dll", the line reads "a.txt:3: g.dll: message".
  std::string head = failContext.step.empty() ? "panelhost: " : failContext.step + ": ";
  if (!failContext.module.empty()) head += failContext.module + ": ";
  failAt(code, head + message);
}

bool sameDouble(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool parseInt(const std::string& s, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  // A bare "0x" leaves i at the end of the string and is refused on the next line.
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
  if (i == s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // The check after each digit keeps v below 2^36, so the multiply never wraps.
    if (v > 0xFFFFFFFFull) return false;  // every scenario number is a 32-bit quantity
  }
  out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  // Negative values reach down to -0x80000000; out is set even when false is returned.
  return !negative || v <= 0x80000000ull;
}

bool parseBits(const std::string& s, uint64_t& out) {
  const std::string prefix = "bits:0x";
  if (s.compare(0, prefix.size(), prefix) != 0 || s.size() == prefix.size() || s.size() > prefix.size() + 16) return false;
  out = 0;
  for (size_t i = prefix.size(); i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    out = out << 4 | uint64_t(d);
  }
  return true;
}

std::string showBits(uint64_t bits) {
  const uint64_t exponent = 0x7FF0000000000000ull, mantissa = 0x000FFFFFFFFFFFFFull;
  bool nan = (bits & exponent) == exponent && (bits & mantissa) != 0;
  // NaNs whose bits, ignoring the sign, are exactly the quiet pattern go through show as nan or
  // -nan.
  if (nan && (bits & ~(1ull << 63)) != 0x7FF8000000000000ull)
    return format("bits:0x%016llX", static_cast<unsigned long long>(bits));
  double v;
  std::memcpy(&v, &bits, 8);
  return show(v);
}

bool parseFloat(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  // Success means only that strtod used every character, and strtod itself skips leading
  // whitespace.
  return end == s.c_str() + s.size();
}
