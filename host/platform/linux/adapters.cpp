// Network adapters from getifaddrs, described with what sysfs knows of them.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/platform.h"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kArphrdEther = 1;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Devices the kernel makes up (bridges, veth pairs, tun/tap, bonds, VLANs,
// dummies, loopback) live under /sys/devices/virtual; say so in the
// description so the physical-adapter rule leaves them out.
std::string describe(const fs::path& sys) {
  std::error_code ec;
  fs::path real = fs::canonical(sys, ec);
  if (ec || real.string().starts_with("/sys/devices/virtual/")) return "virtual network device";
  fs::path driver = fs::read_symlink(sys / "device" / "driver", ec);
  if (ec) return {};
  return driver.filename().string();
}

int if_type(const fs::path& sys) {
  std::string type = first_line(sys / "type");
  if (type != std::to_string(kArphrdEther)) return kIfTypeOther;
  if (present(sys / "wireless") || present(sys / "phy80211")) return kIfTypeWireless;
  return kIfTypeEthernet;
}

// "up" is up; "unknown" is what drivers without link detection report, so
// there the interface flags decide.
bool is_up(const fs::path& sys, unsigned flags) {
  std::string state = first_line(sys / "operstate");
  if (state == "up") return true;
  if (state == "unknown") return (flags & IFF_UP) && (flags & IFF_RUNNING);
  return false;
}

}  // namespace

std::optional<std::vector<Adapter>> adapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;

  std::vector<Adapter> out;
  std::vector<unsigned> flags;
  auto entry = [&](const std::string& name, unsigned f) -> Adapter& {
    auto it = std::find_if(out.begin(), out.end(), [&](const Adapter& a) { return a.name == name; });
    if (it != out.end()) return *it;
    out.push_back(Adapter{});
    out.back().name = name;
    flags.push_back(f);
    return out.back();
  };

  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_name) continue;
    // An address label ("eth0:1") belongs to its interface.
    std::string_view name(ifa->ifa_name);
    Adapter& a = entry(std::string(name.substr(0, name.find(':'))), ifa->ifa_flags);
    if (!ifa->ifa_addr) continue;
    if (ifa->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
      a.hardware.assign(ll->sll_addr, ll->sll_addr + len);
    } else if (ifa->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) a.ipv4.emplace_back(text);
    }
  }
  freeifaddrs(list);

  for (std::size_t i = 0; i < out.size(); ++i) {
    fs::path sys = fs::path("/sys/class/net") / out[i].name;
    out[i].description = describe(sys);
    out[i].if_type = if_type(sys);
    out[i].up = is_up(sys, flags[i]);
  }
  return out;
}

}  // namespace vl::platform
