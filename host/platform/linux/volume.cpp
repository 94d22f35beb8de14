// A per-machine number standing in for the system volume's serial number.
#include <sys/statfs.h>

#include <cctype>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace vl::platform {
namespace {

// The first eight hexadecimal digits of the machine id, which is generated
// once at installation and survives reboots.
std::optional<std::uint32_t> from_machine_id(const char* file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line) || line.size() < 32) return std::nullopt;
  for (int i = 0; i < 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
  std::uint32_t v = std::stoul(line.substr(0, 8), nullptr, 16);
  return v;
}

// Filesystem id of the root file system (derived from its UUID on ext4, xfs
// and btrfs); 0 means the file system gives none.
std::optional<std::uint32_t> from_root_fsid() {
  struct statfs st {};
  if (statfs("/", &st) != 0) return std::nullopt;
  int raw[2];
  static_assert(sizeof raw == sizeof st.f_fsid);
  __builtin_memcpy(raw, &st.f_fsid, sizeof raw);
  auto v = static_cast<std::uint32_t>(raw[0]) ^ static_cast<std::uint32_t>(raw[1]);
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint32_t> system_volume_serial() {
  if (auto v = from_machine_id("/etc/machine-id")) return v;
  if (auto v = from_machine_id("/var/lib/dbus/machine-id")) return v;
  return from_root_fsid();
}

}  // namespace vl::platform
