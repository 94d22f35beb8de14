#pragma once
// Every open connection of the LAN service, from accept to close, whatever it
// is doing (reading a request, in a WebSocket handshake, serving a session).
// The service's stop closes them all, so no connection outlives it, not even
// one that never finished its handshake.
//
// The table also caps them, so that no LAN host can take the descriptors the
// desk needs for its own files, nor the places real peers need:
// - connections not yet a session ("pending": requests, handshakes), and all
//   of one peer address together. When the pending allowance is full, a
//   newcomer from a host holding fewer pending connections than the busiest
//   one takes the place of that host's oldest pending connection (closed at
//   once): a flood from several hosts cannot keep a phone out.
// - sessions. One that holds no role (a phone not yet authorized, a mirror
//   without lanes, a judge without lanes, a spectator) counts against a small
//   allowance of its address, and such sessions together never take the last
//   `kept` places: those stay for sessions that hold a role and for judges
//   coming back to their lanes. Spectators also leave the last `reserved`
//   places to terminals and judges.
// - addresses the operator dropped, refused for a while.
// Every check is a lookup by address or id: nothing here walks the table on
// the accept path.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vl::lan {

class Connections;

struct ConnectionLimits {
  std::size_t sessions = 512;
  std::size_t pending = 128;
  std::size_t per_peer = 64;
  std::size_t reserved = 32;      // session places spectators leave to terminals and judges
  std::size_t kept = 16;          // session places only role holders and returning judges take
  std::size_t idle_per_peer = 8;  // sessions without a role per address
  std::size_t refusing = 64;      // connections being answered "busy" at once
};

// The caps for a process that may open `descriptors` files: the defaults,
// scaled down when the limit leaves less than they need beside a reserve
// for the desk's own files.
ConnectionLimits limits_for(std::uint64_t descriptors);

// What a session is when it asks for its place.
enum class Standing {
  Spectator,  // the live page: no role, ever
  Roleless,   // a terminal or judge as it connects
  Returning,  // a judge whose lanes wait for it (grace entry for its key and address)
};

// Why a connection got no place.
enum class EntryRefusal {
  Closed,     // the service stops
  Blocked,    // the operator dropped its address a moment ago
  Full,       // a cap is reached: worth a "busy" answer
};

enum class SessionRefusal {
  None,
  Full,      // the session places are taken
  Crowded,   // its address holds its allowance of sessions without a role
};

// A connection's entry; removed when the ticket is destroyed. Moved along
// with the connection (HTTP session → WebSocket session).
class ConnectionTicket {
 public:
  ConnectionTicket() = default;
  ConnectionTicket(ConnectionTicket&& other) noexcept;
  ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
  ~ConnectionTicket();

  // What stop does to this connection: `close` runs on `executor` (the
  // connection's strand). Replaces any earlier one.
  void on_close(boost::asio::any_io_executor executor, std::function<void()> close);

  // Counts the connection as a session from now on; unchanged and the reason
  // when it cannot have a place.
  SessionRefusal become_session(Standing standing = Standing::Roleless);

  // The session is over (its peer may still be in the closing handshake):
  // its place is free from now on, before anyone is told it left, so a peer
  // that reconnects at once finds it.
  void end_session();

  // The entry's id, for set_role().
  std::uint64_t id() const { return id_; }

 private:
  friend class Connections;
  ConnectionTicket(std::shared_ptr<Connections> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
  std::shared_ptr<Connections> table_;
  std::uint64_t id_ = 0;
};

// One address as the operator sees it.
struct PeerLoad {
  std::string address;
  std::size_t connections = 0;
  std::size_t sessions = 0;
  std::size_t roleless = 0;
  std::chrono::milliseconds blocked_for{0};
};

class Connections : public std::enable_shared_from_this<Connections> {
 public:
  // Caps read afresh for every connection (the descriptor limit may change).
  using LimitsSource = std::function<ConnectionLimits()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Connections(LimitsSource limits, Clock clock = {});

  // A ticket for a new connection from `peer`, or why there is none.
  std::variant<ConnectionTicket, EntryRefusal> enter(const std::string& peer);
  // Whether session `id` holds a role now (a phone authorized, lanes granted
  // or handed over); moves it between the allowances.
  void set_role(std::uint64_t id, bool holds);
  // Closes every connection and refuses new ones.
  void close_all();
  std::size_t size() const;
  ConnectionLimits limits() const { return limits_ ? limits_() : ConnectionLimits{}; }

  // Addresses holding at least `at_least` connections, and the blocked ones;
  // busiest first.
  std::vector<PeerLoad> crowded(std::size_t at_least) const;
  // Closes every connection of `peer` and refuses it for `block`; answers
  // how many were closed.
  std::size_t drop(const std::string& peer, std::chrono::milliseconds block);
  // Lets a dropped address in again; false when it was not blocked.
  bool unblock(const std::string& peer);

 private:
  friend class ConnectionTicket;
  struct Entry {
    boost::asio::any_io_executor executor;
    std::function<void()> close;
    std::string peer;
    bool session = false;
    bool roleless = false;  // a session counted against its address's allowance
    bool closing = false;   // evicted, waiting for its connection to end
  };
  struct Peer {
    std::size_t open = 0;
    std::size_t sessions = 0;
    std::size_t roleless = 0;
    std::set<std::uint64_t> pending;  // pending and not closing, oldest first
  };
  std::optional<Entry> evict_for(const std::string& peer);
  void set(std::uint64_t id, boost::asio::any_io_executor executor, std::function<void()> close);
  SessionRefusal promote(std::uint64_t id, Standing standing);
  void leave(std::uint64_t id);
  void end_session(std::uint64_t id);
  // Takes `id` out of its peer's pending set.
  void unpend(Peer& peer, const std::string& address, std::uint64_t id);
  void count_pending(const std::string& address, std::size_t before, std::size_t after);
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  LimitsSource limits_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> open_;
  std::unordered_map<std::string, Peer> peers_;
  std::set<std::pair<std::size_t, std::string>> by_pending_;  // (pending, address) of peers with pending ones
  std::map<std::string, std::chrono::steady_clock::time_point> blocked_;
  std::size_t sessions_ = 0;
  std::size_t roleless_ = 0;  // sessions holding no role, spectators included
  std::size_t pending_ = 0;
  std::uint64_t last_id_ = 0;
  bool closed_ = false;
};

}  // namespace vl::lan
