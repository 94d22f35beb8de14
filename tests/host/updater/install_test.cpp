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

// 131 is odd, so each run of 256 bytes holds every byte value once, starting 7, 138, 13. Zero
// bytes and line ends are among them, so code that treats the download as text would change the
// content or its digest.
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
  // Cases that should succeed compare with this marker, so a failure prints the actual error text.
  return "(no error)";
}

constexpr const char* kMismatch =
    "安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包";

TEST(UpdaterInstall, DownloadsVerifiesStartsTheInstallerAndEnds) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(1'000'000);  // 16 blocks of 64 KiB
  server.route("/v.deb", {200, body});
  // Without a release key, install_update refuses an address and digest that no check has offered.
  // The request therefore goes through h.offered, or the test would stop before the download.
  install_update(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""}));

  auto file = h.updates() / "Vantlap_v0.1.2_amd64.deb";
  EXPECT_EQ(test::read_file(file), body);
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_EQ(h.launched[0], file);
  // One entry of 0: the end was requested exactly once, with that code.
  EXPECT_EQ(h.ended, std::vector<int>{0});

  auto p = h.events.progress();
  ASSERT_FALSE(p.empty());
  EXPECT_GE(p.front(), 1);
  EXPECT_EQ(p.back(), 100);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // Together with is_sorted this means strictly rising values.
  EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end()) << "a percent was sent twice";
  // 1,000,000 bytes make 15 full blocks and a rest of 16,960. A full block is about 6.55 percent,
  // so rounded down the values run 6, 13, 19 and so on to 98, then 100, with no two alike. A much
  // larger body would have blocks that share a percent.
  EXPECT_EQ(p.size(), 16u);  // one per block, each a new whole percent
}

TEST(UpdaterInstall, WithoutAStatedLengthSendsNoProgress) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(200'000);
  // The false leaves out Content-Length, so the body ends when the connection closes. With no
  // total there is no percent to work out, but the digest can still show that the file is
  // complete.
  server.route("/v.deb", {200, body, false});
  install_update(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""}));
  EXPECT_TRUE(h.events.progress().empty());
  EXPECT_EQ(h.launched.size(), 1u);
}

TEST(UpdaterInstall, OverwritesAnEarlierFileOfTheSameVersion) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  // Longer than the new installer on purpose: if the old file were not truncated, its tail would
  // stay behind the 5 new bytes and the comparison would fail.
  test::write_file(h.updates() / "Vantlap_v0.1.2_amd64.deb", std::string(300'000, 'x'));
  std::string body = "short";
  server.route("/v.deb", {200, body});
  install_update(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""}));
  EXPECT_EQ(test::read_file(h.updates() / "Vantlap_v0.1.2_amd64.deb"), body);
}

TEST(UpdaterInstall, StartsOnlyWithAMatchingDigest) {
  std::string body = installer_bytes(70'000);
  std::string digest = test::sha256_hex(body);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    // As a manifest might write it: upper case and surrounding blanks are accepted. An empty
    // digest is refused like a wrong one and does not mean "do not check".
    std::string sha256;
    bool starts;
  } cases[] = {
      {upper, true},
      {" \t" + digest + " \n", true},
      {"", false},
      {std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    // Server and harness are new for each case, so a file or a launch left by an accepted case
    // cannot be counted against a refused one.
    test::HttpFixture server;
    test::UpdaterHarness h;
    server.route("/v.deb", {200, body});
    std::string e = error_of(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), c.sha256, ""}));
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
  // Announces 300,000 bytes and closes after 100,000, so the loss shows up while downloading,
  // before any digest is compared.
  server.route("/cut.deb", {200, body, true, 100'000});
  server.route("/teapot.deb", {418, "no"});
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {server.url("/gone.deb"), "下载安装包失败：服务器返回 HTTP 404"},
      {server.url("/teapot.deb"), "下载安装包失败：服务器返回 HTTP 418"},
      {server.url("/cut.deb"), "下载中断："},
      {"http://127.0.0.1:1/v.deb", "下载安装包失败：无法连接到服务器（"},
  };
  // All cases share one harness, so each failure must also release the updater. If it stayed
  // marked as busy, the next case would get the text about a download already running instead of
  // its own.
  for (const auto& c : cases) {
    std::string e = error_of(h.ctx, h.offered({"0.1.2", c.url, test::sha256_hex(body), ""}));
    EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << c.url << " → " << e;
  }
  EXPECT_TRUE(h.launched.empty());
  EXPECT_TRUE(h.ended.empty());
  // The broken-off download leaves its part for the next attempt to overwrite.
  EXPECT_LT(std::filesystem::file_size(h.updates() / "Vantlap_v0.1.2_amd64.deb"), body.size());
}

