#include "updater/commands.h"

#include <memory>

#include "app_identity.h"
#include "data_folder.h"

namespace vl::updater {

namespace {
// Failures of the work itself keep their texts; anything else that escapes
// (out of memory, a library throwing) is reported as the task breaking down.
template <typename F>
auto guarded(const char* broke, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(std::string(broke) + e.what());
  }
}
}  // namespace

void register_commands(CommandRegistry& commands, Context ctx) {
  auto shared = std::make_shared<const Context>(std::move(ctx));
  commands.add_ordered(
      "check_update",
      [shared](const json& args) -> ordered_json {
        auto endpoint = arg::optional_text(args, "endpoint");
        return guarded("检查更新任务异常退出：", [&] { return check_update(*shared, endpoint); });
      },
      RunOn::Worker);
  commands.add(
      "install_update",
      [shared](const json& args) -> json {
        InstallRequest req;
        req.version = arg::text(args, "version");
        req.url = arg::text(args, "url");
        req.sha256 = arg::text(args, "sha256");
        req.signature = arg::optional_text(args, "signature").value_or("");
        return guarded("下载任务异常退出：", [&] {
          install_update(*shared, req);
          return json(nullptr);
        });
      },
      RunOn::Worker);
  // Quick: only flags the running download, which stops within a second.
  commands.add(
      "cancel_update", [shared](const json&) -> json { return cancel_update(*shared); }, RunOn::Caller);
  commands.add(
      "update_trust", [shared](const json&) -> json { return trust_text(*shared); }, RunOn::Caller);
}

Context shipped_context(EventSink& events, std::function<void(int)> end_program) {
  Context ctx;
  ctx.app_version = app::kVersion;
  // A site may point its desks at its own mirror of the update server
  // without a rebuild (also how tests keep desks off the network).
  ctx.default_endpoint = platform::env("VANTLAP_UPDATE_ENDPOINT").value_or(app::kUpdateEndpoint);
  ctx.release_public_key = app::kReleasePublicKey;
  ctx.data_folder = [] { return data_folder(); };
  ctx.installer_name = platform::installer_file_name;
  ctx.launch = platform::start_installer;
  ctx.end_program = std::move(end_program);
  ctx.events = &events;
  return ctx;
}

}  // namespace vl::updater
