#pragma once
// Judge connections: registered on upgrade as a judge that has not said hello
// (lane 0, no lanes); the hello decides admission, then gate reports, timing
// reports, hosted events and the clock exchange are handled one at a time.
// The close keeps a judge's grants for its grace period. A judge that says no
// hello in time is refused with "HELLO_TIMEOUT" and closed.
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lan/session_base.h"
#include "lan/shared_state.h"

namespace vl::lan {

// Handles one text frame of judge session `id`.
void handle_judge_text(SharedState& state, SessionId id, std::string_view frame);

// The judge list, sorted by name in byte order.
json judge_list(SharedState& state);
void emit_judge_list(SharedState& state);

// Takes the phone terminals on `lanes` off their roles (under the lock).
void take_phones_off(Registry& reg, const std::vector<std::uint64_t>& lanes, std::vector<Delivery>& out);

class JudgeHandler final : public SessionBase {
 public:
  JudgeHandler(std::shared_ptr<SharedState> state, std::string name, std::string client_key, std::string address,
               Place place = {});
  std::vector<std::string> open(std::shared_ptr<Outbox> outbox) override;
  void opened() override;
  void text(std::string_view frame) override;

 private:
  // A judge that held lanes under a key leaves a grace entry, in the same
  // lock scope as its removal.
  void leaving(Registry& reg, SessionRecord& record) override;
  // "lan://judge-offline" (after "lan://closed") and the new judge list.
  void left(const std::optional<SessionRecord>& record) override;

  std::string name_;
  std::string client_key_;
  std::string address_;
  Place place_;
  std::shared_ptr<boost::asio::steady_timer> hello_timer_;
};

}  // namespace vl::lan
