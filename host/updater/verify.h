#pragma once
// Checks on a downloaded installer: its SHA-256, the compare against the
// manifest, and the release signature over that digest.
#include <filesystem>
#include <string>
#include <string_view>

namespace vl::updater {

// SHA-256 of the file, read in 64 KiB blocks, as 64 lowercase hex digits.
// Throws CommandError "打开安装包失败（{path}）：{error}" or
// "读取安装包失败：{error}".
std::string sha256_file(const std::filesystem::path& file);

// The manifest's text trimmed, compared ignoring ASCII letter case; an empty
// text never matches.
bool digest_matches(std::string_view manifest_sha256, std::string_view digest);

// True when `signature_b64` is a valid Ed25519 signature by the raw 32-byte
// key `public_key_b64` over `message`. Malformed base64 or keys verify false.
bool signature_valid(std::string_view public_key_b64, std::string_view signature_b64, std::string_view message);

// Standard base64 with padding; answers false on any stray character.
bool decode_base64(std::string_view text, std::string& out);

}  // namespace vl::updater
