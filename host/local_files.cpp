#include "local_files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/command_registry.h"
#include "platform/platform.h"
#include "text_checks.h"

namespace vl {
namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::optional<std::string> read_config_at(const fs::path& file) {
  const std::string failed = "读取配置文件失败：";
  File f(std::fopen(file.c_str(), "rb"));
  if (!f) {
    if (errno == ENOENT) return std::nullopt;
    throw CommandError(failed + platform::error_text(errno));
  }
  std::string content;
  char buf[65536];
  while (true) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    content.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) throw CommandError(failed + platform::error_text(errno));
  if (!valid_utf8(content)) throw CommandError(failed + "文件内容不是有效的 UTF-8 文本");
  return content;
}

void write_config_at(const fs::path& file, const std::string& content) {
  if (auto error = platform::replace_file(file, content)) throw CommandError("写入配置文件失败：" + *error);
}

fs::path write_text_file_in(const std::string& dir, const std::string& file_name, const std::string& content) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(dir), ec)) throw CommandError("导出目录不存在：" + dir);
  // The caller cleans the name already; whatever slips through must not lead
  // the write out of the chosen folder.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw CommandError("文件名无效：" + file_name);
  fs::path target = fs::path(dir) / file_name;
  const std::string failed = "写入文件失败（" + target.string() + "）：";
  File f(std::fopen(target.c_str(), "wb"));
  if (!f) throw CommandError(failed + platform::error_text(errno));
  if (std::fwrite(content.data(), 1, content.size(), f.get()) != content.size() || std::fflush(f.get()) != 0)
    throw CommandError(failed + platform::error_text(errno));
  std::FILE* raw = f.release();
  if (std::fclose(raw) != 0) throw CommandError(failed + platform::error_text(errno));
  return target;
}

void open_site_url_with(const std::string& url, const UrlLauncher& launch) {
  std::string trimmed(trim_space(url));
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
    throw CommandError("只能打开以 http:// 或 https:// 开头的链接");
  if (auto error = launch(trimmed)) throw CommandError("打开浏览器失败：" + *error);
}

}  // namespace vl
