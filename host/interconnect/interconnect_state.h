#pragma once
// Shared state of the desk-to-desk interconnect, registered by the setup
// step so that its commands find a slot. Today it holds only its lock;
// desk discovery keeps its announcement responder here once it runs.
#include <mutex>

namespace vl::interconnect {

struct State {
  std::mutex mutex;
};

}  // namespace vl::interconnect
