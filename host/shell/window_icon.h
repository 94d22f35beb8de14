#pragma once
#include <string>

namespace vl::shell {
// Gives every window of the desk its icon set; call after GTK is up.
void set_window_icons();
}  // namespace vl::shell
