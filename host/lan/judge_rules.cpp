/*
 * Decides what a judge may do and shapes the JSON that goes with it, using only its arguments and
 * keeping no state. What a judge declares is first brought into range, and lanes from a grace
 * entry can be restored to it. After that each report is checked against its grants. A granted
 * lane is in one of two modes: timed by the host, where gate crossings are accepted, or delegated,
 * where the judge's own timing results are. The two checks therefore never accept the same lane.
 */
#include "lan/judge_rules.h"
#include "lan/lanes.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "lan/text.h"

namespace vl::lan {
namespace {

bool contains(const std::vector<std::uint64_t>& v, std::uint64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A member as sent, or `fallback` when absent.
json member_or(const json& msg, const char* key, json fallback) {
  auto it = msg.find(key);
  // The fallback covers a missing key only; a member sent as null stays null.
  return it == msg.end() ? std::move(fallback) : *it;
}

// Text that is not valid UTF-8 is returned untrimmed.
std::string trimmed(const std::string& s) { return is_valid_utf8(s) ? trim_unicode(s) : s; }

}  // namespace

// Keeps the cap within 1 to 4: 0 becomes 1, 3 stays 3, 9 becomes 4.
std::uint8_t effective_cap(std::uint8_t declared) {
  if (declared == 0) return 1;
  return std::min<std::uint8_t>(declared, 4);
}

// A blank tag counts as the host's own engine, so such a judge passes the version check for
// delegated timing.
std::string engine_tag(const std::string& declared) {
  auto t = trimmed(declared);
  return t.empty() ? kJudgeEngine : t;
}

std::string version_text(const std::string& declared) {
  auto t = trimmed(declared);
  return t.empty() ? "—" : t;
}

std::vector<JudgeGate> declared_gates(const JudgeHello& hello) {
  std::vector<JudgeGate> out;
  for (const auto& lane : hello.lanes) {
    if (!is_lane(lane.lane)) continue;
    for (const auto& g : lane.gates) {
      std::string kind = g.kind;
      // tolower() is undefined for negative values, hence the unsigned char parameter.
      std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
      out.push_back({lane.lane, std::move(kind)});
    }
  }
  return out;
}

// Whole seconds are truncated, so the entry holds until the full kGraceSeconds have passed and is
// over at exactly that moment.
bool grace_valid(const JudgeGrace& entry, std::chrono::steady_clock::time_point now) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - entry.dropped_at);
  return whole.count() < kGraceSeconds;
}

// Goes through the lanes in their stored order. Those now held by others do not use up the cap:
// lanes 1, 2, 3 with lane 1 held elsewhere and a cap of 1 give back lane 2.
Restored restore_grants(const JudgeGrace& entry, const std::vector<std::uint64_t>& held_by_others, std::uint8_t cap) {
  Restored r;
  for (auto lane : entry.lanes) {
    if (r.lanes.size() >= cap) break;
    if (contains(held_by_others, lane)) continue;
    r.lanes.push_back(lane);
    if (auto it = entry.lane_timing.find(lane); it != entry.lane_timing.end()) r.timing[lane] = it->second;
  }
  return r;
}

bool JudgeGrants::holds(std::uint64_t lane) const { return contains(lanes, lane); }

// The lane must still be held: a timing entry alone does not count.
bool JudgeGrants::delegates(std::uint64_t lane) const {
  if (!holds(lane)) return false;
  auto it = timing.find(lane);
  return it != timing.end() && it->second == kTimingDelegate;
}

