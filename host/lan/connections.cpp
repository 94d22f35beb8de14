#include "lan/connections.h"

#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace vl::lan {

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
  if (table_) table_->set(id_, {std::move(executor), std::move(close)});
}

std::optional<ConnectionTicket> Connections::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  std::uint64_t id = ++last_id_;
  open_.emplace(id, Entry{});
  return ConnectionTicket(shared_from_this(), id);
}

void Connections::set(std::uint64_t id, Entry entry) {
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(id);
    if (it != open_.end()) it->second = entry;
    closed = closed_;
  }
  // Set after close_all already ran: close at once.
  if (closed && entry.close) boost::asio::post(entry.executor, std::move(entry.close));
}

void Connections::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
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
