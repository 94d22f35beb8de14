/*
 * Keeps the live sessions behind one mutex and sends texts and list events on their behalf. The
 * send functions copy the outbox pointers under the lock and push only after it is released, so a
 * push never runs inside the registry's critical section. List events take a second mutex first
 * and the registry mutex inside it, and new code has to keep that order. Role changes flow on from
 * the registry to the connection table through settle().
 */
#include "lan/shared_state.h"

#include <algorithm>

#include "lan/judge_rules.h"
#include "platform/platform.h"

namespace vl::lan {

bool SessionRecord::judge_holds(std::uint64_t l) const {
  if (!judge) return false;
  const auto& g = judge_fields.granted_lanes;
  return std::find(g.begin(), g.end(), l) != g.end();
}

bool SessionRecord::controls(std::uint64_t l) const {
  return std::find(controlled_lanes.begin(), controlled_lanes.end(), l) != controlled_lanes.end();
}

SessionRecord* Registry::find(SessionId id) {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

// Compares the role with the one last reported, so calling it after a change that leaves the role
// as it was costs nothing. A record whose place is 0 has no table entry and only updates its own
// flag.
void Registry::settle(SessionRecord& r) {
  bool holds = r.has_role();
  if (holds == r.holds_role) return;
  r.holds_role = holds;
  if (places && r.place) places->set_role(r.place, holds);
}

bool Registry::judge_holds(std::uint64_t lane) const {
  for (const auto& [id, r] : sessions)
    if (r.judge_holds(lane)) return true;
  return false;
}

bool Registry::pc_controls(std::uint64_t lane) const {
  for (const auto& [id, r] : sessions)
    if (r.pc_terminal && r.controls(lane)) return true;
  return false;
}

void deliver(const std::vector<Delivery>& deliveries) {
  for (const auto& d : deliveries)
    if (d.to) d.to->push(d.text);
}

// Without a sink, events_ points at the state's own null sink, so emitters need no null test. Only
// the address is taken here, as that member is constructed after events_.
SharedState::SharedState(EventSink* events, std::function<std::filesystem::path()> results_file,
                         Connections::LimitsSource limits, std::chrono::milliseconds idle_timeout)
    : events_(events ? events : &null_events_), idle_timeout_(idle_timeout), results_(std::move(results_file)) {
  // 1024 descriptors are assumed when the platform cannot tell its limit.
  if (!limits)
    limits = [] { return limits_for(platform::open_file_limit().value_or(1024)); };
  connections_ = std::make_shared<Connections>(std::move(limits));
  // The registry only borrows the table; connections_ owns it and is not replaced later, so the
  // pointer holds while the state is in use.
  registry_.places = connections_.get();
}

bool SharedState::grace_waits(const std::string& key, const std::string& address) {
  if (key.empty()) return false;
  // The clock is read before the lock, so a clock function that was set from outside does not run
  // under it.
  auto t = now();
  std::lock_guard lock(mutex_);
  auto it = registry_.grace.find(key);
  return it != registry_.grace.end() && it->second.address == address && grace_valid(it->second, t);
}

SessionId SharedState::add(SessionRecord record) {
  std::lock_guard lock(mutex_);
  // Counts up before use: the first session gets 1, and 0 stays free to mean "none". Ids are not
  // reused after a removal.
  SessionId id = ++registry_.last_id;
  registry_.sessions.emplace(id, std::move(record));
  return id;
}

std::optional<SessionRecord> SharedState::remove(SessionId id,
                                                const std::function<void(Registry&, SessionRecord&)>& also) {
  std::lock_guard lock(mutex_);
  // Extracting takes the record out before `also` runs, so queries on the registry from there,
  // such as judge_holds(), no longer count the leaving session. An unknown id gives an empty node,
  // and `also` is then skipped.
  auto node = registry_.sessions.extract(id);
  if (node.empty()) return std::nullopt;
  if (also) also(registry_, node.mapped());
  return std::move(node.mapped());
}

std::optional<SessionRecord> SharedState::remove(SessionId id) { return remove(id, {}); }

bool SharedState::send_to(SessionId id, Text text) {
  // The shared pointer copied here keeps the outbox alive if the session is removed between the
  // unlock and the push. The answer is false for an unknown id, a missing outbox or a refused
  // push.
  std::shared_ptr<Outbox> to;
  {
    std::lock_guard lock(mutex_);
    if (auto* r = registry_.find(id)) to = r->outbox;
  }
  return to && to->push(std::move(text));
}

// Reaches registered sessions only; spectators have no lane and get their texts through
// send_to_all().
void SharedState::send_to_lane(std::uint64_t lane, Text text) {
  std::vector<std::shared_ptr<Outbox>> to;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, r] : registry_.sessions)
      if (r.lane == lane) to.push_back(r.outbox);
  }
  for (auto& o : to)
    if (o) o->push(text);
}

