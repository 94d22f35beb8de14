#pragma once
// UTF-8 text helpers for names that come from the network.
#include <cstddef>
#include <string>
#include <string_view>

namespace vl::lan {

bool is_valid_utf8(std::string_view text);

// `bytes` as valid UTF-8: each ill-formed sequence (its maximal subpart, as
// the Unicode standard counts them) becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Removes Unicode white space (ASCII blanks, NBSP, ideographic space, ...) at
// both ends. `text` must be valid UTF-8.
std::string trim_unicode(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string first_scalars(std::string_view text, std::size_t count);

}  // namespace vl::lan
