#pragma once
// The desk's lanes as every message, command, route and stored row numbers
// them: 1 to kLaneCount. Every range check of a lane number goes through here.
#include <cstdint>

namespace vl::lan {

inline constexpr std::uint64_t kLaneCount = 4;

inline constexpr bool is_lane(std::uint64_t n) { return n >= 1 && n <= kLaneCount; }

// A lane number sent as a JSON number: a whole number from 1 to kLaneCount.
inline bool is_lane(double d) { return d >= 1 && d <= static_cast<double>(kLaneCount) && static_cast<std::uint64_t>(d) == d; }

}  // namespace vl::lan