// Runs install_update on its own thread, as the blocking pool does.
struct Running {
  // A future from std::async waits for its task when destroyed, so a Running that goes out of
  // scope blocks until install_update has returned.
  std::future<std::string> error;
  // The task holds ctx by reference and req as a copy: the context must outlive this object, the
  // request need not.
  Running(const Context& ctx, InstallRequest req)
      : error(std::async(std::launch::async, [&ctx, req] { return error_of(ctx, req); })) {}
};

TEST(UpdaterInstall, TheOperatorCanStopASlowDownload) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(100'000);  // at 20 B/s: over an hour
  server.route("/v.deb", {200, body, true, std::nullopt, "", std::nullopt, std::chrono::milliseconds(50)});
  // The result says whether there was anything to cancel: false here, true below during the
  // download.
  EXPECT_FALSE(cancel_update(h.ctx)) << "nothing runs yet";
  // The loop below waits until the server has seen the request. Before that, the second attempt
  // could get in first, or the cancel could find nothing to stop and leave this download running
  // for over an hour.
  Running run(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""}));
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A second installation is refused while the first runs.
  EXPECT_EQ(error_of(h.ctx, {"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""}),
            "已有更新正在下载，请等它结束后再试");
  EXPECT_TRUE(cancel_update(h.ctx));
  // get also waits for the first installation to finish, so the next attempt cannot overlap with
  // it.
  EXPECT_EQ(run.error.get(), "下载已取消");
  EXPECT_TRUE(h.launched.empty());
  EXPECT_TRUE(h.ended.empty());
  // Over: the next attempt runs normally.
  server.route("/v.deb", {200, body});
  // Passed without h.offered: the offer made for the first attempt still holds after a cancelled
  // download.
  install_update(h.ctx, {"0.1.2", server.url("/v.deb"), test::sha256_hex(body), ""});
  EXPECT_EQ(h.launched.size(), 1u);
}

TEST(UpdaterInstall, BoundsTheDownloadInTimeAndSize) {
  test::HttpFixture server;
  std::string body = installer_bytes(300'000);
  std::string big = installer_bytes(3'000'000);
  const std::uint64_t five_gb = 5'000'000'000ull;
  // 300,000 bytes at 20 ms each would take 100 minutes, against a deadline of one second.
  server.route("/slow.deb", {200, body, true, std::nullopt, "", std::nullopt, std::chrono::milliseconds(20)});
  // Declares 5 GB but sends only 1000 bytes, so the refusal has to come from the stated length.
  // The message counts in units of 1,048,576 bytes and rounds up: 4768.4 becomes 4769, and the
  // limit of 2,000,000, about 1.9, becomes 2.
  server.route("/huge.deb", {200, big.substr(0, 1000), true, std::nullopt, "", five_gb});
  // States no length, so the limit can take effect only while the 3,000,000 bytes are coming in.
  // By then part of the file may already be on disk, up to the limit.
  server.route("/endless.deb", {200, big, false});
  struct Case {
    std::string path;
    std::string error;
    std::uint64_t left_at_most;  // bytes a failed download may leave behind
  } cases[] = {
      {"/slow.deb", "下载中断：1 秒内没有下载完成，请检查网络后重试", body.size() - 1},
      {"/huge.deb", "下载安装包失败：安装包过大（服务器声明 4769 MB，上限 2 MB）", 0},
      {"/endless.deb", "下载中断：安装包超过 2 MB 上限", 2'000'000},
  };
  for (const auto& c : cases) {
    // New for each case, because the size check below would otherwise see the file left by the
    // case before. The server can be shared, as its routes do not change.
    test::UpdaterHarness h;
    h.ctx.download_deadline = std::chrono::milliseconds(1000);
    h.ctx.installer_limit = 2'000'000;
    EXPECT_EQ(error_of(h.ctx, h.offered({"0.1.2", server.url(c.path), test::sha256_hex(body), ""})), c.error);
    auto file = h.updates() / "Vantlap_v0.1.2_amd64.deb";
    // file_size throws for a missing file, and a refusal before the first write leaves none, so
    // that counts as 0 bytes.
    std::uint64_t left = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
    EXPECT_LE(left, c.left_at_most) << c.path;
    EXPECT_TRUE(h.launched.empty());
  }
  // The shipped limit refuses a declared 5 GB before writing anything.
  test::UpdaterHarness shipped;
  // The digest is empty here, yet the size is what gets reported: the declared length is judged
  // before any digest.
  EXPECT_EQ(error_of(shipped.ctx, shipped.offered({"0.1.2", server.url("/huge.deb"), "", ""})),
            "下载安装包失败：安装包过大（服务器声明 4769 MB，上限 256 MB）");
  EXPECT_FALSE(std::filesystem::exists(shipped.updates() / "Vantlap_v0.1.2_amd64.deb"));
}

TEST(UpdaterInstall, AnUnsignedBuildInstallsOnlyWhatATrustedCheckOffered) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  std::string body = installer_bytes(10'000);
  std::string digest = test::sha256_hex(body);
  server.route("/latest.json", {200, R"({"version":"0.2","url":"v.deb","sha256":")" + digest + R"("})"});
  server.route("/v.deb", {200, body});
  // The first address is on loopback and passes as an offer; only the redirect target breaks the
  // rule, so the rule has to be applied again to each redirect.
  server.route("/moved.deb", {302, "", true, std::nullopt, "http://192.0.2.10/v.deb"});

  // Not offered by a check: neither an unknown address nor a changed digest.
  EXPECT_EQ(error_of(h.ctx, {"0.2", server.url("/v.deb"), digest, ""}),
            "安装包来源未经验证（" + server.url("/v.deb") +
                "）：本版本没有内置发布签名公钥，只安装经 https 检查更新得到的安装包，请重新检查更新");
  // A successful check is what makes an installer acceptable, and it records address and digest
  // together. The next line changes only the digest and is refused.
  json offer = check_update(h.ctx, server.url("/latest.json"))["update"];
  EXPECT_NE(error_of(h.ctx, {"0.2", offer["url"], std::string(64, '0'), ""}).find("来源未经验证"), std::string::npos);
  // The single request is the check's own for /latest.json; neither refused installation asked for
  // /v.deb.
  EXPECT_TRUE(server.requests().size() == 1u) << "refused before downloading";

  // A download that is redirected off this machine over plain http.
  EXPECT_EQ(error_of(h.ctx, h.offered({"0.2", server.url("/moved.deb"), digest, ""})),
            "下载安装包失败：安装包地址不安全（http://192.0.2.10/v.deb）：本版本没有内置发布签名公钥，只接受经过证书验证的 https 连接");
  EXPECT_TRUE(h.launched.empty());

  // What the check offered installs.
  install_update(h.ctx, {"0.2", offer["url"], offer["sha256"], ""});
  EXPECT_EQ(h.launched.size(), 1u);
}

TEST(UpdaterInstall, ALauncherFailureIsReportedAndTheProgramStays) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  // Download and digest are in order, so only starting the installer fails. The program must then
  // keep running, or the user would be left with neither it nor an installer.
  h.launch_error = "No such file or directory";
  server.route("/v.deb", {200, "pkg"});
  EXPECT_EQ(error_of(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), test::sha256_hex("pkg"), ""})),
            "启动安装程序失败：No such file or directory");
  EXPECT_TRUE(h.ended.empty());
}

