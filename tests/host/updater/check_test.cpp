// check_update against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "http_fixture.h"
#include "updater_support.h"

namespace vl::updater {
namespace {

using test::CannedResponse;

std::string error_of(const Context& ctx, const std::optional<std::string>& endpoint) {
  try {
    check_update(ctx, endpoint);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(UpdaterCheck, OffersANewerVersionWithTheResolvedAddress) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/base/latest.json", {200, R"({"version":"0.1.2","url":"./files/v.deb","sha256":"AB",
                                           "notes":" 修复 ","publishedAt":"2026-12-20"})"});
  json r = check_update(h.ctx, server.url("/base/latest.json"));
  EXPECT_EQ(r["currentVersion"], "0.1.1");
  EXPECT_EQ(r["latestVersion"], "0.1.2");
  const json& o = r["update"];
  EXPECT_EQ(o["version"], "0.1.2");
  EXPECT_EQ(o["url"], server.url("/base/files/v.deb"));
  EXPECT_EQ(o["sha256"], "AB");
  EXPECT_EQ(o["notes"], " 修复 ");
  EXPECT_EQ(o["publishedAt"], "2026-12-20");
  EXPECT_EQ(o["currentVersion"], "0.1.1");
  EXPECT_FALSE(o.contains("signature"));
}

TEST(UpdaterCheck, AnswersNoOfferForTheSameOrAnOlderVersion) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/m.json", {200, R"({"version":"v0.1.1.0","url":"x"})"});
  json r = check_update(h.ctx, server.url("/m.json"));
  EXPECT_EQ(r["latestVersion"], "v0.1.1.0");
  EXPECT_TRUE(r["update"].is_null());
}

TEST(UpdaterCheck, UsesTheDefaultEndpointForABlankOverride) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/default.json", {200, R"({"version":"0.1.0","url":"x"})"});
  h.ctx.default_endpoint = server.url("/default.json");
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>("  \t")})
    EXPECT_EQ(check_update(h.ctx, blank)["latestVersion"], "0.1.0");
}

TEST(UpdaterCheck, FollowsRedirectsWithinLimits) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/m.json", {200, R"({"version":"0.2","url":"v.deb"})"});
  server.route("/old", {302, "", true, std::nullopt, "/m.json"});
  // The offer resolves against the endpoint as configured, not the redirect.
  EXPECT_EQ(check_update(h.ctx, server.url("/old"))["update"]["url"], server.url("/v.deb"));

  for (int i = 0; i < 6; ++i)
    server.route("/hop" + std::to_string(i), {302, "", true, std::nullopt, "/hop" + std::to_string(i + 1)});
  server.route("/hop6", {200, R"({"version":"0.2","url":"v.deb"})"});
  EXPECT_EQ(error_of(h.ctx, server.url("/hop0")).rfind("连接更新服务器失败：", 0), 0u);

  server.route("/to-file", {302, "", true, std::nullopt, "file:///etc/passwd"});
  EXPECT_EQ(error_of(h.ctx, server.url("/to-file")).rfind("连接更新服务器失败：", 0), 0u);
}

TEST(UpdaterCheck, ReportsEachFailureWithItsText) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/dup.json", {200, R"({"version":"1","url":"a","url":"b"})"});
  server.route("/cut.json", {200, R"({"version":"0.2","url":"v.deb"})", true, 5});
  server.route("/500.json", {500, "oops"});
  struct Case {
    std::string endpoint;
    std::string prefix;
  } cases[] = {
      {server.url("/missing.json"), "更新服务器返回 HTTP 404"},
      {server.url("/500.json"), "更新服务器返回 HTTP 500"},
      {server.url("/dup.json"), "更新清单格式错误："},
      {server.url("/cut.json"), "读取更新清单失败："},
      {"http://127.0.0.1:1/latest.json", "连接更新服务器失败："},
      {"ftp://127.0.0.1/latest.json", "连接更新服务器失败："},
  };
  for (const auto& c : cases) {
    std::string e = error_of(h.ctx, c.endpoint);
    EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << c.endpoint << " → " << e;
  }
}

TEST(UpdaterCheck, ASigningBuildDemandsASignedManifest) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  test::ReleaseKey key;
  h.ctx.release_public_key = key.public_b64();
  server.route("/plain.json", {200, R"({"version":"0.2","url":"v.deb","sha256":"ab"})"});
  server.route("/signed.json", {200, R"({"version":"0.2","url":"v.deb","sha256":"ab","signature":"c2ln"})"});
  EXPECT_EQ(error_of(h.ctx, server.url("/plain.json")).rfind("更新清单格式错误：", 0), 0u);
  EXPECT_EQ(check_update(h.ctx, server.url("/signed.json"))["update"]["signature"], "c2ln");
}

}  // namespace
}  // namespace vl::updater
