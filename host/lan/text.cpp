/*
 * Checks, repairs, trims and shortens UTF-8 text by walking it one scalar at a time. The two entry
 * points that accept arbitrary bytes are is_valid_utf8() and replace_invalid_utf8(); trimming and
 * shortening decode without bounds checks, so their input has to be valid already.
 */
#include "lan/text.h"

#include <cstdint>

namespace vl::lan {
namespace {

// Decodes the scalar at `i` of valid UTF-8 and answers its length.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps the payload bits of the lead byte; each later byte adds six. For C3 A9 that is 3, then 3
  // * 64 + 0x29 = 0xE9. A sequence cut short would be read past its end.
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

bool is_space(char32_t c) {
  // The code points with Unicode's White_Space property; the zero-width space U+200B is not one of
  // them.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b < 0xE0) {
      len = 2, min = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3, min = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
      len = 4, min = 0x10000;
    } else {
      return false;
    }
    // Has to precede the loop and decode(), which both read all `len` bytes.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    char32_t cp;
    decode(s, i, cp);
    // `min` catches overlong forms: E0 80 80 has a valid shape but decodes to 0, below 0x800.
    // Surrogates and values above U+10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view s) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length and the range of the second byte (the later ones are 80..BF).
    std::size_t len = 0;
    // The narrowed ranges rule out overlong forms after E0 and F0, surrogates after ED, and values
    // above U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    // Counts the bytes that fit so far, starting with the lead so that the loop always advances.
    // In E2 82 41 it stops at 2: those two bytes become one replacement character, and 41 is read
    // afresh as "A".
    std::size_t good = 1;
    while (len && good < len && i + good < s.size()) {
      auto c = static_cast<unsigned char>(s[i + good]);
      bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (len && good == len) {
      out.append(s.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

// `end` moves behind each non-space scalar, so inner spaces survive: " a b " gives begin 1, end 4
// and "a b". Text of spaces alone gives an empty string.
std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len = decode(s, i, cp);
    if (!is_space(cp)) {
      if (!seen) begin = i, seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

// Counts scalars, not bytes, so a multi-byte character is not split: two scalars of "é1x" end at
// byte 3. Shorter text comes back whole.
std::string first_scalars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) {
    char32_t cp;
    i += decode(s, i, cp);
  }
  return std::string(s.substr(0, i));
}

}  // namespace vl::lan
