#pragma once
// Registers the live page's command; `service` answers the running service
// or throws the text for a missing one.
#include <functional>
#include <memory>

#include "core/command_registry.h"
#include "lan/service_impl.h"

namespace vl::lan {

void register_live_commands(CommandRegistry& commands, std::function<std::shared_ptr<Service>()> service);

}  // namespace vl::lan
