#pragma once
// The window-free half of the page ↔ host bridge: which page may call, how a
// message becomes a command call and its answer, and how a host event
// becomes the script text the page evaluates. A window shell (GTK today)
// only carries these texts; tests and other shells reuse them unchanged.
#include <string>
#include <string_view>

#include "core/command_registry.h"
#include "core/json.h"

namespace vl::bridge {

// The one origin the UI document is served from.
inline constexpr std::string_view kAppOrigin = "app://main/";

// Whether `uri` (possibly null) belongs to the app's own document.
bool is_app_origin(const char* uri);

// The script that hands host event `name` with `payload` to the page's
// listeners (installed by the shell's bridge script).
std::string event_script(const std::string& name, const json& payload);

class BridgeCore {
 public:
  BridgeCore(CommandRegistry& commands, CommandRegistry& platform, BlockingExecutor blocking);

  // One message from the page at `page_uri`: {"kind": "command"|"platform",
  // "name": "...", "args": {...}}. Answers through `reply` exactly once,
  // on whatever thread the command finished.
  void handle(const char* page_uri, const json& message, Reply reply) const;

  // A parsed call: "platform" goes to the platform registry (SQL bridge and
  // window operations), anything else to the desk's commands.
  void dispatch(std::string_view kind, std::string_view name, json args, Reply reply) const;

 private:
  CommandRegistry& commands_;
  CommandRegistry& platform_;
  BlockingExecutor blocking_;
};

}  // namespace vl::bridge
