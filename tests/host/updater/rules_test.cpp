// The updater's pure rules: version texts, address resolution, the manifest
// reader, installer file names and the digest compare.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "updater/manifest.h"
#include "updater/verify.h"
#include "updater/version.h"

namespace vl::updater {
namespace {

TEST(UpdaterVersion, ReadsNumbersFromVersionTexts) {
  // Digits form the numbers and other text only separates them, so beta.4 adds just a 4. At most
  // four numbers are kept, and one too large to hold counts as 0 without disturbing its
  // neighbours. A text with no digits gives an empty list.
  struct Case {
    const char* text;
    VersionNumbers want;
  } cases[] = {
      {"v1.2.3", {1, 2, 3}},
      {"2.0.0-beta.4", {2, 0, 0, 4}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"  Vv0.1.1\t", {0, 1, 1}},
      {"release", {}},
      {"", {}},
      {"1.99999999999999999999999.3", {1, 0, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_version(c.text), c.want) << c.text;
}

TEST(UpdaterVersion, OffersOnlyANewerVersionThan011) {
  // Missing numbers count as zero: 0.1 is below 0.1.1, while 1 is above it. A word such as latest
  // has no numbers at all and so is never newer.
  struct Case {
    const char* manifest;
    bool offered;
  } cases[] = {
      {"0.1.1", false}, {"v0.1.1.0", false}, {"0.1.2", true}, {"V0.2", true},
      {"1", true},      {"0.1", false},      {"latest", false},
  };
  auto app = read_version("0.1.1");
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(read_version(c.manifest), app) > 0, c.offered) << c.manifest;
  EXPECT_EQ(compare_versions(read_version("1.2"), read_version("1.2.0")), 0);
  // Parts compare as numbers; compared as text, 1.10 would come before 1.2.
  EXPECT_LT(compare_versions(read_version("1.2"), read_version("1.10")), 0);
}

TEST(UpdaterUrl, ResolvesAgainstTheEndpoint) {
  // A relative address replaces everything after the endpoint's last slash, and leading ./ parts
  // are dropped, even repeated ones. An endpoint without a slash has no folder to offer, so the
  // address comes back untouched, ./ included.
  struct Case {
    const char* endpoint;
    const char* url;
    const char* want;
  } cases[] = {
      {"http://h/base/latest.json", "./setup.exe", "http://h/base/setup.exe"},
      {"http://h/base/latest.json", "././setup.exe", "http://h/base/setup.exe"},
      {"http://h/base/latest.json", "files/setup.exe", "http://h/base/files/setup.exe"},
      {"http://h/base/latest.json", "https://cdn/x.deb", "https://cdn/x.deb"},
      {"http://h/base/latest.json", "http://cdn/x.deb", "http://cdn/x.deb"},
      // Only the exact lower-case scheme counts as absolute.
      {"http://h/base/latest.json", "HTTP://cdn/x.deb", "http://h/base/HTTP://cdn/x.deb"},
      {"latest.json", "./setup.exe", "./setup.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(c.endpoint, c.url), c.want) << c.endpoint << " + " << c.url;
}

TEST(UpdaterManifest, ReadsMembersAndIgnoresUnknownOnes) {
  // The version inside extra is nested, so it must neither replace the outer one nor count as a
  // duplicate of it.
  auto m = parse_manifest(R"({"version":"0.1.2","url":"a.deb","sha256":"ab","notes":"n","publishedAt":"2026-12-01",
                              "extra":{"version":1},"signature":"c2ln"})");
  EXPECT_EQ(m.version, "0.1.2");
  EXPECT_EQ(m.url, "a.deb");
  EXPECT_EQ(m.sha256, "ab");
  EXPECT_EQ(m.notes, "n");
  EXPECT_EQ(m.published_at, "2026-12-01");
  EXPECT_EQ(m.signature, "c2ln");
  // Optional members that are absent read as empty texts. A member that is present with null or
  // another type is refused, as the next test shows.
  auto bare = parse_manifest(R"({"version":"1","url":"u"})");
  EXPECT_EQ(bare.sha256, "");
  EXPECT_EQ(bare.notes, "");
}

TEST(UpdaterManifest, RefusesMalformedManifests) {
  struct Case {
    const char* body;
    const char* reason;  // part of the error text
  } cases[] = {
      {R"({"version":"1","url":"u","version":"2"})", "version"},
      {R"({"url":"u"})", "version"},
      {R"({"version":"1"})", "url"},
      {R"({"version":1,"url":"u"})", "version"},
      {R"({"version":"1","url":"u","sha256":null})", "sha256"},
      {R"({"version":"1","url":"u","notes":["x"]})", "notes"},
      {R"(["version","url"])", "对象"},
      {R"({"version":"1",)", "不是有效的 JSON（"},
      {"", "不是有效的 JSON（"},
  };
  for (const auto& c : cases) {
    try {
      parse_manifest(c.body);
      // Reached only when the parser accepted the text; it records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "accepted " << c.body;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.body << " → " << e.what();
    }
  }
}

TEST(UpdaterInstallerName, StaysInsideTheUpdatesFolder) {
  // The version comes from the manifest and ends up in a path. Each separator, reserved character
  // or line break becomes one underscore; dots may stay, since .. without a separator is just part
  // of a name.
  struct Case {
    const char* version;
    const char* name;
  } cases[] = {
      {"0.1.2", "Vantlap_v0.1.2_amd64.deb"},
      {"../../etc/x", "Vantlap_v.._.._etc_x_amd64.deb"},
      {"a\\b:c*?\"<>|", "Vantlap_va_b_c_______amd64.deb"},
      {"1\n2", "Vantlap_v1_2_amd64.deb"},
  };
  std::filesystem::path folder = "/data/updates";
  for (const auto& c : cases) {
    std::string name = platform::installer_file_name(c.version);
    EXPECT_EQ(name, c.name);
    // If a separator survived, the parent would be some other folder.
    EXPECT_EQ((folder / name).parent_path(), folder) << c.version;
  }
}

TEST(UpdaterDigest, ComparesTrimmedAndCaseBlind) {
  const std::string d = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // The last two cases drop the final digit or change it from 8 to 9, so a match on the first 63
  // characters is not enough. An empty or blank digest matches nothing.
  struct Case {
    std::string manifest;
    bool match;
  } cases[] = {
      {d, true},
      {"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", true},
      {"  " + d + "\n", true},
      {"", false},
      {"   ", false},
      {d.substr(0, 63), false},
      {d.substr(0, 63) + "9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(digest_matches(c.manifest, d), c.match) << "[" << c.manifest << "]";
}

TEST(UpdaterBase64, DecodesPaddingAndRefusesJunk) {
  // Reused for every call, so each successful decode has to replace the earlier content and not
  // append to it.
  std::string out;
  ASSERT_TRUE(decode_base64("aGk=", out));
  EXPECT_EQ(out, "hi");
  ASSERT_TRUE(decode_base64("aGk/", out));
  EXPECT_EQ(out.size(), 3u);
  ASSERT_TRUE(decode_base64("YQ==", out));
  EXPECT_EQ(out, "a");
  // Three characters without their padding, a character outside the alphabet and an empty text are
  // all refused; the last one does not count as zero decoded bytes.
  EXPECT_FALSE(decode_base64("aGk", out));
  EXPECT_FALSE(decode_base64("a$k=", out));
  EXPECT_FALSE(decode_base64("", out));
}

}  // namespace
}  // namespace vl::updater
