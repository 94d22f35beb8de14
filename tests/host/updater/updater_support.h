/*
 * Lets updater tests run without starting an installer or ending the test process. The harness
 * fills an updater context with callbacks that write into its own members, so a test passes the
 * context to the updater and then inspects what was recorded. The key pair and hash helpers
 * produce the base64 and hex text that a signed manifest carries.
 */
#pragma once
// What the updater tests share: a context whose folder, launcher, program
// end and events are recorded, and a release key pair made for the test.
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../temp_folder.h"
#include "platform/platform.h"
#include "updater/updater.h"

namespace vl::test {

class RecordingEvents final : public EventSink {
 public:
  void emit(const std::string& name, const json& payload) override {
    // The same mutex guards the copy made in progress(), so events may arrive from another thread
    // while a test reads.
    std::lock_guard lock(mutex_);
    if (name == "update://progress") progress_.push_back(payload.get<int>());
  }
  std::vector<int> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> progress_;
};

// The callbacks capture this and ctx.events points at a member, so a copied or moved harness would
// still refer to the old object. ctx is declared last and therefore destroyed first, before the
// members it refers to.
struct UpdaterHarness {
  TempFolder home;
  RecordingEvents events;
  std::vector<std::filesystem::path> launched;
  std::vector<int> ended;
  std::optional<std::string> launch_error;
  updater::Context ctx;

  UpdaterHarness() {
    ctx.app_version = "0.1.1";
    ctx.default_endpoint = "http://127.0.0.1:9/never.json";
    ctx.data_folder = [this] { return home.path(); };
    ctx.installer_name = platform::installer_file_name;
    ctx.launch = [this](const std::filesystem::path& p) -> platform::StartError {
      // Recorded before the result is returned, so an attempt that fails through launch_error is
      // listed too.
      launched.push_back(p);
      return launch_error;
    };
    ctx.end_program = [this](int code) { ended.push_back(code); };
    ctx.events = &events;
  }
  std::filesystem::path updates() const { return home.path() / "updates"; }
  // As if a check over a trusted connection had offered this installer.
  const updater::InstallRequest& offered(const updater::InstallRequest& req) {
    ctx.session->remember({req.version, req.url, req.sha256});
    return req;
  }
};

inline std::string base64(const unsigned char* data, size_t n) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends: 32
  // bytes need 44 + 1, 64 bytes need 88 + 1.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  // The returned length leaves out the NUL, so this cuts it off.
  out.resize(static_cast<size_t>(len));
  return out;
}

// An Ed25519 key pair generated for this run; signs like the release script.
class ReleaseKey {
 public:
  ReleaseKey() : key_(nullptr, EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_keygen_init(pctx.get());
    EVP_PKEY_keygen(pctx.get(), &k);
    key_.reset(k);
  }
  std::string public_b64() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &n);
    return base64(raw, n);
  }
  std::string sign_b64(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes internally, so the digest argument must be null; a digest such as SHA-256
    // here would make the call fail.
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    size_t n = sizeof sig;
    // One call takes the whole message, since Ed25519 has no update step; n enters as the buffer
    // size and leaves as the signature length.
    EVP_DigestSign(md.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return base64(sig, n);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string sha256_hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High half of the byte first: 0x3f gives '3', then 'f'.
    hex += kHex[d[i] >> 4];
    hex += kHex[d[i] & 15];
  }
  return hex;
}

}  // namespace vl::test
