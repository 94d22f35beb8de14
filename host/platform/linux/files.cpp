// Whole-file replacement that never leaves a half-written target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace vl::platform {
namespace {

// Writes all of `data`, retrying short writes and interruptions.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Read without changing it: umask() itself would briefly alter the mask for
// every thread of the desk.
mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// Hidden temporary next to the target, so the rename stays on one file system.
std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }
constexpr std::size_t kTempSuffix = 6;  // mkostemp's XXXXXX

}  // namespace

IoError replace_file(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl = (folder / (temp_prefix(target) + "XXXXXX")).string();
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return error_text(errno);

  int err = 0;
  // mkostemp creates 0600: keep the replaced file's mode, or give the one an
  // ordinary new file gets.
  struct stat old {};
  mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~current_umask());
  if (fchmod(fd, mode) != 0) err = errno;
  if (err == 0) err = write_all(fd, content);
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return error_text(err);
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

IoError append_file(const std::filesystem::path& target, std::string_view content, bool sync) {
  bool existed = ::access(target.c_str(), F_OK) == 0;
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return error_text(errno);
  struct stat before {};
  bool sized = ::fstat(fd, &before) == 0;
  int err = write_all(fd, content);
  // All or nothing: a write cut short (disk full) is taken back, so the next
  // append never lands glued to half a line.
  if (err != 0 && sized && ftruncate(fd, before.st_size) != 0) err = errno ? errno : err;
  if (err == 0 && sync && fdatasync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return error_text(err);
  if (sync && !existed) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
  }
  return std::nullopt;
}

IoError sync_file(const std::filesystem::path& target) {
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::nullopt : std::optional<std::string>(error_text(errno));
  int err = fdatasync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return error_text(err);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::size_t remove_replace_leftovers(const std::filesystem::path& target, std::chrono::seconds age) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = temp_prefix(target);
  const auto now = std::filesystem::file_time_type::clock::now();
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kTempSuffix || !name.starts_with(prefix)) continue;
    std::error_code entry_ec;
    // Only plain files of our naming; never follow a link.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto written = std::filesystem::last_write_time(it->path(), entry_ec);
    if (entry_ec || now - written < age) continue;
    if (std::filesystem::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

}  // namespace vl::platform
