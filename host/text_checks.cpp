/*
 * Decodes UTF-8 one code point at a time and bases a validity check and a white space trim on it.
 * The check and the front trim walk forward, while the end trim first steps back to the last lead
 * byte. The trimmed view points into the caller's text, so it must not outlive it.
 */
#include "text_checks.h"

#include <cstdint>
#include <optional>

namespace vl {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The code point at the start of `s`, or nullopt when it is not valid UTF-8.
std::optional<Decoded> decode(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = b(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t len;
  char32_t code;
  // Smallest code this length may carry. C0 AF decodes to 0x2F, below 0x80, and is refused as
  // overlong.
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, len};
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white space code point that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  // Lengthens the tail until it starts with a lead byte. For text ending in E3 80 80 the tails of
  // 1 and 2 bytes are skipped, and the third decodes to U+3000.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if ((static_cast<std::uint8_t>(tail[0]) & 0xC0) == 0x80) continue;  // continuation byte
    auto d = decode(tail);
    // The length must match: in 20 80 the blank decodes to 1 byte of a 2-byte tail, so nothing is
    // trimmed.
    return d && d->length == len && is_space(d->code) ? len : 0;
  }
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto d = decode(bytes);
    if (!d) return false;
    bytes.remove_prefix(d->length);
  }
  return true;
}

std::string_view trim_space(std::string_view text) {
  while (true) {
    auto d = decode(text);
    // Empty text and invalid bytes both end the loop; bad bytes stay in the result.
    if (!d || !is_space(d->code)) break;
    text.remove_prefix(d->length);
  }
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace vl
