#pragma once
// The crowd's live results page ("/live") holds a spectator session on
// "/live/ws": it receives every state push and the standings the desk
// publishes, and nothing it sends is read. Spectators are kept apart from the
// session registry's records, so they never appear in the desk's terminal or
// PC-terminal lists, never get roles and never raise "lan://closed"; like any
// session they count against the connection table's session cap.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lan/outbox.h"
#include "lan/session_handler.h"

namespace vl::lan {

class SharedState;

// What the registry holds for spectators (under the registry's lock).
struct Spectators {
  std::map<std::uint64_t, std::shared_ptr<Outbox>> outboxes;
  std::uint64_t last_id = 0;
  Text standings;  // the last standings message, written first to every newcomer
};

// {"type":"standings","data":<payload>} for `payload` (a JSON object text).
std::string standings_message(std::string_view payload);

// Keeps `message` as the latest standings and queues it to every spectator.
void publish_standings(SharedState& state, Text message);

class SpectatorHandler final : public SessionHandler {
 public:
  explicit SpectatorHandler(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}
  ~SpectatorHandler() override { closed(); }
  std::vector<std::string> open(std::shared_ptr<Outbox> outbox) override;
  void opened() override {}
  // A spectator can change nothing: every frame it sends is dropped unread.
  void text(std::string_view) override {}
  void closed() override;

 private:
  std::shared_ptr<SharedState> state_;
  std::uint64_t id_ = 0;
};

}  // namespace vl::lan
