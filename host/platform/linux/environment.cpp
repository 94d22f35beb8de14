// Environment, per-user folders, names and error texts on Linux.
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/platform.h"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

// A desktop folder variable counts only when it holds an absolute path, as the
// XDG base-directory rules ask; anything else falls back to the HOME default.
std::optional<fs::path> absolute_env(const char* name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> home() {
  auto v = env("HOME");
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

}  // namespace

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> local_app_data() {
  // An empty LOCALAPPDATA would make the data folder relative to wherever the
  // desk was started from; treat it like an unset one.
  if (auto v = env("LOCALAPPDATA"); v && !v->empty()) return fs::path(*v);
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

std::string local_app_data_missing_text() {
  return "无法获取本地应用数据目录（LOCALAPPDATA、XDG_DATA_HOME 与 HOME 均未设置）";
}

std::optional<fs::path> roaming_app_data() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::string> computer_name() {
  if (auto v = env("COMPUTERNAME")) return v;
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> user_name() {
  if (auto v = env("USERNAME")) return v;
  if (auto v = env("USER")) return v;
  // getpwuid_r with a generous buffer; the name is all that is kept.
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return std::string(found->pw_name);
  return std::nullopt;
}

std::string error_text(int code) { return std::system_category().message(code); }

}  // namespace vl::platform
