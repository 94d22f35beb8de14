// The descriptor limit: started from a shell or a desktop session, the desk
// inherits a soft limit (often 1 024) far below the hard one.
#include <sys/resource.h>

#include "platform/platform.h"

namespace vl::platform {

std::optional<std::uint64_t> open_file_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::nullopt;
  return rl.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(rl.rlim_cur);
}

std::optional<std::uint64_t> raise_open_file_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::nullopt;
  if (rl.rlim_cur != rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    // An unlimited hard limit is refused by the kernel as a soft limit;
    // keep what is in effect then.
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return open_file_limit();
}

}  // namespace vl::platform
