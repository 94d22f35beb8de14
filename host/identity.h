#pragma once
// The desk's device identity and the rule that tells real network adapters
// from virtual ones. Everything here takes its inputs as arguments; the
// commands feed it from the platform.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vl {

// Ethernet or wireless, and no word of a virtual, tunnel or helper adapter in
// its name or description.
bool physical(const platform::Adapter& adapter);

// First IPv4 address of the first physical adapter that is up and has one.
std::optional<std::string> local_ip(const std::vector<platform::Adapter>& adapters);

// Hardware addresses of the physical adapters as 12 upper-case hex digits,
// sorted, without duplicates, joined with ","; "no-physical-mac" when none.
std::string hardware_list(const std::vector<platform::Adapter>& adapters);

// 8 upper-case hex digits, or "no-vol".
std::string volume_text(std::optional<std::uint32_t> serial);

// "{hardware}|{volume}|Vantlap"
std::string identity_material(const std::vector<platform::Adapter>& adapters, std::optional<std::uint32_t> serial);

// The 36-character id made from the SHA-256 digest of `material`.
std::string client_id_from_material(std::string_view material);

std::string identity_from(const std::vector<platform::Adapter>& adapters, std::optional<std::uint32_t> serial);

// The id held in the content of "client.id", or nullopt when it is no usable id.
std::optional<std::string> accepted_client_id(std::string_view content);

// The id kept in `file`; when it is missing or malformed `compute` makes a new
// one, which is written there. Throws CommandError when that write fails.
std::string client_id_at(const std::filesystem::path& file, const std::function<std::string()>& compute);

// Computer name, else user name, else the product name. Texts that are not
// valid UTF-8 count as missing.
std::string device_name(const std::optional<std::string>& computer, const std::optional<std::string>& user);

}  // namespace vl
