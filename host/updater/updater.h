#pragma once
// The update check and the installation of an offered installer. Everything
// outside the updater (folders, the installer launcher, ending the program,
// host events) comes in through `Context`, so tests can stand in for each.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/events.h"
#include "core/json.h"
#include "platform/platform.h"
#include "updater/session.h"

namespace vl::updater {

struct Context {
  std::string app_version;
  std::string default_endpoint;
  // Raw Ed25519 public key in base64; empty leaves releases unsigned.
  std::string release_public_key;
  std::function<std::filesystem::path()> data_folder;  // throws CommandError
  std::function<std::string(const std::string& version)> installer_name;
  std::function<platform::StartError(const std::filesystem::path& installer)> launch;
  std::function<void(int code)> end_program;
  EventSink* events = nullptr;
  // Shared by every copy of the context: trusted offers, the running install.
  std::shared_ptr<Session> session = std::make_shared<Session>();
  // Bounds of the network work. The installer limit also bounds what a
  // broken-off download can leave in the updates folder.
  std::chrono::milliseconds manifest_deadline = std::chrono::seconds(30);
  std::chrono::milliseconds download_deadline = std::chrono::minutes(15);
  std::uint64_t installer_limit = 256ull * 1024 * 1024;
};

struct InstallRequest {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;  // only read when the build carries a release key
};

// The check result {currentVersion, latestVersion, update} in that member
// order; throws CommandError with the failure text.
ordered_json check_update(const Context& ctx, const std::optional<std::string>& endpoint);

// Downloads, verifies and starts the installer, then ends the program.
// Throws CommandError with the failure text; the program keeps running then.
void install_update(const Context& ctx, const InstallRequest& request);

// Stops a running installation before the installer starts; it then fails
// with kCancelledText. Answers whether one was running.
bool cancel_update(const Context& ctx);
inline constexpr const char* kCancelledText = "下载已取消";

// How this build decides to trust an update, for the About dialog.
std::string trust_text(const Context& ctx);

// "{data folder}/updates/{installer name}" — the name never leaves the folder.
std::filesystem::path installer_path(const Context& ctx, const std::string& version);

}  // namespace vl::updater
