// The judge commands of the command bridge: settings, the judge list, lane
// grants and revocations, messages to judges and the lanes judges hold.
#include <algorithm>
#include <cmath>

#include "lan/judge_commands.h"
#include "lan/judge_rules.h"
#include "lan/judge_session.h"
#include "lan/judge_wire.h"

namespace vl::lan {
namespace {

constexpr const char* kJudgeGone = "该判定器已断开";

// A negative id becomes 0 instead of wrapping to a huge unsigned one: -1 is looked up as session
// 0.
SessionId judge_id(const json& args) {
  auto id = arg::integer(args, "clientId");
  return id < 0 ? 0 : static_cast<SessionId>(id);
}

std::string lane_taken(std::uint64_t lane) { return "第 " + std::to_string(lane) + " 号赛道已被其它终端占用"; }

// Starts from the default settings, not the current ones, so a member left out returns to its
// default: sending only minConfidence also resets enabled. Types are checked before the lock, so a
// bad argument changes nothing.
json set_settings(SharedState& state, const json& args) {
  const json& s = arg::object(args, "settings");
  JudgeSettings next;
  if (auto it = s.find("enabled"); it != s.end()) {
    if (!it->is_boolean()) throw CommandError("参数类型错误：settings.enabled 应为布尔值");
    next.enabled = it->get<bool>();
  }
  if (auto it = s.find("minConfidence"); it != s.end()) {
    if (!it->is_number()) throw CommandError("参数类型错误：settings.minConfidence 应为数字");
    next.min_confidence = it->get<double>();
  }
  state.locked([&](Registry& reg) { reg.judges = next; });
  return nullptr;
}

// Works in two locked sections. The first copies what the checks need, the checks then run
// unlocked, and the second looks the judge up afresh, since it may have left in between. The
// grants replace the judge's whole set: one holding lanes 1 and 2 that is assigned 2 and 3 ends
// with 2 and 3.
json assign(SharedState& state, SessionId id, const json& lanes_arg) {
  auto grants = read_lane_grants(lanes_arg);
  struct Facts {
    bool ready;
    std::uint8_t cap;
    bool timing_capable;
    std::string engine;
  };
  auto facts = state.locked([&](Registry& reg) {
    auto* r = reg.find(id);
    if (!r) throw CommandError(kJudgeGone);
    if (!r->judge) throw CommandError("只有判定器才能被授权赛道");
    const auto& f = r->judge_fields;
    return Facts{f.ready, f.cap, f.timing_capable, f.engine};
  });
  if (!facts.ready) throw CommandError("判定器还在握手，请稍后再授权");
  // The cap applies to the new list alone, as the old lanes are replaced: with a cap of 2, three
  // grants are refused whatever the judge holds now.
  if (grants.size() > facts.cap) throw CommandError("该判定器最多接管 " + std::to_string(facts.cap) + " 条赛道");
  for (const auto& g : grants) {
    if (g.timing != kTimingDelegate) continue;
    if (!facts.timing_capable) throw CommandError("该判定器没有独立计时能力，只能做主机计时");
    // A delegated lane takes its times from the judge, so both sides must run the same timing
    // engine. Lanes timed by the host skip this check.
    if (facts.engine != kJudgeEngine)
      throw CommandError("判定器计时版本（" + facts.engine + "）与主机（" + kJudgeEngine + "）不一致，不能托管计时");
  }
  std::vector<std::uint64_t> lanes;
  for (const auto& g : grants) lanes.push_back(g.lane);
  std::vector<Delivery> out;
  std::shared_ptr<Outbox> to;
  state.locked([&](Registry& reg) {
    // Every lane is checked against every other session before any phone is taken off, so one
    // taken lane refuses the whole list with the registry unchanged. The judge's own lanes are no
    // conflict.
    for (auto lane : lanes)
      for (const auto& [other_id, r] : reg.sessions)
        if (other_id != id && (r.judge_holds(lane) || r.controls(lane))) throw CommandError(lane_taken(lane));
    take_phones_off(reg, lanes, out);
    auto* self = reg.find(id);
    if (!self) throw CommandError(kJudgeGone);
    self->judge_fields.granted_lanes = lanes;
    // Cleared first, so that a lane no longer granted leaves no timing mode behind.
    self->judge_fields.lane_timing.clear();
    for (const auto& g : grants) self->judge_fields.lane_timing[g.lane] = g.timing;
    reg.settle(*self);
    // The shared pointer keeps the outbox usable after the lock is released, even if the session
    // is removed meanwhile.
    to = self->outbox;
  });
  json list = grants_json(grants);
  // Sending waits until the lock is released. Messages gathered while taking phones off go out
  // before the judge hears of its new lanes.
  deliver(out);
  if (to) to->push(make_text(json{{"lanes", list}, {"type", "judge-assign"}}.dump()));
  if (!out.empty()) state.emit_client_list();
  emit_judge_list(state);
  return list;
}

// An absent, null or empty list means every lane the judge holds. Lanes it does not hold and
// repeats are passed over: holding 1, 2 and 3, a request for [2, 2, 5] takes and returns just [2].
json revoke(SharedState& state, SessionId id, const json& args) {
  std::vector<std::uint64_t> given;
  if (auto it = args.find("lanes"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) throw CommandError("参数类型错误：lanes 应为数组");
    for (const auto& v : *it) {
      auto n = unsigned_value(v);
      if (!n) throw CommandError("参数类型错误：lanes 应为赛道编号数组");
      given.push_back(*n);
    }
  }
  std::vector<std::uint64_t> taken;
  std::shared_ptr<Outbox> to;
  state.locked([&](Registry& reg) {
    auto* r = reg.find(id);
    if (!r) throw CommandError(kJudgeGone);
    if (!r->judge) throw CommandError("只有判定器才有赛道授权");
    auto& f = r->judge_fields;
    const auto& wanted = given.empty() ? f.granted_lanes : given;
    for (auto lane : wanted)
      if (r->judge_holds(lane) && std::find(taken.begin(), taken.end(), lane) == taken.end()) taken.push_back(lane);
    // Runs over the copy in taken, because wanted may refer to granted_lanes itself, and erasing
    // from a vector while walking it breaks the walk.
    for (auto lane : taken) {
      std::erase(f.granted_lanes, lane);
      f.lane_timing.erase(lane);
    }
    reg.settle(*r);
    to = r->outbox;
  });
  // The judge is told only when it lost something; the judge list goes out either way.
  if (!taken.empty() && to)
    to->push(make_text(json{{"lanes", taken}, {"reason", "比赛主机收回了赛道判定权"}, {"type", "judge-revoke"}}.dump()));
  emit_judge_list(state);
  return taken;
}

// False when the id is unknown, is not a judge, has no outbox, or the outbox does not take the
// message.
bool send(SharedState& state, SessionId id, std::string payload) {
  auto to = state.locked([&](Registry& reg) -> std::shared_ptr<Outbox> {
    auto* r = reg.find(id);
    return r && r->judge ? r->outbox : nullptr;
  });
  return to && to->push(make_text(std::move(payload)));
}

// The text is built once for all judges. Outboxes are collected under the lock and filled after
// it, so pushing never holds up the registry.
void broadcast(SharedState& state, std::string payload) {
  auto text = make_text(std::move(payload));
  std::vector<std::shared_ptr<Outbox>> to;
  state.locked([&](Registry& reg) {
    for (auto& [id, r] : reg.sessions)
      if (r.judge) to.push_back(r.outbox);
  });
  for (auto& o : to)
    if (o) o->push(text);
}

json held_lanes(SharedState& state, bool with_pc_terminals) {
  std::vector<std::uint64_t> lanes;
  state.locked([&](Registry& reg) {
    for (const auto& [id, r] : reg.sessions) {
      if (r.judge) lanes.insert(lanes.end(), r.judge_fields.granted_lanes.begin(), r.judge_fields.granted_lanes.end());
      if (with_pc_terminals && r.pc_terminal)
        lanes.insert(lanes.end(), r.controlled_lanes.begin(), r.controlled_lanes.end());
    }
  });
  // Sorting comes first because unique() drops only neighbouring repeats: 3, 1, 3 becomes 1, 3.
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
  return lanes;
}

}  // namespace

void register_judge_commands(CommandRegistry& commands, std::function<std::shared_ptr<Service>()> service) {
  // Asks for the service on each command, not at registration. The pair carries the owning pointer
  // beside the raw one, so callers must keep both while they use the state; service() must return
  // a non-null pointer or throw.
  auto state = [service]() -> std::pair<std::shared_ptr<Service>, SharedState*> {
    auto s = service();
    return {s, &s->state()};
  };
  commands.add("lan_judges", [state](const json&) -> json { return judge_list(*state().second); }, RunOn::Caller);
  commands.add(
      "lan_judge_settings",
      [state](const json&) -> json {
        auto [s, st] = state();
        auto settings = st->locked([](Registry& reg) { return reg.judges; });
        return json{{"enabled", settings.enabled}, {"minConfidence", settings.min_confidence}};
      },
      RunOn::Caller);
  commands.add(
      "lan_judge_set_settings",
      [state](const json& args) -> json {
        auto [s, st] = state();
        return set_settings(*st, args);
      },
      RunOn::Caller);
  commands.add(
      "lan_judge_assign",
      [state](const json& args) -> json {
        auto [s, st] = state();
        return assign(*st, judge_id(args), arg::array(args, "lanes"));
      },
      RunOn::Caller);
  commands.add(
      "lan_judge_revoke",
      [state](const json& args) -> json {
        auto [s, st] = state();
        return revoke(*st, judge_id(args), args);
      },
      RunOn::Caller);
  commands.add(
      "lan_judge_send",
      [state](const json& args) -> json {
        auto [s, st] = state();
        return send(*st, judge_id(args), arg::text(args, "payload"));
      },
      RunOn::Caller);
  commands.add(
      "lan_judge_broadcast",
      [state](const json& args) -> json {
        auto [s, st] = state();
        broadcast(*st, arg::text(args, "payload"));
        return nullptr;
      },
      RunOn::Caller);
  commands.add("lan_judge_lanes", [state](const json&) -> json { return held_lanes(*state().second, false); },
               RunOn::Caller);
  // Same list as lan_judge_lanes plus the lanes PC terminals control.
  commands.add("lan_judge_occupied", [state](const json&) -> json { return held_lanes(*state().second, true); },
               RunOn::Caller);
}

}  // namespace vl::lan
