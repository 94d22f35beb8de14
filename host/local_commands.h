#pragma once
// The commands that serve the desk itself: the configuration and database-path
// commands and the local utility commands.
#include "core/command_registry.h"

namespace vl {

// get_app_dir, prepare_database_path, read_local_config, write_local_config,
// write_text_file, open_site_url, rt_local_ip, rt_client_identity.
void register_local_commands(CommandRegistry& commands);

}  // namespace vl
