/*
 * Counts every open connection and decides which may enter, become a session or must make room.
 * enter() hands out a ticket, and the ticket's destruction gives the place back through leave().
 * An entry is pending, a session or closing, and the totals, the per-peer counts and by_pending_
 * must change together with that state under mutex_. Close functions are copied or taken out under
 * the lock but posted to their executors after it is released.
 */
#include "lan/connections.h"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <utility>

namespace vl::lan {
namespace {

// Subtraction that stops at 0, as an unsigned difference would wrap to a huge limit.
std::size_t less(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

}  // namespace

// Up to 256 descriptors half are budgeted, above that all but 128. If the full limits do not fit,
// the budget is split: 200 descriptors give 100, of which 20 go to pending, 10 to refusing and 70
// to sessions. The remaining limits are cut to match, and floors keep each of the three above zero
// on a tiny budget.
ConnectionLimits limits_for(std::uint64_t descriptors) {
  constexpr std::uint64_t kReserve = 128;
  ConnectionLimits full;
  std::uint64_t budget = descriptors > 2 * kReserve ? descriptors - kReserve : descriptors / 2;
  if (budget >= full.sessions + full.pending + full.refusing) return full;
  ConnectionLimits scaled;
  scaled.pending = std::max<std::uint64_t>(4, budget / 5);
  scaled.refusing = std::max<std::uint64_t>(2, budget / 10);
  scaled.sessions = budget > scaled.pending + scaled.refusing ? budget - scaled.pending - scaled.refusing : 1;
  // One peer never fills the pending allowance alone.
  scaled.per_peer = std::max<std::size_t>(2, std::min(full.per_peer, scaled.pending / 2));
  scaled.reserved = std::min(full.reserved, scaled.sessions / 4);
  scaled.kept = std::min(full.kept, scaled.sessions / 8);
  scaled.idle_per_peer = std::min(full.idle_per_peer, std::max<std::size_t>(2, scaled.sessions / 4));
  return scaled;
}

// The source is left without a table, so its destructor does not give the place back a second
// time.
ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
  if (this != &other) {
    // The place held so far must be returned first, or it would stay counted for good.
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

SessionRefusal ConnectionTicket::become_session(Standing standing) {
  // An empty ticket has no place to promote and is refused as full.
  return table_ ? table_->promote(id_, standing) : SessionRefusal::Full;
}

void ConnectionTicket::end_session() {
  if (table_) table_->end_session(id_);
}

Connections::Connections(LimitsSource limits, Clock clock) : limits_(std::move(limits)), clock_(std::move(clock)) {}

std::variant<ConnectionTicket, EntryRefusal> Connections::enter(const std::string& peer) {
  ConnectionLimits limits = this->limits();
  std::optional<Entry> evicted;
  std::optional<ConnectionTicket> ticket;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return EntryRefusal::Closed;
    // A block that has run out is removed here, on the peer's next attempt.
    if (auto b = blocked_.find(peer); b != blocked_.end()) {
      if (now() < b->second) return EntryRefusal::Blocked;
      blocked_.erase(b);
    }
    auto found = peers_.find(peer);
    if (found != peers_.end() && found->second.open >= limits.per_peer) return EntryRefusal::Full;
    if (pending_ >= limits.pending) {
      // The evicted entry stops being pending at once, so the total stays at its limit when the
      // newcomer is added, but it still counts as open for its peer until its ticket goes.
      evicted = evict_for(peer);
      if (!evicted) return EntryRefusal::Full;
    }
    std::uint64_t id = ++last_id_;
    open_.emplace(id, Entry{{}, {}, peer, false, false, false});
    auto& p = peers_[peer];
    ++p.open;
    p.pending.insert(id);
    count_pending(peer, p.pending.size() - 1, p.pending.size());
    ++pending_;
    ticket = ConnectionTicket(shared_from_this(), id);
  }
  if (evicted) boost::asio::post(evicted->executor, std::move(evicted->close));
  return std::move(*ticket);
}

// Moves an address within by_pending_, the set ordered by pending count that lets evict_for() find
// the busiest peer at its end. Peers with nothing pending are not in it. The caller holds mutex_.
void Connections::count_pending(const std::string& address, std::size_t before, std::size_t after) {
  if (before == after) return;
  if (before > 0) by_pending_.erase({before, address});
  if (after > 0) by_pending_.insert({after, address});
}

void Connections::unpend(Peer& peer, const std::string& address, std::uint64_t id) {
  std::size_t before = peer.pending.size();
  peer.pending.erase(id);
  count_pending(address, before, peer.pending.size());
}

std::optional<Connections::Entry> Connections::evict_for(const std::string& peer) {
  if (by_pending_.empty()) return std::nullopt;
  // Copied, not referenced, because unpend() below erases this very element from the set.
  auto [most, address] = *by_pending_.rbegin();
  auto mine = peers_.find(peer);
  std::size_t own = mine == peers_.end() ? 0 : mine->second.pending.size();
  // Evicts only if the busiest peer still has at least as many pending as the newcomer's peer will
  // have. With 1 pending of its own, a peer gets no place from one with 2, but does from one with
  // 3, after which both have 2. Without this margin two peers could keep pushing each other out.
  if (most <= own + 1) return std::nullopt;
  auto& busiest = peers_.at(address);
  for (auto id : busiest.pending) {  // ids ascend: oldest first
    auto& e = open_.at(id);
    if (!e.close) continue;  // not started yet
    e.closing = true;
    --pending_;
    Entry out = e;
    // Changes the set being looped over, so the loop must be left right after it.
    unpend(busiest, address, id);
    return out;
  }
  return std::nullopt;
}

void Connections::set(std::uint64_t id, boost::asio::any_io_executor executor, std::function<void()> close) {
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(id);
    if (it != open_.end()) {
      // Copied rather than moved, since both are needed again below when the table is already
      // closed.
      it->second.executor = executor;
      it->second.close = close;
    }
    closed = closed_;
  }
  // Set after close_all already ran: close at once.
  if (closed && close) boost::asio::post(executor, std::move(close));
}

// All checks come before any count changes, so a refused connection stays as it was. With 70
// sessions, 17 reserved and 8 kept, a spectator needs fewer than 53 sessions in total, a newcomer
// without a role fewer than 62 roleless ones, and a returning one only a free place. Promoting a
// session again succeeds without counting it twice.
SessionRefusal Connections::promote(std::uint64_t id, Standing standing) {
  ConnectionLimits limits = this->limits();
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return SessionRefusal::Full;
  auto& e = it->second;
  if (e.session) return SessionRefusal::None;
  if (e.closing || sessions_ >= limits.sessions) return SessionRefusal::Full;
  if (standing == Standing::Spectator && sessions_ >= less(limits.sessions, limits.reserved)) return SessionRefusal::Full;
  auto& p = peers_.at(e.peer);
  bool roleless = standing != Standing::Returning;
  if (roleless) {
    if (roleless_ >= less(limits.sessions, limits.kept)) return SessionRefusal::Full;
    if (p.roleless >= limits.idle_per_peer) return SessionRefusal::Crowded;
    ++roleless_;
    ++p.roleless;
  }
  e.session = true;
  e.roleless = roleless;
  ++sessions_;
  ++p.sessions;
  unpend(p, e.peer, id);
  --pending_;
  return SessionRefusal::None;
}

void Connections::set_role(std::uint64_t id, bool holds) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  // Does nothing when the role state is unchanged, so repeated calls do not shift the counts.
  if (it == open_.end() || !it->second.session || it->second.roleless == !holds) return;
  auto& e = it->second;
  auto& p = peers_.at(e.peer);
  e.roleless = !holds;
  if (holds) {
    --roleless_;
    --p.roleless;
  } else {
    ++roleless_;
    ++p.roleless;
  }
}

