/*
 * Gives the machine a lasting 36-character id and picks the address and name it shows to others.
 * The test for real adapters feeds both the address choice and the hardware list; that list, the
 * volume serial and the product name form one text, whose SHA-256 digest is laid out as a GUID. An
 * id already stored in the file wins over a computed one, so later hardware changes leave it
 * alone. The functions share no state and work only from their arguments.
 */
#include "identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app_identity.h"
#include "core/command_registry.h"
#include "text_checks.h"

namespace vl {
namespace {

// Matched as substrings of lower-cased text, so each entry must be lower case. Short entries also
// hit inside longer words: "tun" matches "Tunnel Adapter".
constexpr std::array<std::string_view, 15> kVirtualWords = {
    "vethernet", "virtual", "vmware", "virtualbox", "vpn", "tap", "tun", "wfp",
    "qos", "lldp", "deterministic", "wi-fi direct", "hyper-v", "bluetooth", "kernel debug"};

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, and bytes of non-ASCII names can
  // be negative as plain char, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool names_virtual(std::string_view text) {
  std::string l = lower(text);
  return std::any_of(kVirtualWords.begin(), kVirtualWords.end(),
                     [&](std::string_view w) { return l.find(w) != std::string::npos; });
}

void hex(std::string& out, std::uint8_t byte, const char* digits) {
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

constexpr const char* kUpper = "0123456789ABCDEF";
constexpr const char* kLower = "0123456789abcdef";

}  // namespace

bool physical(const platform::Adapter& a) {
  if (a.if_type != platform::kIfTypeEthernet && a.if_type != platform::kIfTypeWireless) return false;
  return !names_virtual(a.name) && !names_virtual(a.description);
}

std::optional<std::string> local_ip(const std::vector<platform::Adapter>& adapters) {
  for (const auto& a : adapters)
    if (a.up && physical(a) && !a.ipv4.empty()) return a.ipv4.front();
  return std::nullopt;
}

std::string hardware_list(const std::vector<platform::Adapter>& adapters) {
  std::vector<std::string> macs;
  for (const auto& a : adapters) {
    // Unlike local_ip, this does not ask whether the adapter is up, so one that is listed but
    // disconnected still counts towards the id.
    if (!physical(a) || a.hardware.size() != 6) continue;
    std::string text;
    for (auto b : a.hardware) hex(text, b, kUpper);
    if (text != "000000000000") macs.push_back(std::move(text));
  }
  if (macs.empty()) return "no-physical-mac";
  // Sorting makes the text independent of the order in which the adapters are listed. It must also
  // come before std::unique, which drops only neighbouring duplicates.
  std::sort(macs.begin(), macs.end());
  macs.erase(std::unique(macs.begin(), macs.end()), macs.end());
  std::string out;
  for (const auto& m : macs) out += (out.empty() ? "" : ",") + m;
  return out;
}

std::string volume_text(std::optional<std::uint32_t> serial) {
  if (!serial) return "no-vol";
  std::string out;
  // Highest byte first with leading zeros kept: 0x1A2B gives "00001A2B".
  for (int shift = 24; shift >= 0; shift -= 8) hex(out, static_cast<std::uint8_t>(*serial >> shift), kUpper);
  return out;
}

std::string identity_material(const std::vector<platform::Adapter>& adapters, std::optional<std::uint32_t> serial) {
  return hardware_list(adapters) + "|" + volume_text(serial) + "|" + app::kProductName;
}

std::string client_id_from_material(std::string_view material) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The layout below reads digest bytes 0 to 15, so a shorter digest is refused; the rest of
  // SHA-256's 32 bytes go unused.
  if (EVP_Digest(material.data(), material.size(), d, &len, EVP_sha256(), nullptr) != 1 || len < 16)
    throw CommandError("写入客户端身份失败：无法计算 SHA-256 摘要");
  // Byte order of a little-endian GUID structure: the first three groups are
  // written with their bytes reversed.
  static constexpr std::array<int, 16> order = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits. A digest starting 00
    // 01 02 03 04 05 06 07 begins "03020100-0504-0706-".
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    hex(out, d[order[i]], kLower);
  }
  return out;
}

std::string identity_from(const std::vector<platform::Adapter>& adapters, std::optional<std::uint32_t> serial) {
  return client_id_from_material(identity_material(adapters, serial));
}

std::optional<std::string> accepted_client_id(std::string_view content) {
  if (!valid_utf8(content)) return std::nullopt;
  // Trimming comes before the length test, so an id followed by a newline is still accepted and is
  // returned without it.
  std::string_view id = trim_space(content);
  if (id.size() != 36 || std::count(id.begin(), id.end(), '-') != 4) return std::nullopt;
  return std::string(id);
}

std::string client_id_at(const std::filesystem::path& file, const std::function<std::string()>& compute) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After a read error the content may be cut short, so it is not examined and a new id is
    // computed, as for a missing file.
    if (!in.bad())
      if (auto id = accepted_client_id(content)) return *id;
  }
  std::string id = compute();
  // The id is returned only once it is written; otherwise the caller gets the error and not an id
  // that the next start could not find.
  if (auto error = platform::replace_file(file, id)) throw CommandError("写入客户端身份失败：" + *error);
  return id;
}

std::string device_name(const std::optional<std::string>& computer, const std::optional<std::string>& user) {
  if (computer && valid_utf8(*computer)) return *computer;
  if (user && valid_utf8(*user)) return *user;
  return app::kProductName;
}

}  // namespace vl
