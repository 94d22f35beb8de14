#pragma once
// The protocol side of a WebSocket session. The session owns the socket and
// its queue and calls these in order: open (once, registers the session and
// answers the texts written before anything queued), opened (after those
// were written), text (per text frame, one at a time) and closed (once, also
// when the opening writes failed).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lan/outbox.h"

namespace vl::lan {

class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  virtual std::vector<std::string> open(std::shared_ptr<Outbox> outbox) = 0;
  virtual void opened() = 0;
  virtual void text(std::string_view frame) = 0;
  virtual void closed() = 0;
};

}  // namespace vl::lan
