#pragma once
// Reading the records judges send and the lane grants the desk asks for, with
// their exact rules: members optional unless said, a record may also be an
// array of its members in order, unknown members are ignored, a member given
// twice is an error, and "unsigned" means a non-negative JSON integer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vl::lan {

struct JudgeTimingCap {
  bool independent = false;
  std::string engine;
  std::vector<std::string> modes;
};

struct JudgeGateDecl {
  std::string kind;
};

struct JudgeLaneDecl {
  std::uint64_t lane = 0;
  std::vector<JudgeGateDecl> gates;
};

struct JudgeHello {
  std::string version;
  std::uint8_t cap = 0;
  JudgeTimingCap timing;
  std::vector<JudgeLaneDecl> lanes;
};

// Parses a frame keeping track of members given twice: such a member's value
// is replaced by a mark that no JSON text can produce, so a reader that asks
// for it can tell. Answers a discarded value when the text is not JSON.
json parse_marking_repeats(std::string_view frame);

// Reads a hello from a parsed message object (parse_marking_repeats); the
// error text describes the first fault.
std::variant<JudgeHello, std::string> read_judge_hello(const json& message);

// A non-negative JSON integer, else nothing.
std::optional<std::uint64_t> unsigned_value(const json& v);
// Member `key` of object `o` as unsigned, else nothing (absent or another value).
std::optional<std::uint64_t> unsigned_member(const json& o, const char* key);

// A number written with exactly two decimals ("0.50").
std::string two_decimals(double v);

inline constexpr const char* kTimingHost = "host";
inline constexpr const char* kTimingDelegate = "delegate";

struct LaneGrant {
  std::uint64_t lane = 0;
  std::string timing = kTimingHost;
};

// The `lanes` argument of a grant: each element {lane, timing} or
// [lane, timing]; lanes outside 1..4 are refused, later repeats dropped, the
// result sorted by lane. Throws CommandError with the text to answer.
std::vector<LaneGrant> read_lane_grants(const json& lanes);

json grants_json(const std::vector<LaneGrant>& grants);

}  // namespace vl::lan
