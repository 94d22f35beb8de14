#pragma once
// Version texts as the update manifest and the build write them ("v1.2.3",
// "2.0.0-beta.4") read as up to four numbers, and their order.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::updater {

using VersionNumbers = std::vector<std::uint64_t>;

// Trim, drop leading "v"/"V", split at every non-digit, keep the first four
// pieces; a piece too large for 64 bits counts as 0.
VersionNumbers read_version(std::string_view text);

// <0, 0, >0 like a three-way compare; missing positions count as 0.
int compare_versions(const VersionNumbers& a, const VersionNumbers& b);

}  // namespace vl::updater
