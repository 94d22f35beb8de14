#pragma once
// Every open connection of the LAN service, from accept to close, whatever it
// is doing (reading a request, in a WebSocket handshake, serving a session).
// The service's stop closes them all, so no connection outlives it, not even
// one that never finished its handshake.
//
// The table also caps them, so that no LAN host can take the descriptors the
// desk needs for its own files: connections not yet a session ("pending":
// requests, handshakes), sessions, and all of one peer address together.
// When the pending allowance is full, a newcomer from a host holding fewer
// pending connections than the busiest one takes the place of that host's
// oldest pending connection (closed at once): a flood from several hosts
// cannot keep a phone out. Other excess connections are closed at once; an
// upgrade past the session cap is answered 503 by the HTTP session.
// Spectators of the live page count as sessions but never take the last
// `reserved` places, so a crowd cannot keep a lane's phone or a judge out.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vl::lan {

class Connections;

struct ConnectionLimits {
  std::size_t sessions = 512;
  std::size_t pending = 128;
  std::size_t per_peer = 64;
  std::size_t reserved = 32;  // session places spectators leave to terminals and judges
};

// The caps for a process that may open `descriptors` files: the defaults,
// scaled down when the limit leaves less than they need beside a reserve
// for the desk's own files.
ConnectionLimits limits_for(std::uint64_t descriptors);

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

  // Counts the connection as a session from now on; false (and unchanged)
  // when the session cap is reached (for a spectator: the cap less the
  // reserved places).
  bool become_session(bool spectator = false);

 private:
  friend class Connections;
  ConnectionTicket(std::shared_ptr<Connections> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
  std::shared_ptr<Connections> table_;
  std::uint64_t id_ = 0;
};

class Connections : public std::enable_shared_from_this<Connections> {
 public:
  // Caps read afresh for every connection (the descriptor limit may change).
  using LimitsSource = std::function<ConnectionLimits()>;
  explicit Connections(LimitsSource limits);

  // A ticket for a new connection from `peer`; empty (refuse it) when a cap
  // is reached or the table closed.
  std::optional<ConnectionTicket> enter(const std::string& peer);
  // Closes every connection and refuses new ones.
  void close_all();
  std::size_t size() const;

 private:
  friend class ConnectionTicket;
  struct Entry {
    boost::asio::any_io_executor executor;
    std::function<void()> close;
    std::string peer;
    bool session = false;
    bool closing = false;  // evicted, waiting for its connection to end
  };
  // Marks the oldest pending connection of the busiest peer for closing if
  // that peer holds more than `peer` would; answers its close task.
  std::optional<Entry> evict_for(const std::string& peer);
  void set(std::uint64_t id, boost::asio::any_io_executor executor, std::function<void()> close);
  bool promote(std::uint64_t id, bool spectator);
  void leave(std::uint64_t id);
  void drop_pending(const std::string& peer);

  LimitsSource limits_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> open_;
  std::map<std::string, std::size_t> per_peer_;          // every connection
  std::map<std::string, std::size_t> pending_of_peer_;   // pending, not closing
  std::size_t sessions_ = 0;
  std::size_t pending_ = 0;
  std::uint64_t last_id_ = 0;
  bool closed_ = false;
};

}  // namespace vl::lan
