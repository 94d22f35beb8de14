// install_update against a real HTTP server on loopback, with the launcher
// and the program's end recorded instead of carried out.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/command_registry.h"
#include "http_fixture.h"
#include "updater/commands.h"
#include "updater_support.h"

namespace vl::updater {
namespace {

using test::CannedResponse;

std::string installer_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

std::string error_of(const Context& ctx, const InstallRequest& req) {
  try {
    install_update(ctx, req);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

constexpr const char* kMismatch =
    "安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包";

TEST(UpdaterInstall, DownloadsVerifiesStartsTheInstallerAndEnds) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(1'000'000);  // 16 blocks of 64 KiB
  server.route("/v.deb", {200, body});
  install_update(h.ctx, {"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""});

  auto file = h.updates() / "Vantlap_v0.1.2_amd64.deb";
  EXPECT_EQ(test::read_file(file), body);
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_EQ(h.launched[0], file);
  EXPECT_EQ(h.ended, std::vector<int>{0});

  auto p = h.events.progress();
  ASSERT_FALSE(p.empty());
  EXPECT_GE(p.front(), 1);
  EXPECT_EQ(p.back(), 100);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end()) << "a percent was sent twice";
  EXPECT_EQ(p.size(), 16u);  // one per block, each a new whole percent
}

TEST(UpdaterInstall, WithoutAStatedLengthSendsNoProgress) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(200'000);
  server.route("/v.deb", {200, body, false});
  install_update(h.ctx, {"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""});
  EXPECT_TRUE(h.events.progress().empty());
  EXPECT_EQ(h.launched.size(), 1u);
}

TEST(UpdaterInstall, OverwritesAnEarlierFileOfTheSameVersion) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  test::write_file(h.updates() / "Vantlap_v0.1.2_amd64.deb", std::string(300'000, 'x'));
  std::string body = "short";
  server.route("/v.deb", {200, body});
  install_update(h.ctx, {"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""});
  EXPECT_EQ(test::read_file(h.updates() / "Vantlap_v0.1.2_amd64.deb"), body);
}

TEST(UpdaterInstall, StartsOnlyWithAMatchingDigest) {
  std::string body = installer_bytes(70'000);
  std::string digest = test::sha256_hex(body);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string sha256;
    bool starts;
  } cases[] = {
      {upper, true},
      {" \t" + digest + " \n", true},
      {"", false},
      {std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    test::HttpFixture server;
    test::UpdaterHarness h;
    server.route("/v.deb", {200, body});
    std::string e = error_of(h.ctx, {"0.1.2", server.url("/v.deb"), c.sha256, ""});
    auto file = h.updates() / "Vantlap_v0.1.2_amd64.deb";
    if (c.starts) {
      EXPECT_EQ(e, "(no error)") << c.sha256;
      EXPECT_EQ(h.launched.size(), 1u);
    } else {
      EXPECT_EQ(e, kMismatch) << "[" << c.sha256 << "]";
      EXPECT_FALSE(std::filesystem::exists(file)) << "a refused installer must not stay behind";
      EXPECT_TRUE(h.launched.empty());
      EXPECT_TRUE(h.ended.empty());
    }
  }
}

TEST(UpdaterInstall, ReportsDownloadFailuresAndKeepsRunning) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(300'000);
  server.route("/cut.deb", {200, body, true, 100'000});
  server.route("/teapot.deb", {418, "no"});
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {server.url("/gone.deb"), "下载安装包失败：服务器返回 HTTP 404"},
      {server.url("/teapot.deb"), "下载安装包失败：服务器返回 HTTP 418"},
      {server.url("/cut.deb"), "下载中断："},
      {"http://127.0.0.1:1/v.deb", "下载安装包失败："},
  };
  for (const auto& c : cases) {
    std::string e = error_of(h.ctx, {"0.1.2", c.url, test::sha256_hex(body), ""});
    EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << c.url << " → " << e;
  }
  EXPECT_TRUE(h.launched.empty());
  EXPECT_TRUE(h.ended.empty());
  // The broken-off download leaves its part for the next attempt to overwrite.
  EXPECT_LT(std::filesystem::file_size(h.updates() / "Vantlap_v0.1.2_amd64.deb"), body.size());
}

TEST(UpdaterInstall, ALauncherFailureIsReportedAndTheProgramStays) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  h.launch_error = "No such file or directory";
  server.route("/v.deb", {200, "pkg"});
  EXPECT_EQ(error_of(h.ctx, {"0.1.2", server.url("/v.deb"), test::sha256_hex("pkg"), ""}),
            "启动安装程序失败：No such file or directory");
  EXPECT_TRUE(h.ended.empty());
}

TEST(UpdaterInstall, AnUnwritableDataFolderStopsBeforeDownloading) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  test::write_file(h.home / "updates", "a file where the folder belongs");
  std::string e = error_of(h.ctx, {"0.1.2", server.url("/v.deb"), "", ""});
  EXPECT_EQ(e.rfind("创建更新目录失败（" + h.updates().string() + "）：", 0), 0u) << e;
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdaterInstall, ASigningBuildStartsOnlyReleaseSignedInstallers) {
  test::ReleaseKey key, stranger;
  std::string body = installer_bytes(10'000);
  std::string digest = test::sha256_hex(body);
  struct Case {
    std::string signature;
    bool starts;
  } cases[] = {
      {key.sign_b64(digest), true},
      {stranger.sign_b64(digest), false},
      {key.sign_b64(std::string(64, '0')), false},
      {"", false},
      {"not base64!", false},
  };
  for (const auto& c : cases) {
    test::HttpFixture server;
    test::UpdaterHarness h;
    h.ctx.release_public_key = key.public_b64();
    server.route("/v.deb", {200, body});
    std::string e = error_of(h.ctx, {"0.1.2", server.url("/v.deb"), digest, c.signature});
    if (c.starts) {
      EXPECT_EQ(e, "(no error)");
      EXPECT_EQ(h.launched.size(), 1u);
    } else {
      EXPECT_NE(e.find("安装包签名校验失败"), std::string::npos) << e;
      EXPECT_TRUE(h.launched.empty());
      EXPECT_FALSE(std::filesystem::exists(h.updates() / "Vantlap_v0.1.2_amd64.deb"));
    }
  }
}

TEST(UpdaterCommands, RunOnTheBlockingPoolAndAnswerTexts) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/m.json", {200, R"({"version":"0.3","url":"v.deb"})"});
  CommandRegistry commands;
  register_commands(commands, h.ctx);
  auto run = [&](const char* name, json args) {
    std::promise<Answer> done;
    commands.dispatch(name, std::move(args), [&](Answer a) { done.set_value(std::move(a)); },
                      [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
    return done.get_future().get();
  };
  Answer check = run("check_update", {{"endpoint", server.url("/m.json")}});
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value["update"]["version"], "0.3");
  Answer bad = run("install_update", {{"version", "0.3"}, {"url", server.url("/v.deb")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("sha256"), std::string::npos) << bad.error;
}

}  // namespace
}  // namespace vl::updater
