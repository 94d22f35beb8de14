#include "file_takeover.h"

#include <atomic>
#include <iostream>
#include <random>
#include <system_error>

#include "app_identity.h"
#include "platform/platform.h"

namespace vl {
namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Unique per process (random start) and per call (counter), so two desks or
// two overlapping commands never share one temporary file.
fs::path temporary_beside(const fs::path& target) {
  static const unsigned run = std::random_device{}();
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(run) + "-" +
          std::to_string(counter.fetch_add(1)) + ".part");
}

}  // namespace

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<std::string> copy_into_place(const fs::path& source, const fs::path& target) {
  fs::path part = temporary_beside(target);
  std::error_code ec;
  fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return ec.message();
  }
  return std::nullopt;
}

fs::path data_file_in(const fs::path& folder, const std::string& name, const std::vector<fs::path>& candidates) {
  fs::path target = folder / name;
  if (something_at(target)) return target;
  for (const auto& candidate : candidates) {
    if (!regular_file(candidate)) continue;
    auto error = copy_into_place(candidate, target);
    if (!error) break;
    std::cerr << "迁移旧数据失败（" << candidate.string() << "）：" << *error << std::endl;
  }
  return target;
}

std::vector<fs::path> legacy_candidates(const std::string& name) {
  std::vector<fs::path> out;
  if (auto program = platform::program_folder()) out.push_back(*program / name);
  if (auto local = platform::local_app_data()) {
    out.push_back(*local / app::kProductName / name);
    out.push_back(*local / "Programs" / app::kProductName / name);
  }
  return out;
}

std::optional<fs::path> bridge_database_file() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / app::kIdentifier / "vantlap.db";
}

fs::path prepare_database_in(const fs::path& folder, const std::vector<fs::path>& candidates,
                             const std::optional<fs::path>& bridge_file) {
  fs::path target = data_file_in(folder, "vantlap.db", candidates);
  if (!something_at(target) && bridge_file && regular_file(*bridge_file)) {
    if (auto error = copy_into_place(*bridge_file, target))
      std::cerr << "迁移旧数据库失败：" << *error << std::endl;
  }
  return target;
}

}  // namespace vl
