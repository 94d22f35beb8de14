#pragma once
// What the registry keeps about one live WebSocket session.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lan/outbox.h"

namespace vl::lan {

using SessionId = std::uint64_t;

// A gate a judge declared: its lane and kind ("start", "finish", "both").
struct JudgeGate {
  std::uint64_t lane = 0;
  std::string kind;
};

// Judge-only part of a record; left empty for terminals.
struct JudgeFields {
  std::string client_key;
  std::string address;  // peer IP as text
  bool ready = false;
  std::string version;
  std::uint8_t cap = 0;
  bool timing_capable = false;
  std::string engine;
  std::vector<std::string> modes;
  std::vector<JudgeGate> gates;
  std::vector<std::uint64_t> granted_lanes;          // grant order
  std::map<std::uint64_t, std::string> lane_timing;  // "host" / "delegate"; missing = "host"
  bool hello_late = false;  // closed for want of a hello; a hello now comes too late
};

struct SessionRecord {
  std::string name;        // at most 16 Unicode scalar values
  std::uint64_t lane = 0;  // 1..4 for terminals, 0 for judges
  bool authorized = false;
  bool master = false;
  bool pc_terminal = false;
  bool judge = false;
  std::vector<std::uint64_t> controlled_lanes;  // PC terminals: ascending, at most 2
  std::shared_ptr<Outbox> outbox;               // the sending end
  JudgeFields judge_fields;
  std::uint64_t place = 0;  // its entry in the connection table (0: none)
  bool holds_role = false;  // as the connection table counts it

  bool phone() const { return !pc_terminal && !judge; }
  // Authorized or master, lanes handed over, or lanes granted.
  bool has_role() const {
    return authorized || master || !controlled_lanes.empty() || !judge_fields.granted_lanes.empty();
  }
  bool judge_holds(std::uint64_t l) const;
  bool controls(std::uint64_t l) const;
};

// A session's entry in the connection table, and whether it starts as a
// role holder (a judge coming back to its lanes).
struct Place {
  std::uint64_t id = 0;
  bool holds_role = false;
};

// Admission settings for judges, shared by the whole service.
struct JudgeSettings {
  bool enabled = false;
  double min_confidence = 0.6;
};

// Lane grants of a judge that dropped, kept for a while under its key. The
// key travels in clear in the connection query, so an entry is given back
// only to a judge connecting from the address the lanes were granted to.
struct JudgeGrace {
  std::vector<std::uint64_t> lanes;
  std::map<std::uint64_t, std::string> lane_timing;
  std::chrono::steady_clock::time_point dropped_at;
  std::string address;
};

}  // namespace vl::lan
