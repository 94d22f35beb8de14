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

bool ConnectionTicket::become_session() { return table_ && table_->promote(id_); }

Connections::Connections(LimitsSource limits) : limits_(std::move(limits)) {}

std::optional<ConnectionTicket> Connections::enter(const std::string& peer) {
  ConnectionLimits limits = limits_ ? limits_() : ConnectionLimits{};
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  auto& of_peer = per_peer_[peer];
  if (open_.size() - sessions_ >= limits.pending || of_peer >= limits.per_peer) {
    if (of_peer == 0) per_peer_.erase(peer);
    return std::nullopt;
  }
  ++of_peer;
  std::uint64_t id = ++last_id_;
  open_.emplace(id, Entry{{}, {}, peer, false});
  return ConnectionTicket(shared_from_this(), id);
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

bool Connections::promote(std::uint64_t id) {
  ConnectionLimits limits = limits_ ? limits_() : ConnectionLimits{};
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return false;
  if (it->second.session) return true;
  if (sessions_ >= limits.sessions) return false;
  it->second.session = true;
  ++sessions_;
  return true;
}

void Connections::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  if (it->second.session) --sessions_;
  if (auto p = per_peer_.find(it->second.peer); p != per_peer_.end() && --p->second == 0) per_peer_.erase(p);
  open_.erase(it);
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
