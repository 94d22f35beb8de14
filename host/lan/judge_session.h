#pragma once
// Judge connections: the session is registered on upgrade as a judge that
// has not said hello yet (lane 0, no lanes) and ends like any session. The
// judge messages themselves are handled by the judge protocol; until a hello
// is understood nothing the judge sends has an effect.
#include <memory>
#include <string>

#include "lan/session_base.h"
#include "lan/shared_state.h"

namespace vl::lan {

class JudgeHandler final : public SessionBase {
 public:
  JudgeHandler(std::shared_ptr<SharedState> state, std::string name, std::string client_key, std::string address);
  std::vector<std::string> open(std::shared_ptr<Outbox> outbox) override;
  void opened() override {}
  void text(std::string_view) override {}

 private:
  std::string name_;
  std::string client_key_;
  std::string address_;
};

}  // namespace vl::lan
