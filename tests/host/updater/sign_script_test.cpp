// scripts/sign-release.sh with a key pair made for the test: the desk's own
// verifier must accept what it writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../temp_folder.h"
#include "core/json.h"
#include "updater/verify.h"
#include "updater_support.h"

namespace vl::updater {
namespace {

// Gives back the raw std::system status, so callers only compare it with 0, which means the shell
// command succeeded. Callers put single quotes round each path so that the shell keeps it as one
// word.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST(UpdaterSignScript, SignsAManifestTheDeskAccepts) {
  test::TempFolder dir;
  const std::string script = std::string(VANTLAP_SOURCE_DIR) + "/scripts/sign-release.sh";
  auto key = dir / "release-key.pem";
  ASSERT_EQ(run("openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>/dev/null"), 0);
  // The final newline is part of the signed bytes: the digest expected below is taken over this
  // same string.
  std::string installer = "a package\n";
  test::write_file(dir / "v.deb", installer);
  test::write_file(dir / "latest.json", R"({"version":"0.1.2","url":"v.deb","notes":"新版"})");

  // The script rewrites latest.json in place; sha256 and signature are absent from the manifest
  // written above and are read back from the same file afterwards.
  ASSERT_EQ(run("'" + script + "' '" + key.string() + "' '" + (dir / "latest.json").string() + "' '" +
                (dir / "v.deb").string() + "' >/dev/null"),
            0);
  ASSERT_EQ(run("'" + script + "' --public-key '" + key.string() + "' > '" + (dir / "pub").string() + "'"), 0);

  json m = json::parse(test::read_file(dir / "latest.json"));
  std::string pub = test::read_file(dir / "pub");
  EXPECT_EQ(m["notes"], "新版");
  EXPECT_EQ(m["sha256"], test::sha256_hex(installer));
  EXPECT_TRUE(signature_valid(pub, m["signature"].get<std::string>(), test::sha256_hex(installer)));
  // Same key and signature with the digest of other content: a verifier that ignored the digest
  // would pass the check above but fail here.
  EXPECT_FALSE(signature_valid(pub, m["signature"].get<std::string>(), test::sha256_hex("another")));
}

TEST(UpdaterSignScript, RefusesAPrivateKeyInsideTheRepository) {
  const std::string script = std::string(VANTLAP_SOURCE_DIR) + "/scripts/sign-release.sh";
  std::string inside = std::string(VANTLAP_SOURCE_DIR) + "/README.md";
  EXPECT_NE(run("'" + script + "' --public-key '" + inside + "' >/dev/null 2>&1"), 0);
}

}  // namespace
}  // namespace vl::updater
