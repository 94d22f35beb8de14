/*
 * Turns page messages into command calls, and host events into JSON text for the page. handle()
 * checks origin, message shape, secret and name in that order, then passes the call to dispatch(),
 * which picks one of two registries and lets it answer. The secret ties both ends together:
 * make_secret() produces it, page_script() writes it into the script, and carries_secret()
 * compares what comes back.
 */
#include "bridge/bridge_core.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vl::bridge {

bool is_app_origin(const char* uri) {
  return uri && std::string_view(uri).substr(0, kAppOrigin.size()) == kAppOrigin;
}

std::string event_entry(const std::string& name, const json& payload) {
  return "[" + json(name).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
         payload.dump(-1, ' ', true, json::error_handler_t::replace) + "]";
}

std::string ordered_event_entry(const std::string& name, const ordered_json& payload) {
  return "[" + json(name).dump(-1, ' ', true, json::error_handler_t::replace) + "," +
         payload.dump(-1, ' ', true, ordered_json::error_handler_t::replace) + "]";
}

// Entries go in verbatim, so each must already be valid JSON; no entries give "[]".
std::string event_batch(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += entries[i];
  }
  return out + "]";
}

std::string make_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the bridge secret");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High half first: 0x3f becomes "3f", so 32 bytes give 64 characters.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

BridgeCore::BridgeCore(CommandRegistry& commands, CommandRegistry& platform, BlockingExecutor blocking,
                       std::string secret)
    : commands_(commands), platform_(platform), blocking_(std::move(blocking)), secret_(std::move(secret)) {}

// The search resumes where the secret was just written, so the loop ends only if the secret does
// not contain the mark; hex digits cannot.
std::string BridgeCore::page_script(std::string script) const {
  for (auto at = script.find(kSecretMark); at != std::string::npos; at = script.find(kSecretMark, at))
    script.replace(at, kSecretMark.size(), secret_);
  return script;
}

namespace {
bool carries_secret(const json& message, const std::string& secret) {
  if (secret.empty()) return false;
  auto it = message.find("secret");
  if (it == message.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  // Sizes are compared first because CRYPTO_memcmp reads that many bytes from both sides; its
  // running time does not show where they differ.
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}
}  // namespace

void BridgeCore::handle(const char* page_uri, const json& message, Reply reply) const {
  // Only the app's own document may call the host.
  if (!is_app_origin(page_uri)) return reply(Answer::failure("拒绝来自应用以外页面的调用"));
  if (!message.is_object()) return reply(Answer::failure("桥接消息格式错误"));
  // The top frame's bridge script alone knows the secret; frames do not.
  if (!carries_secret(message, secret_)) return reply(Answer::failure("拒绝未经授权的调用"));
  if (!message.contains("name") || !message["name"].is_string()) return reply(Answer::failure("桥接消息格式错误"));
  std::string kind = message.value("kind", std::string("command"));
  json args = message.contains("args") ? message["args"] : json::object();
  // A null "args" counts as no arguments; any other non-object goes on and is refused by the
  // registry.
  if (args.is_null()) args = json::object();
  dispatch(kind, message["name"].get<std::string>(), std::move(args), std::move(reply));
}

void BridgeCore::dispatch(std::string_view kind, std::string_view name, json args, Reply reply) const {
  const CommandRegistry& registry = kind == "platform" ? platform_ : commands_;
  registry.dispatch(name, std::move(args), std::move(reply), blocking_);
}

}  // namespace vl::bridge
