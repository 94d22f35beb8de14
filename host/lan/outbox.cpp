/*
 * A locked queue that drives its session through two callbacks: a push into an empty queue calls
 * wake_, and closing calls on_closed_. The callback is chosen under the lock but called after its
 * release, so it may use the outbox itself without deadlock.
 */
#include "lan/outbox.h"

namespace vl::lan {

void Outbox::attach(std::function<void()> wake, std::function<void()> closed) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  on_closed_ = std::move(closed);
}

bool Outbox::push(Text text) { return push(std::move(text), false); }

bool Outbox::push_last(Text text) { return push(std::move(text), true); }

bool Outbox::push(Text text, bool last) {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || last_queued_) return false;
    last_queued_ = last;
    queue_.push_back(std::move(text));
    if (queue_.size() > limit_) {
      closed_ = overflowed_ = true;
      queue_.clear();
      // Moved out, as closed_ rules out a second call; this also frees what the callback captured.
      call = std::move(on_closed_);
    } else if (queue_.size() == 1) {
      call = wake_;
    }
  }
  if (call) call();
  return true;
}

Text Outbox::pop() {
  std::lock_guard lock(mutex_);
  if (closed_ || queue_.empty()) return nullptr;
  Text t = std::move(queue_.front());
  queue_.pop_front();
  if (last_queued_ && queue_.empty()) finished_ = true;
  return t;
}

void Outbox::close() {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    call = std::move(on_closed_);
  }
  if (call) call();
}

bool Outbox::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool Outbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool Outbox::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

std::size_t Outbox::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vl::lan
