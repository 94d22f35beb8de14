#pragma once
// A registered piece of shared state (the LAN service, the interconnect
// state). Commands look it up on every call and fail with a text while it is
// missing, so a desk without a LAN service still runs.
#include <memory>
#include <mutex>
#include <string>

#include "core/command_registry.h"

namespace vl {

template <class T>
class StateSlot {
 public:
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // The state, or a CommandError with `missing` as its text.
  std::shared_ptr<T> require(const std::string& missing) const {
    auto v = get();
    if (!v) throw CommandError(missing);
    return v;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace vl
