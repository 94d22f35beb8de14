#include "lan/judge_session.h"

namespace vl::lan {

JudgeHandler::JudgeHandler(std::shared_ptr<SharedState> state, std::string name, std::string client_key,
                           std::string address)
    : SessionBase(std::move(state)),
      name_(std::move(name)),
      client_key_(std::move(client_key)),
      address_(std::move(address)) {}

std::vector<std::string> JudgeHandler::open(std::shared_ptr<Outbox> outbox) {
  SessionRecord r;
  r.name = name_;
  r.lane = 0;
  r.judge = true;
  r.outbox = std::move(outbox);
  r.judge_fields.client_key = client_key_;
  r.judge_fields.address = address_;
  enter(std::move(r));
  return {};
}

}  // namespace vl::lan