// Frees the session place before the connection itself is gone. The entry stays open for its peer
// until leave(), and being marked as closing it cannot be promoted again.
void Connections::end_session(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end() || !it->second.session) return;
  auto& e = it->second;
  auto& p = peers_.at(e.peer);
  --sessions_;
  --p.sessions;
  if (e.roleless) {
    --roleless_;
    --p.roleless;
  }
  e.session = false;
  e.roleless = false;
  e.closing = true;  // not pending either: leave() has nothing more to count
}

// Undoes what the entry still counts for: a session its session counts, a pending one its pending
// counts, a closing one neither. The open count falls in each case, and the peer's record goes
// with its last connection.
void Connections::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  auto& e = it->second;
  auto p = peers_.find(e.peer);
  if (e.session) {
    --sessions_;
    --p->second.sessions;
    if (e.roleless) {
      --roleless_;
      --p->second.roleless;
    }
  } else if (!e.closing) {
    // Must come before the peer's record is erased, as it also takes the address out of
    // by_pending_.
    unpend(p->second, e.peer, id);
    --pending_;
  }
  if (--p->second.open == 0) peers_.erase(p);
  open_.erase(it);
}

void Connections::close_all() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Entries are copied, not removed; each leaves the table when its ticket is destroyed.
    for (auto& [id, e] : open_) all.push_back(e);
  }
  for (auto& e : all)
    if (e.close) boost::asio::post(e.executor, std::move(e.close));
}

std::size_t Connections::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::vector<PeerLoad> Connections::crowded(std::size_t at_least) const {
  std::vector<PeerLoad> out;
  {
    std::lock_guard lock(mutex_);
    auto t = now();
    for (const auto& [address, p] : peers_)
      if (p.open >= at_least) out.push_back({address, p.open, p.sessions, p.roleless, {}});
    // Blocked peers are listed even below `at_least` or with no connection at all, then with their
    // actual counts, so that a running block stays visible.
    for (const auto& [address, until] : blocked_) {
      if (t >= until) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - t);
      // clang before 16 cannot capture a structured binding itself.
      auto same = std::find_if(out.begin(), out.end(), [&a = address](const PeerLoad& l) { return l.address == a; });
      if (same != out.end()) {
        same->blocked_for = left;
      } else {
        PeerLoad load{address, 0, 0, 0, left};
        if (auto p = peers_.find(address); p != peers_.end())
          load = {address, p->second.open, p->second.sessions, p->second.roleless, left};
        out.push_back(load);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const PeerLoad& a, const PeerLoad& b) {
    return a.connections != b.connections ? a.connections > b.connections : a.address < b.address;
  });
  return out;
}

std::size_t Connections::drop(const std::string& peer, std::chrono::milliseconds block) {
  std::vector<Entry> theirs;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step as the search, so no new connection of this peer slips in
    // between. A new block replaces an earlier one, while a zero duration leaves an existing block
    // as it is.
    if (block.count() > 0) blocked_[peer] = now() + block;
    for (auto& [id, e] : open_)
      if (e.peer == peer) theirs.push_back(e);
  }
  for (auto& e : theirs)
    if (e.close) boost::asio::post(e.executor, std::move(e.close));
  return theirs.size();
}

bool Connections::unblock(const std::string& peer) {
  std::lock_guard lock(mutex_);
  // Also true for a block that has run out but has not been erased by enter() yet.
  return blocked_.erase(peer) > 0;
}

}  // namespace vl::lan
