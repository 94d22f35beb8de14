#pragma once
// The judge protocol's rules as plain functions over copies of the facts they
// need: effective cap and engine tag, the declared gates, the grace period and
// restore, the confidence threshold and the lane checks of reports. Nothing
// here locks, queues or emits.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "lan/judge_wire.h"
#include "lan/session_record.h"

namespace vl::lan {

inline constexpr const char* kJudgeEngine = "vantlap/1";
inline constexpr int kGraceSeconds = 30;

std::uint8_t effective_cap(std::uint8_t declared);
std::string engine_tag(const std::string& declared);
std::string version_text(const std::string& declared);
// (lane, lower-case kind) for every gate of a declared lane 1..4, in order.
std::vector<JudgeGate> declared_gates(const JudgeHello& hello);

// A grace entry is valid while fewer than 30 whole seconds have passed.
bool grace_valid(const JudgeGrace& entry, std::chrono::steady_clock::time_point now);

// The lanes a reconnecting judge gets back: the entry's lanes in order, less
// those other judges hold, at most `cap` of them, with their timing.
struct Restored {
  std::vector<std::uint64_t> lanes;
  std::map<std::uint64_t, std::string> timing;
};
Restored restore_grants(const JudgeGrace& entry, const std::vector<std::uint64_t>& held_by_others, std::uint8_t cap);

// What a judge holds, read once per report.
struct JudgeGrants {
  std::string name;
  std::vector<std::uint64_t> lanes;
  std::map<std::uint64_t, std::string> timing;
  double min_confidence = 0.6;

  bool holds(std::uint64_t lane) const;
  bool delegates(std::uint64_t lane) const;  // granted with "delegate" timing
};

struct Refused {
  std::string code;
  std::string message;
};

// A gate report: either the refusal to acknowledge or the "judge://gate"
// payload (without clientId, which the caller adds).
std::variant<Refused, json> judge_gate(const JudgeGrants& g, const json& msg);
// A hosted event: the refusal or the "judge://event" payload (no clientId).
std::variant<Refused, json> judge_event(const JudgeGrants& g, const json& msg);
// A timing report: the lane states to pass on, in order and unchanged.
json judge_timing_lanes(const JudgeGrants& g, const json& msg);

// The "judge-ack" a refused report gets from the host.
std::string refusal_ack(const json& msg, const Refused& r);

// One element of the judge list.
json judge_info(SessionId id, const SessionRecord& r);
// The "{lane, timing}" list of a judge's grants, in grant order.
json judge_lanes_json(const JudgeFields& f);

}  // namespace vl::lan
