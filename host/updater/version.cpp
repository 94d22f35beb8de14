/*
 * Turns version texts into short number lists and orders two such lists position by position.
 * Callers read both texts first, then compare the results; malformed text is never rejected, it
 * just yields fewer numbers.
 */
#include "updater/version.h"

#include <charconv>
#include <cstddef>

namespace vl::updater {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

VersionNumbers read_version(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);

  VersionNumbers out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < 4) {
    if (!digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && digit(text[j])) ++j;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + j, n);
    (void)ptr;
    // The run holds digits only, so the one possible failure is overflow; pushing 0 keeps later
    // pieces in their positions.
    out.push_back(ec == std::errc() ? n : 0);
    i = j;
  }
  return out;
}

int compare_versions(const VersionNumbers& a, const VersionNumbers& b) {
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Padding makes {1, 2} equal {1, 2, 0}, while {1, 2, 0, 1} ranks above both.
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace vl::updater
