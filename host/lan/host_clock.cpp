/*
 * Measures time from an origin fixed on the first call, so that call returns about zero and
 * wall-clock changes never move the result.
 */
#include "lan/host_clock.h"

#include <chrono>

namespace vl::lan {

double host_clock_ms() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point origin = clock::now();
  auto elapsed = clock::now() - origin;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace vl::lan
