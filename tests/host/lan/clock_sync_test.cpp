// The rule by which a phone page's own stamp of a request is believed.
#include <gtest/gtest.h>

#include <limits>

#include "lan/clock_sync.h"

namespace vl::lan {
namespace {

// Runs press_instant over a table of requests that all arrive at 10'000 and checks the instant it
// answers. A stamp is taken when it is at most 2 s old and not before the session's sync or last
// instant; the rows that fail this get the arrival time. The answer is also stored in the clock's
// last, so it bounds the next request.
TEST(PressInstant, PageStampsAreTakenOnlyWhenPlausible) {
  const double arrived = 10'000;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<double> synced_at;
    std::optional<double> last;
    json request;
    double want;
  };
  // The age limit is inclusive: 10'000 - 2'000 = 8'000 is taken, while 7'999 falls back to 10'000.
  const Case cases[] = {
      {"a stamp shortly before the arrival", 9'000, std::nullopt, {{"at", 9'980.5}}, 9'980.5},
      {"a stamp 2 s old, the oldest taken", 7'000, std::nullopt, {{"at", arrived - kStampMaxAgeMs}}, 8'000},
      {"older than 2 s", 7'000, std::nullopt, {{"at", 7'999}}, arrived},
      {"a little ahead: the tap came before its arrival", 9'000, std::nullopt, {{"at", 10'020}}, arrived},
      {"further ahead than an offset's error", 9'000, std::nullopt, {{"at", 10'026}}, arrived},
      {"no sync answered to this session yet", std::nullopt, std::nullopt, {{"at", 9'990}}, arrived},
      {"before the session's sync", 9'995, std::nullopt, {{"at", 9'990}}, arrived},
      {"before the session's last timed request", 9'000, 9'992, {{"at", 9'990}}, arrived},
      {"right after the last one", 9'000, 9'992, {{"at", 9'993}}, 9'993},
      {"an older page sends none", 9'000, std::nullopt, {{"clientMs", 5}}, arrived},
      {"not a number", 9'000, std::nullopt, {{"at", "9990"}}, arrived},
      {"not finite", 9'000, std::nullopt, {{"at", nan}}, arrived},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new clock for each row keeps the stored last of one row from deciding the next.
    PageClock clock{c.synced_at, c.last};
    EXPECT_EQ(press_instant(clock, c.request, arrived), c.want);
    // The next request of the session may not come before this one.
    EXPECT_EQ(clock.last, c.want);
  }
}

}  // namespace
}  // namespace vl::lan
