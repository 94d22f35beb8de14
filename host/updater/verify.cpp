/*
 * Hashes the installer on disk and checks the result against the manifest's digest and the
 * publisher's Ed25519 signature. sha256_file() yields lowercase hex, and that text is both what
 * digest_matches() compares and the message signature_valid() verifies. Reading failures throw
 * CommandError, while malformed digests, keys or signatures simply answer false, leaving the
 * caller to refuse the file.
 */
#include "updater/verify.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/command_registry.h"
#include "platform/platform.h"
#include "updater/http_get.h"

namespace vl::updater {

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string sha256_file(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) throw CommandError("打开安装包失败（" + file.string() + "）：" + platform::error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw CommandError("读取安装包失败：无法计算 SHA-256 摘要");
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    size_t n = std::fread(block.data(), 1, block.size(), in.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), block.data(), n) != 1)
      throw CommandError("读取安装包失败：无法计算 SHA-256 摘要");
    // A short read means end of file or an error, and ferror tells which. A file of exactly 64 KiB
    // takes a second read that returns 0.
    if (n < block.size()) {
      if (std::ferror(in.get())) throw CommandError("读取安装包失败：" + platform::error_text(errno ? errno : EIO));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) throw CommandError("读取安装包失败：无法计算 SHA-256 摘要");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool digest_matches(std::string_view manifest_sha256, std::string_view digest) {
  auto want = trim(manifest_sha256);
  // Equal lengths keep the loop inside both texts and rule out a match on a mere prefix.
  if (want.empty() || want.size() != digest.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (lower(want[i]) != lower(digest[i])) return false;
  return true;
}

bool decode_base64(std::string_view text, std::string& out) {
  text = trim(text);
  // Each group of four characters decodes to three bytes, which also sizes the buffer.
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string buf(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // A 64-byte signature is 88 characters ending in "==": 66 decoded bytes less 2. A 32-byte key is
  // 44 ending in "=": 33 less 1.
  buf.resize(static_cast<size_t>(n) - pad);
  out = std::move(buf);
  return true;
}

bool signature_valid(std::string_view public_key_b64, std::string_view signature_b64, std::string_view message) {
  std::string key, sig;
  if (!decode_base64(public_key_b64, key) || key.size() != 32) return false;
  if (!decode_base64(signature_b64, sig) || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; naming one makes the
  // setup fail.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means valid; a mismatch gives 0 and other errors may be negative, so a plain truth test
  // would accept some failures.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace vl::updater
