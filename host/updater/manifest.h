#pragma once
// The update manifest: the JSON object the update endpoint serves, and how
// its installer address is resolved against the endpoint.
#include <optional>
#include <string>
#include <string_view>

namespace vl::updater {

struct Manifest {
  std::string version;
  std::string url;
  std::string sha256;       // empty when absent
  std::string notes;        // empty when absent
  std::string published_at; // empty when absent
  // Base64 Ed25519 signature over the installer's lowercase SHA-256 hex
  // text; only demanded when the build carries a release public key.
  std::string signature;
};

// Parses the body. Unknown members are ignored; a member given twice, a
// missing required member, a wrong type or a body that is not one JSON
// object throws std::runtime_error with the reason.
Manifest parse_manifest(std::string_view body);

// An absolute http(s) `url` as it is; else relative to the endpoint's last
// "/" with every leading "./" removed; an endpoint without "/" leaves `url`
// as it is.
std::string resolve_url(std::string_view endpoint, std::string_view url);

}  // namespace vl::updater
