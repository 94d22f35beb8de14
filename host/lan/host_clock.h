#pragma once
// The host clock judges time-stamp their reports on: monotonic milliseconds
// since the clock's first use in this process.
namespace vl::lan {
double host_clock_ms();
}
