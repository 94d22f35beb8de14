#pragma once
// The LAN service's shared state: the session registry, the judge settings
// and grace table, behind one lock. Every holder keeps the lock for a short,
// non-blocking section; texts are queued and events emitted only after it is
// released.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/json.h"
#include "lan/client_list_events.h"
#include "lan/connections.h"
#include "lan/results_file.h"
#include "lan/session_record.h"
#include "lan/audience.h"

namespace vl::lan {

struct Registry {
  std::map<SessionId, SessionRecord> sessions;
  std::map<std::string, JudgeGrace> grace;
  SessionId last_id = 0;
  JudgeSettings judges;
  Spectators spectators;  // the live page's sessions, in no list (audience.h)

  Connections* places = nullptr;  // the connection table, told about role changes

  SessionRecord* find(SessionId id);
  // Tells the connection table whether `r` holds a role now; call after
  // changing its flags or lanes (under the lock).
  void settle(SessionRecord& r);
  // Whether any judge holds `lane` among its granted lanes.
  bool judge_holds(std::uint64_t lane) const;
  // Whether any PC terminal controls `lane`.
  bool pc_controls(std::uint64_t lane) const;
};

// One queued delivery, decided under the lock and carried out after it.
struct Delivery {
  std::shared_ptr<Outbox> to;
  Text text;
};
void deliver(const std::vector<Delivery>& deliveries);

class SharedState : public std::enable_shared_from_this<SharedState> {
 public:
  // `limits` caps the connections; empty derives the caps from the
  // process's descriptor limit at every new connection.
  SharedState(EventSink* events, std::function<std::filesystem::path()> results_file,
              Connections::LimitsSource limits = {},
              std::chrono::milliseconds idle_timeout = std::chrono::milliseconds(60000));
  // From then on client lists are merged (see ClientListEvents); before,
  // each request sends one at once.
  void merge_client_lists(boost::asio::any_io_executor executor);

  // How long a WebSocket peer may stay silent, unanswered pings included.
  std::chrono::milliseconds idle_timeout() const { return idle_timeout_; }

  // Where session timers run, and how long a judge may take to say hello
  // (no timer without an executor).
  void set_timers(boost::asio::any_io_executor executor, std::chrono::milliseconds hello_timeout) {
    timers_ = std::move(executor);
    hello_timeout_ = hello_timeout;
  }
  const boost::asio::any_io_executor& timers() const { return timers_; }
  std::chrono::milliseconds hello_timeout() const { return hello_timeout_; }

  // Runs `f(Registry&)` under the lock. `f` must not block, queue or emit.
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(mutex_);
    return f(registry_);
  }

  EventSink& events() { return *events_; }
  // The one ordering rule for list events ("lan://clients", "lan://judges"):
  // the list is read by `read` and emitted under one order lock, so the last
  // list the desk receives is never older than the registry. `read` may take
  // the state lock; nothing may call this while holding it.
  void emit_list(const std::string& event, const std::function<json()>& read);

  // Whether a judge connecting from `address` with `key` finds its lanes
  // waiting (a valid grace entry made for that address).
  bool grace_waits(const std::string& key, const std::string& address);

  // The monotonic clock of the grace period; tests move it.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  ResultsFile& results() { return results_; }
  Connections& connections() { return *connections_; }

  // Registry operations; each takes the lock for its own duration only.
  SessionId add(SessionRecord record);
  std::optional<SessionRecord> remove(SessionId id);
  // Removes `id` and runs `also` on the record and registry under the same lock.
  std::optional<SessionRecord> remove(SessionId id, const std::function<void(Registry&, SessionRecord&)>& also);
  bool send_to(SessionId id, Text text);
  void send_to_lane(std::uint64_t lane, Text text);
  // Every session and every spectator (the state push).
  void send_to_all(Text text);
  // Entries in the order clientId, lane, name, authorized, master.
  ordered_json client_list();
  json viewer_list();
  // Asks for "lan://clients" with the current list (merged when set up).
  void emit_client_list();
  // Closes every session's queue (which ends the session).
  void close_all();

 private:
  template <class Out, class Keep, class Entry>
  Out sorted_sessions(Keep keep, Entry entry);
  std::mutex mutex_;
  // Orders list events (see emit_list).
  std::mutex list_events_;
  void send_client_list();
  Registry registry_;
  std::shared_ptr<ClientListEvents> client_lists_;
  EventSink* events_;
  NullEventSink null_events_;
  std::chrono::milliseconds idle_timeout_;
  boost::asio::any_io_executor timers_;
  std::chrono::milliseconds hello_timeout_{10000};
  // After events_: its writer thread, joined on destruction, still emits.
  ResultsFile results_;
  Clock clock_;
  std::shared_ptr<Connections> connections_;
};

// Messages and payloads built from records (keys in alphabetical order,
// except the client summary, whose order is clientId, lane, name,
// authorized, master).
ordered_json client_summary(SessionId id, const SessionRecord& r);
std::string role_message(const SessionRecord& r);
std::string lanes_message(const std::vector<std::uint64_t>& lanes);

}  // namespace vl::lan
