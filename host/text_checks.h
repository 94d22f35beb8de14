#pragma once
// Small text rules shared by the local commands.
#include <string_view>

namespace vl {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// `text` without leading and trailing Unicode white space (ASCII blanks and
// line ends, no-break and ideographic spaces and the like).
std::string_view trim_space(std::string_view text);

}  // namespace vl
