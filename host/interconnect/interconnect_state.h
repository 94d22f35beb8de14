#pragma once
// Shared state of the desk announcement service: registered empty at start;
// the announcement responder lives here while it runs.
#include <mutex>

namespace vl::interconnect {

struct State {
  std::mutex mutex;
};

}  // namespace vl::interconnect
