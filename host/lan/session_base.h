#pragma once
// What every registered session handler shares (terminals, PC terminals,
// judges): the record in the registry, and its end. closed() is final and
// runs its work once, whoever calls it first: the WebSocket session when its
// connection ends, or its destructor when the session goes away without an
// end (the service's tasks were dropped). A subclass says what it registers
// in open() through enter(), and adds its own end through left().
#include <memory>
#include <optional>

#include "lan/session_handler.h"
#include "lan/shared_state.h"

namespace vl::lan {

class SessionBase : public SessionHandler {
 public:
  void closed() final;
  SessionId id() const { return id_; }

 protected:
  explicit SessionBase(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}
  SharedState& state() { return *state_; }

  // Registers `record` (its outbox set by the caller); answers the new id.
  SessionId enter(SessionRecord record);

  // Runs under the registry lock as the record leaves it.
  virtual void leaving(Registry& reg, SessionRecord& record) {
    (void)reg;
    (void)record;
  }

  // Runs once after the record left the registry and "lan://closed" went
  // out; `record` is empty when the registry no longer held it.
  virtual void left(const std::optional<SessionRecord>& record) { (void)record; }

 private:
  std::shared_ptr<SharedState> state_;
  SessionId id_ = 0;
  bool closed_ = false;
};

}  // namespace vl::lan
