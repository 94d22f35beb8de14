/*
 * Turns the text frames of phones and PC terminals into desk events, stored results or refusals.
 * Each frame is stamped on arrival, parsed, and judged against a snapshot of the session's rights
 * taken under the registry lock; everything sent or emitted follows after the unlock. PC terminals
 * act on the lanes handed to them, while phones need the master flag for requests and the
 * authorized flag for results. The handler registers the session in open() and has the client list
 * refreshed when it has opened and when it leaves.
 */
#include "lan/terminal_session.h"

#include "lan/clock_sync.h"
#include "lan/host_clock.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace vl::lan {
namespace {

std::string denied(const std::string& reason) { return json{{"reason", reason}, {"type", "denied"}}.dump(); }

std::string denied_result(const std::string& reason) {
  return json{{"item", "result"}, {"reason", reason}, {"type", "denied"}}.dump();
}

// Strings, booleans and null are not numbers here, so callers can treat them like a missing value.
std::optional<double> finite_number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// `at` is the request's arrival on the host clock: the page times the press
// from it rather than from the moment it gets to the event.
void press(SharedState& state, SessionId id, const char* kind, std::uint64_t lane, const std::string& name,
           double at) {
  state.events().emit("lan://press",
                      json{{"at", at}, {"clientId", id}, {"kind", kind}, {"lane", lane}, {"name", name}});
}

void accept_result(SharedState& state, SessionId id, const SessionRecord& self, const json& msg) {
  double total = 0;
  if (auto it = msg.find("totalMs"); it != msg.end()) total = finite_number(*it).value_or(0);
  json laps = json::array();
  if (auto it = msg.find("laps"); it != msg.end() && it->is_array())
    for (const auto& lap : *it)
      if (auto d = finite_number(lap)) laps.push_back(*d);
  // Entries that are not finite numbers were dropped one by one, so laps [30000, "x", 31000] with
  // totalMs 61000 is kept as [30000, 31000]. A missing or non-positive total, or no usable lap,
  // drops the whole result without an answer. The total is not compared with the sum of the laps.
  if (!(total > 0) || laps.empty()) return;
  // Wall-clock milliseconds since the epoch, unlike the host clock that times presses.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  json record{{"clientId", id}, {"lane", self.lane},       {"laps", std::move(laps)},
              {"name", self.name}, {"receivedAt", now}, {"totalMs", total}};
  // Appended on the results file's own thread; the event follows the append.
  bool taken = state.results().post(id, std::move(record),
                                    [&state](const json& written) { state.events().emit("lan://result", written); });
  // Carries the item like the unauthorized refusal, so the phone keeps the
  // result pending instead of taking it for delivered.
  if (!taken) state.send_to(id, make_text(denied_result(kDeniedResultRate)));
}

}  // namespace

