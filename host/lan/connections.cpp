#include "lan/connections.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <utility>
#include <vector>

namespace vl::lan {

ConnectionLimits limits_for(std::uint64_t descriptors) {
  constexpr std::uint64_t kReserve = 128;
  ConnectionLimits full;
  std::uint64_t budget = descriptors > 2 * kReserve ? descriptors - kReserve : descriptors / 2;
  if (budget >= full.sessions + full.pending) return full;
  ConnectionLimits scaled;
  scaled.pending = std::max<std::uint64_t>(4, budget / 5);
  scaled.sessions = budget > scaled.pending ? budget - scaled.pending : 1;
  // One peer never fills the pending allowance alone.
  scaled.per_peer = std::max<std::size_t>(2, std::min(full.per_peer, scaled.pending / 2));
  scaled.reserved = std::min(full.reserved, scaled.sessions / 4);
  return scaled;
}

ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
  if (this != &other) {
    if (table_) table_->leave(id_);
    table_ = std::move(other.table_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ConnectionTicket::~ConnectionTicket() {
  if (table_) table_->leave(id_);
}

void ConnectionTicket::on_close(boost::asio::any_io_executor executor, std::function<void()> close) {
  if (table_) table_->set(id_, std::move(executor), std::move(close));
}

bool ConnectionTicket::become_session(bool spectator) { return table_ && table_->promote(id_, spectator); }

Connections::Connections(LimitsSource limits) : limits_(std::move(limits)) {}

std::optional<ConnectionTicket> Connections::enter(const std::string& peer) {
  ConnectionLimits limits = limits_ ? limits_() : ConnectionLimits{};
  std::optional<Entry> evicted;
  std::optional<ConnectionTicket> ticket;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    auto found = per_peer_.find(peer);
    if (found != per_peer_.end() && found->second >= limits.per_peer) return std::nullopt;
    if (pending_ >= limits.pending) {
      evicted = evict_for(peer);
      if (!evicted) return std::nullopt;
    }
    ++per_peer_[peer];
    ++pending_of_peer_[peer];
    ++pending_;
    std::uint64_t id = ++last_id_;
    open_.emplace(id, Entry{{}, {}, peer, false, false});
    ticket = ConnectionTicket(shared_from_this(), id);
  }
  if (evicted) boost::asio::post(evicted->executor, std::move(evicted->close));
  return ticket;
}

std::optional<Connections::Entry> Connections::evict_for(const std::string& peer) {
  auto busiest = pending_of_peer_.end();
  for (auto it = pending_of_peer_.begin(); it != pending_of_peer_.end(); ++it)
    if (busiest == pending_of_peer_.end() || it->second > busiest->second) busiest = it;
  auto mine = pending_of_peer_.find(peer);
  std::size_t own = mine == pending_of_peer_.end() ? 0 : mine->second;
  if (busiest == pending_of_peer_.end() || busiest->second <= own + 1) return std::nullopt;
  for (auto& [id, e] : open_) {  // ids ascend: oldest first
    if (e.peer != busiest->first || e.session || e.closing || !e.close) continue;
    e.closing = true;
    --pending_;
    if (--busiest->second == 0) pending_of_peer_.erase(busiest);
    return e;
  }
  return std::nullopt;
}

void Connections::set(std::uint64_t id, boost::asio::any_io_executor executor, std::function<void()> close) {
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(id);
    if (it != open_.end()) {
      it->second.executor = executor;
      it->second.close = close;
    }
    closed = closed_;
  }
  // Set after close_all already ran: close at once.
  if (closed && close) boost::asio::post(executor, std::move(close));
}

bool Connections::promote(std::uint64_t id, bool spectator) {
  ConnectionLimits limits = limits_ ? limits_() : ConnectionLimits{};
  std::size_t cap = limits.sessions;
  if (spectator) cap = cap > limits.reserved ? cap - limits.reserved : 0;
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return false;
  if (it->second.session) return true;
  if (it->second.closing || sessions_ >= cap) return false;
  it->second.session = true;
  ++sessions_;
  drop_pending(it->second.peer);
  return true;
}

void Connections::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  if (it->second.session)
    --sessions_;
  else if (!it->second.closing)
    drop_pending(it->second.peer);
  if (auto p = per_peer_.find(it->second.peer); p != per_peer_.end() && --p->second == 0) per_peer_.erase(p);
  open_.erase(it);
}

void Connections::drop_pending(const std::string& peer) {
  --pending_;
  if (auto p = pending_of_peer_.find(peer); p != pending_of_peer_.end() && --p->second == 0) pending_of_peer_.erase(p);
}

void Connections::close_all() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, e] : open_) all.push_back(e);
  }
  for (auto& e : all)
    if (e.close) boost::asio::post(e.executor, std::move(e.close));
}

std::size_t Connections::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace vl::lan