// A missing or unreadable lane is checked as lane 0. An accepted crossing is rebuilt from named
// members, so extra ones are dropped, and the name comes from the grants, not from the message.
std::variant<Refused, json> judge_gate(const JudgeGrants& g, const json& msg) {
  std::uint64_t lane = unsigned_member(msg, "lane").value_or(0);
  if (!g.holds(lane)) return Refused{"LANE_NOT_ASSIGNED", "第 " + std::to_string(lane) + " 号赛道未授权给本判定器"};
  if (g.delegates(lane)) return Refused{"MODE_MISMATCH", "该赛道托管计时中，不应再上报过门事件"};
  // A report without a numeric confidence counts as fully certain. Equality passes: at a threshold
  // of 0.6, 0.6 is accepted and 0.55 refused.
  double confidence = 1.0;
  if (auto it = msg.find("confidence"); it != msg.end() && it->is_number()) confidence = it->get<double>();
  // Written as "g.min > c" so that a threshold that is not a number never refuses.
  if (g.min_confidence > confidence)
    return Refused{"LOW_CONFIDENCE", "置信度 " + two_decimals(confidence) + " 低于主机阈值 " +
                                         two_decimals(g.min_confidence) + "，本次不计时"};
  return json{{"requestId", member_or(msg, "requestId", 0)},
              {"name", g.name},
              {"lane", lane},
              {"at", member_or(msg, "at", nullptr)},
              {"seq", member_or(msg, "seq", 0)},
              {"gateKind", member_or(msg, "gateKind", "both")},
              {"gateId", member_or(msg, "gateId", "")},
              {"confidence", std::isfinite(confidence) ? json(confidence) : json(nullptr)}};
}

// A lane the judge holds but the host times is refused here with the same code as a lane it does
// not hold.
std::variant<Refused, json> judge_event(const JudgeGrants& g, const json& msg) {
  std::uint64_t lane = unsigned_member(msg, "lane").value_or(0);
  if (!g.delegates(lane)) return Refused{"LANE_NOT_ASSIGNED", "第 " + std::to_string(lane) + " 号赛道未托管给本判定器"};
  return json{{"requestId", member_or(msg, "requestId", 0)},
              {"name", g.name},
              {"seq", member_or(msg, "seq", 0)},
              {"lane", lane},
              {"kind", member_or(msg, "kind", "lap")},
              {"status", member_or(msg, "status", nullptr)},
              {"laps", member_or(msg, "laps", json::array())},
              {"currentLapMs", member_or(msg, "currentLapMs", 0)},
              {"totalMs", member_or(msg, "totalMs", 0)},
              {"bestLapMs", member_or(msg, "bestLapMs", nullptr)},
              {"lapCount", member_or(msg, "lapCount", nullptr)},
              {"mode", member_or(msg, "mode", nullptr)}};
}

// Drops single entries instead of refusing the message. Those for delegated lanes are kept exactly
// as sent; without a lanes array the result is empty.
json judge_timing_lanes(const JudgeGrants& g, const json& msg) {
  json kept = json::array();
  auto it = msg.find("lanes");
  if (it == msg.end() || !it->is_array()) return kept;
  for (const auto& el : *it) {
    auto lane = unsigned_member(el, "lane");
    if (lane && g.delegates(*lane)) kept.push_back(el);
  }
  return kept;
}

// Echoes requestId and seq, so the judge can match the refusal to its report.
std::string refusal_ack(const json& msg, const Refused& r) {
  return json{{"code", r.code},
              {"message", r.message},
              {"ok", false},
              {"requestId", member_or(msg, "requestId", 0)},
              {"seq", member_or(msg, "seq", 0)},
              {"type", "judge-ack"}}
      .dump();
}

json judge_lanes_json(const JudgeFields& f) {
  json out = json::array();
  for (auto lane : f.granted_lanes) {
    // A lane without a timing entry is reported as timed by the host, in line with delegates().
    auto it = f.lane_timing.find(lane);
    out.push_back({{"lane", lane}, {"timing", it == f.lane_timing.end() ? kTimingHost : it->second}});
  }
  return out;
}

json judge_info(SessionId id, const SessionRecord& r) {
  const auto& f = r.judge_fields;
  json gates = json::array();
  for (const auto& g : f.gates) gates.push_back({{"kind", g.kind}, {"lane", g.lane}});
  // Each inner pair starts with a string, which makes the JSON library build an object and not an
  // array of arrays.
  return {{"clientId", id},       {"name", r.name},       {"address", f.address},
          {"version", f.version}, {"ready", f.ready},     {"cap", f.cap},
          {"timingCapable", f.timing_capable}, {"engine", f.engine}, {"modes", f.modes},
          {"gates", std::move(gates)}, {"lanes", judge_lanes_json(f)}};
}

}  // namespace vl::lan
