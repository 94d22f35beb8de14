#pragma once
// The updater's commands `check_update` and `install_update`, both on the
// blocking pool so the window never waits on the network.
#include "core/command_registry.h"
#include "updater/updater.h"

namespace vl::updater {

void register_commands(CommandRegistry& commands, Context ctx);

// The shipped wiring: build settings, the data folder, the platform's
// installer name and launcher.
Context shipped_context(EventSink& events, std::function<void(int)> end_program);

}  // namespace vl::updater
