#include "data_folder.h"

#include <system_error>

#include "core/command_registry.h"
#include "file_takeover.h"
#include "platform/platform.h"

namespace vl {
namespace fs = std::filesystem;

fs::path data_folder() {
  auto base = platform::local_app_data();
  if (!base) throw CommandError(platform::local_app_data_missing_text());
  std::error_code ec;
  fs::path folder = fs::absolute(*base / "Skyvell" / "Vantlap", ec);
  if (ec) folder = *base / "Skyvell" / "Vantlap";
  fs::create_directories(folder, ec);
  // An existing file of that name is no folder: say so instead of answering it.
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) throw CommandError("创建数据目录失败（" + folder.string() + "）：" + ec.message());
  return folder;
}

fs::path data_file(const std::string& name) { return data_file_in(data_folder(), name, legacy_candidates(name)); }

}  // namespace vl
