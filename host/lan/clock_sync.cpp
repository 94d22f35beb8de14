/*
 * Answers clock exchanges and picks the instant at which a phone's request is timed, keeping that
 * instant in the session's PageClock.
 */
#include "lan/clock_sync.h"

#include <algorithm>
#include <cmath>

#include "lan/host_clock.h"

namespace vl::lan {

json host_clock_value() {
  double now = host_clock_ms();
  return std::isfinite(now) ? json(now) : json(nullptr);
}

std::string sync_reply(const json& request, const json& now) {
  json t1 = request.contains("t1") ? request["t1"] : json(0);
  return json{{"t1", std::move(t1)}, {"t2", now}, {"t3", now}, {"type", "sync"}}.dump();
}

double press_instant(PageClock& clock, const json& request, double arrived) {
  double instant = arrived;
  auto it = request.find("at");
  if (clock.synced_at && it != request.end() && it->is_number()) {
    double at = it->get<double>();
    // For an arrival at 10000, a stamp of 10020 passes and is cut to 10000, while 10030 or 7900
    // falls back to the arrival.
    bool plausible = std::isfinite(at) && at <= arrived + kStampAheadMs && at >= arrived - kStampMaxAgeMs &&
                     at >= *clock.synced_at && (!clock.last || at >= *clock.last);
    if (plausible) instant = std::min(at, arrived);
  }
  // Recorded for arrivals too.
  clock.last = instant;
  return instant;
}

}  // namespace vl::lan