TEST(UpdaterInstall, AnUnwritableDataFolderStopsBeforeDownloading) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  // A regular file in the folder's place makes creating it fail even for root, whom permission
  // bits would not stop.
  test::write_file(h.home / "updates", "a file where the folder belongs");
  std::string e = error_of(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), "", ""}));
  EXPECT_EQ(e.rfind("创建更新目录失败（" + h.updates().string() + "）：", 0), 0u) << e;
  // The folder is prepared before the first request, so a full download is never spent on a place
  // that cannot hold it.
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdaterInstall, ASigningBuildStartsOnlyReleaseSignedInstallers) {
  // The stranger's signatures are well formed but come from another key pair, which tests the key
  // itself and not just the format.
  test::ReleaseKey key, stranger;
  std::string body = installer_bytes(10'000);
  std::string digest = test::sha256_hex(body);
  // The signature covers the digest text. The third case uses the right key on a different digest,
  // so a genuine signature for one installer does not carry over to another. Empty or undecodable
  // signatures count as failures, not as an unsigned build.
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
    std::string e = error_of(h.ctx, h.offered({"0.1.2", server.url("/v.deb"), digest, c.signature}));
    if (c.starts) {
      EXPECT_EQ(e, "(no error)");
      EXPECT_EQ(h.launched.size(), 1u);
    } else {
      EXPECT_NE(e.find("安装包签名校验失败"), std::string::npos) << e;
      EXPECT_TRUE(h.launched.empty());
      // The digest matched in all these cases, so the file was complete; it must still be deleted
      // when its signature fails.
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
  // Calls a command through dispatch with a runner that gives each task its own thread, then waits
  // for the answer. The callback refers to done on this stack frame, so run must not return before
  // the answer is in.
  auto run = [&](const char* name, json args) {
    std::promise<Answer> done;
    commands.dispatch(name, std::move(args), [&](Answer a) { done.set_value(std::move(a)); },
                      [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
    return done.get_future().get();
  };
  Answer check = run("check_update", {{"endpoint", server.url("/m.json")}});
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value["update"]["version"], "0.3");
  // Leaves out sha256. The mistake has to come back as a failed answer that names the member, not
  // as an exception on the detached thread, which would end the process.
  Answer bad = run("install_update", {{"version", "0.3"}, {"url", server.url("/v.deb")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("sha256"), std::string::npos) << bad.error;
}

}  // namespace
}  // namespace vl::updater
