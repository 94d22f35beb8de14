#pragma once
// Every open connection of the LAN service, from accept to close, whatever it
// is doing (reading a request, in a WebSocket handshake, serving a session).
// The service's stop closes them all, so no connection outlives it, not even
// one that never finished its handshake.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vl::lan {

class Connections;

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

 private:
  friend class Connections;
  ConnectionTicket(std::shared_ptr<Connections> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
  std::shared_ptr<Connections> table_;
  std::uint64_t id_ = 0;
};

class Connections : public std::enable_shared_from_this<Connections> {
 public:
  // A ticket for a new connection; empty (refuse it) once the table closed.
  std::optional<ConnectionTicket> enter();
  // Closes every connection and refuses new ones.
  void close_all();
  std::size_t size() const;

 private:
  friend class ConnectionTicket;
  struct Entry {
    boost::asio::any_io_executor executor;
    std::function<void()> close;
  };
  void set(std::uint64_t id, Entry entry);
  void leave(std::uint64_t id);

  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> open_;
  std::uint64_t last_id_ = 0;
  bool closed_ = false;
};

}  // namespace vl::lan
