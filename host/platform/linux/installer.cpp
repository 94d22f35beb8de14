// Downloaded updates on Linux are Debian packages. They are handed to the
// system's package installer through pkexec, which asks the desktop user for
// the administrator's consent; the desk does not wait for it.
//
// A Windows backend names the file "Vantlap_v{version}_x64_setup.exe" and
// starts it directly with "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART".
#include "platform/platform.h"

namespace vl::platform {

std::string installer_file_name(const std::string& version) {
  std::string safe = version;
  // Path separators and everything a Windows file name cannot hold, so the
  // same version text gives the same, folder-bound name on every system.
  for (char& c : safe) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == '<' || c == '>' || c == ':' || c == '"' ||
        c == '|' || c == '?' || c == '*')
      c = '_';
  }
  return "Vantlap_v" + safe + "_amd64.deb";
}

StartError start_installer(const std::filesystem::path& installer) {
  // No shell: the path is one argument whatever it contains. apt-get reads
  // an argument with a "/" as a package file rather than a package name.
  return start_program("pkexec", {"/usr/bin/apt-get", "install", "--yes", std::filesystem::absolute(installer).string()});
}

}  // namespace vl::platform
