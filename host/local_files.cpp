#include "local_files.h"

#include <sys/stat.h>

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
  // Only an ordinary file is ever replaced: a link would lead the write to
  // its target outside the folder, and a FIFO or device would block or
  // swallow it. The name itself is then replaced in one step (rename), so a
  // link put there meanwhile is replaced, never followed.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw CommandError(failed + "目标已存在且不是普通文件");
  if (auto error = platform::replace_file(target, content)) throw CommandError(failed + *error);
  return target;
}

void open_site_url_with(const std::string& url, const UrlLauncher& launch) {
  std::string trimmed(trim_space(url));
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
    throw CommandError("只能打开以 http:// 或 https:// 开头的链接");
  if (auto error = launch(trimmed)) throw CommandError("打开浏览器失败：" + *error);
}

}  // namespace vl