void SharedState::send_to_all(Text text) {
  std::vector<std::shared_ptr<Outbox>> to;
  {
    std::lock_guard lock(mutex_);
    to.reserve(registry_.sessions.size() + registry_.spectators.outboxes.size());
    for (auto& [id, r] : registry_.sessions) to.push_back(r.outbox);
    for (auto& [id, o] : registry_.spectators.outboxes) to.push_back(o);
  }
  for (auto& o : to)
    if (o) o->push(text);
}

ordered_json client_summary(SessionId id, const SessionRecord& r) {
  ordered_json out = ordered_json::object();
  out["clientId"] = id;
  out["lane"] = r.lane;
  out["name"] = r.name;
  out["authorized"] = r.authorized;
  out["master"] = r.master;
  return out;
}

// Sessions of one kind as JSON entries, ordered by lane, then name. The
// entries are built under the lock, sorted and returned outside it.
template <class Out, class Keep, class Entry>
Out SharedState::sorted_sessions(Keep keep, Entry entry) {
  struct Row {
    std::uint64_t lane;
    std::string name;
    Out entry;
  };
  std::vector<Row> rows;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, r] : registry_.sessions)
      if (keep(r)) rows.push_back({r.lane, r.name, entry(id, r)});
  }
  // Rows arrive in id order from the map, and the stable sort keeps that order on ties: two
  // sessions named "A" on lane 2 with ids 5 and 9 stay 5, 9. Names compare byte by byte.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.lane != b.lane ? a.lane < b.lane : a.name < b.name;
  });
  Out out = Out::array();
  for (auto& row : rows) out.push_back(std::move(row.entry));
  return out;
}

ordered_json SharedState::client_list() {
  return sorted_sessions<ordered_json>([](const SessionRecord& r) { return !r.pc_terminal; }, client_summary);
}

json SharedState::viewer_list() {
  return sorted_sessions<json>([](const SessionRecord& r) { return r.pc_terminal; },
                         [](SessionId id, const SessionRecord& r) {
                           return json{{"clientId", id}, {"lane", r.lane}, {"name", r.name},
                                       {"lanes", r.controlled_lanes}};
                         });
}

void SharedState::merge_client_lists(boost::asio::any_io_executor executor) {
  // A weak pointer, because the state owns client_lists_ and a strong one would keep both alive
  // forever. The state must already be held by a shared_ptr here, so this cannot move into the
  // constructor.
  client_lists_ = std::make_shared<ClientListEvents>(std::move(executor), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->send_client_list();
  });
}

void SharedState::emit_client_list() {
  if (client_lists_)
    client_lists_->request();
  else
    send_client_list();
}

void SharedState::send_client_list() {
  // Held across both the read and the emit. Otherwise one thread could read a list, a second read
  // and emit a newer one, and the first then emit its older list last.
  std::lock_guard order(list_events_);
  events_->emit_ordered("lan://clients", client_list());
}

void SharedState::emit_list(const std::string& event, const std::function<json()>& read) {
  std::lock_guard order(list_events_);
  events_->emit(event, read());
}

// Leaves the records in place; each session takes its own out through closed(). That removal needs
// the registry mutex, which is why the outboxes are closed after the lock is released.
void SharedState::close_all() {
  std::vector<std::shared_ptr<Outbox>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, r] : registry_.sessions) all.push_back(r.outbox);
    for (auto& [id, o] : registry_.spectators.outboxes) all.push_back(o);
  }
  for (auto& o : all)
    if (o) o->close();
}

std::string role_message(const SessionRecord& r) {
  return json{{"authorized", r.authorized}, {"master", r.master}, {"type", "role"}}.dump();
}

std::string lanes_message(const std::vector<std::uint64_t>& lanes) {
  return json{{"lanes", lanes}, {"type", "lanes"}}.dump();
}

}  // namespace vl::lan
