#include "lan/session_base.h"

namespace vl::lan {

SessionId SessionBase::enter(SessionRecord record) {
  id_ = state_->add(std::move(record));
  return id_;
}

void SessionBase::closed() {
  // Ids start at 1, so 0 means enter() never ran and there is nothing to undo or announce.
  if (closed_ || id_ == 0) return;
  closed_ = true;
  auto record = state_->remove(id_, [this](Registry& reg, SessionRecord& r) { leaving(reg, r); });
  if (record) {
    state_->events().emit("lan://closed", json{{"clientId", id_}, {"lane", record->lane}, {"name", record->name}});
    if (record->outbox) record->outbox->close();
  }
  left(record);
}

}  // namespace vl::lan
