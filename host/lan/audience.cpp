/*
 * Delivers standings to spectators, both those present and those who join later. Publishing and
 * joining each do their work on the registry in one locked step, so a newcomer gets a given
 * message either from open() or through its outbox, without a gap between the two.
 */
#include "lan/audience.h"

#include "lan/shared_state.h"

namespace vl::lan {

// The payload is inserted as it stands, neither parsed nor escaped.
std::string standings_message(std::string_view payload) {
  std::string message;
  message.reserve(payload.size() + 30);
  message.append("{\"type\":\"standings\",\"data\":").append(payload).push_back('}');
  return message;
}

void publish_standings(SharedState& state, Text message) {
  std::vector<std::shared_ptr<Outbox>> to;
  state.locked([&](Registry& reg) {
    reg.spectators.standings = message;
    for (auto& [id, o] : reg.spectators.outboxes) to.push_back(o);
  });
  // Pushed after the lock is released; the copied shared pointers keep each outbox alive
  // meanwhile.
  for (auto& o : to) o->push(message);
}

std::vector<std::string> SpectatorHandler::open(std::shared_ptr<Outbox> outbox) {
  Text standings;
  state_->locked([&](Registry& reg) {
    id_ = ++reg.spectators.last_id;
    reg.spectators.outboxes.emplace(id_, std::move(outbox));
    standings = reg.spectators.standings;
  });
  if (!standings) return {};
  return {*standings};
}

void SpectatorHandler::closed() {
  // Ids start at 1, so 0 means not registered; this makes the destructor's call after an earlier
  // closed() harmless.
  if (id_ == 0) return;
  std::shared_ptr<Outbox> outbox;
  state_->locked([&](Registry& reg) {
    auto it = reg.spectators.outboxes.find(id_);
    if (it == reg.spectators.outboxes.end()) return;
    outbox = std::move(it->second);
    reg.spectators.outboxes.erase(it);
  });
  id_ = 0;
  if (outbox) outbox->close();
}

}  // namespace vl::lan
