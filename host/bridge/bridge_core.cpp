#include "bridge/bridge_core.h"

namespace vl::bridge {

bool is_app_origin(const char* uri) {
  return uri && std::string_view(uri).substr(0, kAppOrigin.size()) == kAppOrigin;
}

std::string event_script(const std::string& name, const json& payload) {
  return "window.__vantlapShellEmit&&window.__vantlapShellEmit(" +
         json(name).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
         payload.dump(-1, ' ', true, json::error_handler_t::replace) + ")";
}

BridgeCore::BridgeCore(CommandRegistry& commands, CommandRegistry& platform, BlockingExecutor blocking)
    : commands_(commands), platform_(platform), blocking_(std::move(blocking)) {}

void BridgeCore::handle(const char* page_uri, const json& message, Reply reply) const {
  // Only the app's own document may call the host.
  if (!is_app_origin(page_uri)) return reply(Answer::failure("拒绝来自应用以外页面的调用"));
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string())
    return reply(Answer::failure("桥接消息格式错误"));
  std::string kind = message.value("kind", std::string("command"));
  json args = message.contains("args") ? message["args"] : json::object();
  if (args.is_null()) args = json::object();
  dispatch(kind, message["name"].get<std::string>(), std::move(args), std::move(reply));
}

void BridgeCore::dispatch(std::string_view kind, std::string_view name, json args, Reply reply) const {
  const CommandRegistry& registry = kind == "platform" ? platform_ : commands_;
  registry.dispatch(name, std::move(args), std::move(reply), blocking_);
}

}  // namespace vl::bridge
