#pragma once
// The account client's one door to the network from inside the shell: the
// web view refuses cross-origin requests to a service that does not allow
// the page's own origin, so the UI hands each request here. The host sends
// exactly the method, address, headers and body the UI formed.
#include <string>

#include "core/command_registry.h"

namespace vl {

// account_http_request { method, url, headers, body?, timeoutMs }
//   → { status, body } | { timedOut: true }; other failures are error texts.
void register_account_commands(CommandRegistry& commands);

// The exchange itself (blocking), for the command and its tests.
json account_http_exchange(const json& args);

}  // namespace vl
