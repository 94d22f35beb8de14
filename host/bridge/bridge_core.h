#pragma once
// The window-free half of the page ↔ host bridge: which page may call, how a
// message becomes a command call and its answer, and how a host event
// becomes the script text the page evaluates. A window shell (GTK today)
// only carries these texts; tests and other shells reuse them unchanged.
#include <string>
#include <string_view>
#include <vector>

#include "core/command_registry.h"
#include "core/json.h"

namespace vl::bridge {

// The one origin the UI document is served from.
inline constexpr std::string_view kAppOrigin = "app://main/";

// Whether `uri` (possibly null) belongs to the app's own document.
bool is_app_origin(const char* uri);

// Host events reach the page through one constant function, compiled once by
// the web process, called with a batch of events as JSON text (argument
// "events"). A script text per event would be compiled anew every time and
// what the engine keeps of each stays behind in the web process.
inline constexpr std::string_view kEmitFunction =
    "for (const [name, payload] of JSON.parse(events))"
    " window.__vantlapShellEmit && window.__vantlapShellEmit(name, payload);";

// One event as an entry of that batch: ASCII JSON, invalid UTF-8 replaced.
std::string event_entry(const std::string& name, const json& payload);
std::string ordered_event_entry(const std::string& name, const ordered_json& payload);
// The batch text of entries made by event_entry().
std::string event_batch(const std::vector<std::string>& entries);

// Where the shell's bridge script takes the page secret.
inline constexpr std::string_view kSecretMark = "@VANTLAP_BRIDGE_SECRET@";

// A fresh random secret (hex) for one window's bridge.
std::string make_secret();

class BridgeCore {
 public:
  // `secret` is what every page message must carry; empty refuses them all
  // (a carrier without a page uses dispatch() only).
  BridgeCore(CommandRegistry& commands, CommandRegistry& platform, BlockingExecutor blocking,
             std::string secret = {});

  // The shell's bridge script with the secret put in. Only that script,
  // injected into the top frame alone, holds it: a frame can post to the
  // message handler but cannot read the secret, so its calls are refused.
  std::string page_script(std::string script) const;

  // One message from the page at `page_uri`: {"kind": "command"|"platform",
  // "name": "...", "args": {...}, "secret": "..."}. Answers through `reply`
  // exactly once, on whatever thread the command finished.
  void handle(const char* page_uri, const json& message, Reply reply) const;

  // A parsed call: "platform" goes to the platform registry (SQL bridge and
  // window operations), anything else to the desk's commands.
  void dispatch(std::string_view kind, std::string_view name, json args, Reply reply) const;

 private:
  CommandRegistry& commands_;
  CommandRegistry& platform_;
  BlockingExecutor blocking_;
  std::string secret_;
};

}  // namespace vl::bridge
