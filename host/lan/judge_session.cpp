/*
 * Carries a judge connection from registration, through its hello, to its departure. Each function
 * reads or changes the registry under the lock and hands messages and desk events over after
 * releasing it. JudgeHandler::open stores a record that is not yet ready, and text passes frames
 * to handle_judge_text, which lets an unready session do nothing but say hello and checks a ready
 * one's reports against its grants. The ready and hello_late flags, set under the lock, settle the
 * race between admit and the hello timer. On departure the grants go into reg.grace, where admit
 * finds them if the judge returns with the same key and address.
 */
#include "lan/judge_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "lan/clock_sync.h"
#include "lan/judge_rules.h"
#include "lan/judge_wire.h"

namespace vl::lan {
namespace {

// Why a session is turned away, told alike to the judge and the desk. Unlike Refused, which
// answers a single report and leaves the connection open, this ends the session.
struct Refusal {
  std::string code;
  std::string message;
};

// Queues "rejected" as the session's last text (the connection closes once it
// is written) and tells the desk.
void refuse(SharedState& state, SessionId id, const std::shared_ptr<Outbox>& to, const Refusal& r) {
  // The outbox is null when the session was gone at lookup; the desk still gets its event.
  if (to) to->push_last(make_text(json{{"code", r.code}, {"message", r.message}, {"type", "rejected"}}.dump()));
  emit_judge_list(state);
  state.events().emit("lan://judge-rejected", json{{"clientId", id}, {"code", r.code}, {"message", r.message}});
}

// Looks the record up afresh, because a pointer found in an earlier lock scope may dangle by now.
// Gives an empty name when the session has left.
std::string hello_name(SharedState& state, SessionId id) {
  return state.locked([&](Registry& reg) {
    auto* r = reg.find(id);
    return r ? r->name : std::string();
  });
}

// Decides a hello in one lock scope, so the lanes held, the grace entry and the new grants all
// belong to the same registry state. The lambda leaves its outcome in the locals declared before
// it, and everything is sent after the unlock. Every refusal returns before the record is changed,
// and none can follow the removal of a grace entry, since both limits apply only without one.
void admit(SharedState& state, SessionId id, std::string_view frame) {
  // Fetched before the hello is read, so that a malformed one can be answered too.
  std::shared_ptr<Outbox> to = state.locked([&](Registry& reg) {
    auto* r = reg.find(id);
    return r ? r->outbox : nullptr;
  });
  // The frame is parsed a second time here because the caller's plain parse does not show that a
  // member was given twice.
  auto read = read_judge_hello(parse_marking_repeats(frame));
  if (auto* error = std::get_if<std::string>(&read))
    return refuse(state, id, to, {"BAD_HELLO", "判定器能力声明格式不正确：" + *error});
  const auto& hello = std::get<JudgeHello>(read);
  auto now = state.now();

  std::vector<Delivery> out;
  std::optional<Refusal> refusal;
  std::string welcome;
  bool late = false;
  // A grace entry under this key that another address would have taken.
  std::optional<JudgeGrace> foreign;
  std::string address;
  state.locked([&](Registry& reg) {
    // Drops stale entries of all keys, so the lookup below can only find a valid one. An entry
    // left at second 0 still counts at 29.9 and is gone at 30.
    std::erase_if(reg.grace, [&](const auto& kv) { return !grace_valid(kv.second, now); });
    // The cast to void lets one statement set the refusal and leave the lambda.
    if (!reg.judges.enabled) return void(refusal = Refusal{"JUDGE_DISABLED", "比赛主机未开启判定器接入"});
    auto cap = effective_cap(hello.cap);
    auto engine = engine_tag(hello.timing.engine);
    auto* self = reg.find(id);
    // Checked before the grace entry is taken out, so that a session that is
    // already gone cannot use up the entry its successor needs.
    if (!self) return void(refusal = Refusal{"CLOSED", "判定器已断开"});
    if (self->judge_fields.hello_late) return void(late = true);  // already refused, closing
    address = self->judge_fields.address;
    std::optional<JudgeGrace> grace;
    const auto& key = self->judge_fields.client_key;
    // A judge without a key has nothing to look up; leaving stores no entry for an empty key
    // either.
    if (auto it = key.empty() ? reg.grace.end() : reg.grace.find(key); it != reg.grace.end()) {
      // Expired entries went above. An entry granted to another address
      // stays for the judge it belongs to; this one is admitted as new.
      if (it->second.address == address) {
        // Taken out of the map, so one departure can be restored only once.
        grace = std::move(it->second);
        reg.grace.erase(it);
      } else {
        foreign = it->second;
      }
    }
    // Judges still in their handshake count per address: silent connections
    // from one host cannot keep another host's judge out.
    std::vector<std::uint64_t> held;
    std::size_t pending = 0;
    for (const auto& [other_id, r] : reg.sessions) {
      // Only other judges count here; lanes controlled by a PC terminal do not enter held.
      if (other_id == id || !r.judge) continue;
      for (auto l : r.judge_fields.granted_lanes) held.push_back(l);
      for (auto l : r.controlled_lanes) held.push_back(l);
      pending += !r.judge_fields.ready && r.judge_fields.address == address;
    }
    // Sorting and removing duplicates makes the size a count of distinct lanes: 2, 1, 2 becomes 1,
    // 2 and counts as two, not three.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    // A returning judge skips both limits. If others took its lanes meanwhile, it is still
    // admitted, with no lanes.
    if (!grace) {
      if (held.size() >= 4)
        return void(refusal = Refusal{"ALL_LANES_TAKEN", "4 条赛道已全部授权给其它判定器，无法接入新的判定器"});
      if (pending >= 4) return void(refusal = Refusal{"TOO_MANY_PENDING", "待授权的判定器已达 4 台，请先在主机上处理"});
    }
    auto& f = self->judge_fields;
    // From here grants_of answers for this session and close_if_silent leaves it alone.
    f.ready = true;
    f.cap = cap;
    f.timing_capable = hello.timing.independent;
    f.engine = engine;
    f.modes = hello.timing.modes;
    f.version = version_text(hello.version);
    f.gates = declared_gates(hello);
    if (grace) {
      // Passing held keeps a lane from going to two judges. With entry lanes 1, 2, 3, lane 2 held
      // elsewhere and a cap of 1, only lane 1 comes back.
      auto restored = restore_grants(*grace, held, cap);
      f.granted_lanes = restored.lanes;
      f.lane_timing = restored.timing;
      take_phones_off(reg, restored.lanes, out);
    }
    reg.settle(*self);  // a returning judge that got nothing back holds no role
    // Serialised under the lock because it reads the record and the judge settings, which may
    // change once the lock is released.
    welcome = json{{"cap", f.cap},
                   {"clientId", id},
                   {"engine", kJudgeEngine},
                   {"lanes", f.granted_lanes},
                   {"minConfidence", std::isfinite(reg.judges.min_confidence) ? json(reg.judges.min_confidence)
                                                                              : json(nullptr)},
                   {"name", self->name},
                   {"role", "judge"},
                   {"type", "welcome"}}
                  .dump();
  });
  // The timeout has already sent its own rejection, so a second answer would be wrong.
  if (late) return;
  if (refusal) return refuse(state, id, to, *refusal);
  deliver(out);
  if (to) to->push(make_text(std::move(welcome)));
  // The client list changes only when a phone lost its role to the restored lanes.
  if (!out.empty()) state.emit_client_list();
  emit_judge_list(state);
  if (foreign)
    state.events().emit("lan://judge-grace-refused", json{{"address", address},
                                                          {"clientId", id},
                                                          {"graceAddress", foreign->address},
                                                          {"lanes", foreign->lanes},
                                                          {"name", hello_name(state, id)}});
}

// Refuses and closes a judge still without a hello; nothing when it said
// hello meanwhile or is gone.
void close_if_silent(SharedState& state, SessionId id) {
  std::shared_ptr<Outbox> to = state.locked([&](Registry& reg) -> std::shared_ptr<Outbox> {
    auto* r = reg.find(id);
    if (!r || r->judge_fields.ready || r->judge_fields.hello_late) return nullptr;
    // Set in the same lock scope as the check, so a hello that arrives after this finds the flag
    // and is not admitted to a closing connection.
    r->judge_fields.hello_late = true;
    return r->outbox;
  });
  if (!to) return;
  // The cast drops fractions: a timeout of 500 ms gives 0, which the message raises to 1.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.hello_timeout()).count();
  refuse(state, id, to,
         {"HELLO_TIMEOUT", "判定器连接后 " + std::to_string(std::max<long long>(seconds, 1)) + " 秒内没有发送能力声明，连接已关闭"});
}

// What a ready judge holds, read once under the lock; nothing when the
// session is gone or has not been admitted.
std::optional<JudgeGrants> grants_of(SharedState& state, SessionId id) {
  return state.locked([&](Registry& reg) -> std::optional<JudgeGrants> {
    auto* r = reg.find(id);
    if (!r || !r->judge_fields.ready) return std::nullopt;
    // Copies, so the report rules run without the lock. A grant withdrawn after this point still
    // counts for the frame in hand.
    return JudgeGrants{r->name, r->judge_fields.granted_lanes, r->judge_fields.lane_timing, reg.judges.min_confidence};
  });
}

}  // namespace

void take_phones_off(Registry& reg, const std::vector<std::uint64_t>& lanes, std::vector<Delivery>& out) {
  for (auto& [id, r] : reg.sessions) {
    if (!r.phone() || !(r.authorized || r.master)) continue;
    if (std::find(lanes.begin(), lanes.end(), r.lane) == lanes.end()) continue;
    r.authorized = r.master = false;
    // The flags are cleared and the record settled first, because role_message reads the record.
    reg.settle(r);
    out.push_back({r.outbox, make_text(role_message(r))});
  }
}

json judge_list(SharedState& state) {
  struct Row {
    std::string name;
    json info;
  };
  std::vector<Row> rows;
  state.locked([&](Registry& reg) {
    for (const auto& [id, r] : reg.sessions)
      if (r.judge) rows.push_back({r.name, judge_info(id, r)});
  });
  // Sorted after the lock is released to keep the locked part short; equal names keep their
  // registry order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  json out = json::array();
  for (auto& row : rows) out.push_back(std::move(row.info));
  return out;
}

void emit_judge_list(SharedState& state) {
  state.emit_list("lan://judges", [&state] { return judge_list(state); });
}

void handle_judge_text(SharedState& state, SessionId id, std::string_view frame) {
  // Parsing without exceptions: broken JSON, a non-object or a missing type drops the frame
  // without an answer.
  json msg = json::parse(frame, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  auto type_it = msg.find("type");
  if (type_it == msg.end() || !type_it->is_string()) return;
  const auto& type = type_it->get_ref<const std::string&>();

  auto grants = grants_of(state, id);
  if (!grants) {
    // Other frames before admission are ignored. A second hello after admission matches no branch
    // below and is ignored as well.
    if (type == "judge-hello") admit(state, id, frame);
    return;
  }
  if (type == "ping") {
    state.send_to(id, make_text(json{{"at", host_clock_value()}, {"type", "pong"}}.dump()));
  } else if (type == "sync") {
    state.send_to(id, make_text(sync_reply(msg, host_clock_value())));
  } else if (type == "judge-gate" || type == "judge-event") {
    bool gate = type == "judge-gate";
    auto decided = gate ? judge_gate(*grants, msg) : judge_event(*grants, msg);
    // A refused report is answered to the judge alone; no desk event is emitted.
    if (auto* refused = std::get_if<Refused>(&decided)) {
      state.send_to(id, make_text(refusal_ack(msg, *refused)));
      return;
    }
    auto& payload = std::get<json>(decided);
    payload["clientId"] = id;
    state.events().emit(gate ? "judge://gate" : "judge://event", payload);
  } else if (type == "judge-timing") {
    json kept = judge_timing_lanes(*grants, msg);
    // When no lane state passes the check, nothing is emitted and the judge gets no answer.
    if (!kept.empty())
      state.events().emit("judge://timing", json{{"clientId", id}, {"lanes", std::move(kept)}, {"name", grants->name}});
  } else if (type == "bye") {
    auto to = state.locked([&](Registry& reg) {
      auto* r = reg.find(id);
      return r ? r->outbox : nullptr;
    });
    if (to) to->close();
  }
}

JudgeHandler::JudgeHandler(std::shared_ptr<SharedState> state, std::string name, std::string client_key,
                           std::string address, Place place)
    : SessionBase(std::move(state)),
      name_(std::move(name)),
      client_key_(std::move(client_key)),
      address_(std::move(address)),
      place_(place) {}

std::vector<std::string> JudgeHandler::open(std::shared_ptr<Outbox> outbox) {
  SessionRecord r;
  r.name = name_;
  r.lane = 0;
  r.judge = true;
  r.outbox = std::move(outbox);
  r.judge_fields.client_key = client_key_;
  r.judge_fields.address = address_;
  r.place = place_.id;
  r.holds_role = place_.holds_role;
  enter(std::move(r));
  return {};
}

void JudgeHandler::opened() {
  emit_judge_list(state());
  // Without a timer context there is no limit on how long a judge may stay silent.
  if (!state().timers()) return;
  // A judge says hello as soon as it is connected; one that stays silent
  // (while its socket answers pings) would hold a place among the pending.
  hello_timer_ = std::make_shared<boost::asio::steady_timer>(state().timers(), state().hello_timeout());
  // Holds the state weakly and the id by value, so a waiting timer neither keeps the state alive
  // nor touches a destroyed handler.
  hello_timer_->async_wait([weak = state().weak_from_this(), id = id()](boost::system::error_code ec) {
    // Set when left cancels the timer. If the timer had already fired by then, close_if_silent
    // finds no record and does nothing.
    if (ec) return;
    if (auto s = weak.lock()) close_if_silent(*s, id);
  });
}

void JudgeHandler::text(std::string_view frame) { handle_judge_text(state(), id(), frame); }

void JudgeHandler::leaving(Registry& reg, SessionRecord& record) {
  auto& f = record.judge_fields;
  // The grace period counts from this moment, and a newer departure replaces an older entry under
  // the same key. A judge that held no lanes leaves any earlier entry as it was.
  if (!f.client_key.empty() && !f.granted_lanes.empty())
    reg.grace.insert_or_assign(f.client_key, JudgeGrace{f.granted_lanes, f.lane_timing, state().now(), f.address});
}

void JudgeHandler::left(const std::optional<SessionRecord>& record) {
  // Cancelled even when there is no record to report, so the wait ends with the session.
  if (hello_timer_) hello_timer_->cancel();
  if (!record) return;
  state().events().emit("lan://judge-offline", json{{"clientId", id()},
                                                    {"graceSeconds", kGraceSeconds},
                                                    {"lanes", record->judge_fields.granted_lanes},
                                                    {"name", record->name}});
  emit_judge_list(state());
}

}  // namespace vl::lan