void handle_terminal_text(SharedState& state, SessionId id, std::string_view frame, PageClock& clock) {
  // Taken before parsing and before waiting for the lock, so neither delay counts towards the time
  // of a press.
  const double arrived = host_clock_ms();
  // With exceptions turned off, broken JSON comes back as a discarded value instead of throwing.
  json msg = json::parse(frame, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  std::string type;
  if (auto it = msg.find("type"); it != msg.end() && it->is_string()) type = it->get<std::string>();

  // Copies only the fields needed below. send_to() takes the same non-recursive mutex, so
  // answering from inside this section would deadlock. The rights are those at this instant; a
  // role changed afterwards counts from the next frame.
  auto self = state.locked([&](Registry& reg) -> std::optional<SessionRecord> {
    auto* r = reg.find(id);
    if (!r) return std::nullopt;
    SessionRecord copy;
    copy.name = r->name;
    copy.lane = r->lane;
    copy.authorized = r->authorized;
    copy.master = r->master;
    copy.pc_terminal = r->pc_terminal;
    copy.controlled_lanes = r->controlled_lanes;
    return copy;
  });
  // The session has already left the registry, so there is nobody to answer.
  if (!self) return;

  bool is_request = type == "press" || type == "abort" || type == "reset" || type == "undo";
  if (self->pc_terminal) {
    std::uint64_t lane = self->lane;
    // A PC terminal may name the lane it means. A missing, negative, fractional or non-numeric
    // value falls back to the record's own lane, and either way the lane must be among the
    // controlled ones: with lanes {1, 2}, "lane": 2 passes and "lane": 3 is refused.
    if (auto it = msg.find("lane"); it != msg.end() && it->is_number_unsigned()) lane = it->get<std::uint64_t>();
    if (type == "press" || type == "abort") {
      if (self->controls(lane)) {
        press(state, id, type == "press" ? "gate" : "abort", lane, self->name, arrived);
      } else {
        state.send_to(id, make_text(denied("第 " + std::to_string(lane) + " 号赛道未授权给本机（每台 PC 终端最多 2 条）")));
      }
    } else if (type == "reset" || type == "undo") {
      state.send_to(id, make_text(denied(kDeniedResetUndo)));
    }
    // Ends here for PC terminals whatever the type, so their "sync" and "result" frames get no
    // answer.
    return;
  }

  if (type == "sync") {
    // The page's clock exchange, as with judges; from the first answer on,
    // the page may stamp its own taps.
    json now = std::isfinite(arrived) ? json(arrived) : json(nullptr);
    // Set by the first answer that carries a time and left alone by later ones.
    if (!clock.synced_at && now.is_number()) clock.synced_at = arrived;
    state.send_to(id, make_text(sync_reply(msg, now)));
  } else if (is_request) {
    if (self->master) {
      bool timed = type == "press" || type == "abort";
      // A press goes out as "gate", the other kinds under their own names. Only press and abort
      // may be timed from the page's stamp through press_instant(); reset and undo use the
      // arrival.
      press(state, id, type == "press" ? "gate" : type.c_str(), self->lane, self->name,
            timed ? press_instant(clock, msg, arrived) : arrived);
    } else {
      state.send_to(id, make_text(denied(kDeniedNotMaster)));
    }
  } else if (type == "result") {
    // Results from a master terminal are ignored without a refusal, even when it is also
    // authorized.
    if (self->master) return;
    if (!self->authorized) {
      state.send_to(id, make_text(denied_result(kDeniedResult)));
      return;
    }
    accept_result(state, id, *self, msg);
  }
}

TerminalHandler::TerminalHandler(std::shared_ptr<SharedState> state, std::uint64_t lane, std::string name,
                                 bool pc_terminal, std::uint64_t place)
    : SessionBase(std::move(state)), lane_(lane), name_(std::move(name)), pc_terminal_(pc_terminal), place_(place) {}

std::vector<std::string> TerminalHandler::open(std::shared_ptr<Outbox> outbox) {
  SessionRecord r;
  r.name = name_;
  r.lane = lane_;
  r.pc_terminal = pc_terminal_;
  r.outbox = std::move(outbox);
  r.place = place_;
  // Registration comes first because the welcome carries the new id. The record starts with no
  // rights and no controlled lanes, which is why the texts below can state false and an empty list
  // outright.
  SessionId id = enter(std::move(r));
  std::vector<std::string> first{
      json{{"authorized", false}, {"clientId", id}, {"lane", lane_}, {"master", false}, {"type", "welcome"}}.dump()};
  if (pc_terminal_) first.push_back(lanes_message({}));
  return first;
}

void TerminalHandler::opened() {
  // Stays false when the opening writes fail, and left() then requests no list.
  announced_ = true;
  state().emit_client_list();
}

void TerminalHandler::text(std::string_view frame) { handle_terminal_text(state(), id(), frame, clock_); }

// The desk's list changes only for sessions it was told about.
void TerminalHandler::left(const std::optional<SessionRecord>&) {
  if (announced_) state().emit_client_list();
}

}  // namespace vl::lan
