#pragma once
// The clock exchange on the host clock: the "sync" answer judges and phone
// pages measure their offset with, and the rule by which a phone page's own
// stamp of a request is believed.
#include <optional>
#include <string>

#include "core/json.h"

namespace vl::lan {

// The host clock as a message member (null when not finite).
json host_clock_value();

// The answer to a "sync" request: its `t1` back as sent (0 when absent) and
// one reading of the host clock in both `t2` and `t3`.
std::string sync_reply(const json& request, const json& now);

// A page may stamp a request a little after its arrival (its offset is an
// estimate) but never from further ahead, nor from long ago.
inline constexpr double kStampAheadMs = 25;
inline constexpr double kStampMaxAgeMs = 2000;

// What one terminal session knows of its page's clock.
struct PageClock {
  std::optional<double> synced_at;  // host clock of the session's first sync answer
  std::optional<double> last;       // instant given to the session's last timed request
};

// The host-clock instant a phone's press or abort is timed at: the page's
// stamp `at` when it is plausible, else the arrival. Plausible: the session
// has synchronised, the stamp lies after that sync and after the session's
// last timed request, at most kStampMaxAgeMs before the arrival and at most
// kStampAheadMs after it (such a stamp counts as the arrival: the tap came
// before it). A page therefore moves its own presses by at most 2 s, and
// never before an earlier one.
double press_instant(PageClock& clock, const json& request, double arrived);

}  // namespace vl::lan
