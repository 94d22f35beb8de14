// check_update against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "http_fixture.h"
#include "updater/commands.h"
#include "updater_support.h"

namespace vl::updater {
namespace {

using test::CannedResponse;

// Turns a failed check into its text so that cases can compare strings. Only CommandError is
// caught, so any other exception still fails the test, and the marker text keeps an unexpected
// success from looking like an empty error.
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
  // The address is relative to the manifest's folder: ./files/v.deb under /base/latest.json
  // becomes /base/files/v.deb. The digest keeps its upper case and the notes keep their outer
  // spaces.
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
  // A member missing from the manifest is left out of the offer, not answered as an empty text.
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
  // No override and an override of nothing but blanks both have to reach default_endpoint. The
  // served 0.1.0 is older than the program, yet latestVersion is still filled in.
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>("  \t")})
    EXPECT_EQ(check_update(h.ctx, blank)["latestVersion"], "0.1.0");
}

TEST(UpdaterCheck, FollowsRedirectsWithinLimits) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/m.json", {200, R"({"version":"0.2","url":"v.deb"})"});
  // The fields go by position: status, body, state_length, cut_after, location.
  server.route("/old", {302, "", true, std::nullopt, "/m.json"});
  // The offer resolves against the endpoint as configured, not the redirect.
  EXPECT_EQ(check_update(h.ctx, server.url("/old"))["update"]["url"], server.url("/v.deb"));

  // Getting from /hop0 to /hop6 takes six redirects, and /hop6 holds a good manifest, so only the
  // number of hops can make this fail. One redirect, as above, is accepted.
  for (int i = 0; i < 6; ++i)
    server.route("/hop" + std::to_string(i), {302, "", true, std::nullopt, "/hop" + std::to_string(i + 1)});
  server.route("/hop6", {200, R"({"version":"0.2","url":"v.deb"})"});
  EXPECT_EQ(error_of(h.ctx, server.url("/hop0")).rfind("连接更新服务器失败：", 0), 0u);

  // A redirect may not leave http and https: this target has to end as a connection error, not as
  // a file being read for a manifest.
  server.route("/to-file", {302, "", true, std::nullopt, "file:///etc/passwd"});
  EXPECT_EQ(error_of(h.ctx, server.url("/to-file")).rfind("连接更新服务器失败：", 0), 0u);
}

// Accepts one connection and answers plain text at once, whatever was sent.
class PlainTextPeer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening when the
  // constructor returns, so a client may connect before the thread has reached accept.
  PlainTextPeer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      // Written without reading first, so a client that opens with a TLS handshake gets plain HTTP
      // bytes back where it expects the server's part of the handshake.
      boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 400 Bad\r\n\r\n")), ec);
      s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    });
  }
  ~PlainTextPeer() {
    boost::system::error_code ec;
    // If no client ever came, the thread is still blocked in accept and join would hang. This
    // connection wakes it; after a served client it merely waits in the listen queue.
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Has to stay ahead of acceptor_, which is constructed from it, since members are built in the
  // order of declaration.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(UpdaterCheck, ReportsEachFailureWithItsText) {
  test::HttpFixture server;
  PlainTextPeer plain;
  test::UpdaterHarness h;
  // The repeated url makes this manifest malformed, although every JSON parser that keeps the last
  // member would accept it.
  server.route("/dup.json", {200, R"({"version":"1","url":"a","url":"b"})"});
  // States the full length but closes after 5 body bytes, so the failure belongs to reading and
  // not to the JSON reader.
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
      // Our own words first, the library's after them in parentheses.
      {"http://127.0.0.1:1/latest.json", "连接更新服务器失败：无法连接到服务器（"},
      {"ftp://127.0.0.1/latest.json", "连接更新服务器失败：不支持的地址协议，只支持 http 和 https（"},
      {"http://127.0.0.1:65536/latest.json", "连接更新服务器失败：地址格式错误（"},
      // TLS to a server that answers in plain text.
      {"https://127.0.0.1:" + std::to_string(plain.port()) + "/latest.json", "连接更新服务器失败：建立安全连接（TLS）失败（"},
  };
  // rfind with position 0 can match only at the start, so it compares prefixes. The rest of the
  // text comes from libraries and the system and is not pinned.
  for (const auto& c : cases) {
    std::string e = error_of(h.ctx, c.endpoint);
    EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << c.endpoint << " → " << e;
    // A prefix that ends in the opening full-width parenthesis promises a library text after it,
    // so the closing one must be the end of the message.
    if (c.prefix.ends_with("（")) EXPECT_TRUE(e.ends_with("）")) << e;
  }
}

TEST(UpdaterCheck, GivesUpOnAServerThatStallsOrTrickles) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  // The limit covers the whole exchange, not a single read. The slow manifest has about 240 bytes
  // at 50 ms each, some 12 seconds, while every byte arrives well inside one second; a timeout
  // that restarts with each read would never fire.
  h.ctx.manifest_deadline = std::chrono::milliseconds(1000);
  server.route("/silent.json", {200, "", true, std::nullopt, "", std::nullopt, {}, true});
  std::string manifest = R"({"version":"0.2","url":"v.deb","notes":")" + std::string(200, 'x') + R"("})";
  server.route("/slow.json", {200, manifest, true, std::nullopt, "", std::nullopt, std::chrono::milliseconds(50)});
  // Two texts tell the stages apart: no answer at all, and an answer whose body did not finish.
  EXPECT_EQ(error_of(h.ctx, server.url("/silent.json")), "连接更新服务器失败：1 秒内没有应答");
  EXPECT_EQ(error_of(h.ctx, server.url("/slow.json")), "读取更新清单失败：1 秒内没有读完");
}

TEST(UpdaterCheck, AnswersMembersInTheirDocumentedOrder) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  server.route("/new.json", {200, R"({"version":"0.2","url":"v.deb","sha256":"ab","notes":"n","publishedAt":"p"})"});
  server.route("/same.json", {200, R"({"version":"0.1.1","url":"v.deb"})"});
  CommandRegistry commands;
  register_commands(commands, h.ctx);
  Answer offer = commands.call("check_update", {{"endpoint", server.url("/new.json")}});
  ASSERT_TRUE(offer.ok) << offer.error;
  // Compares the serialized text, because looking up members one at a time would not notice a
  // changed order.
  EXPECT_EQ(offer.json_text(),
            R"({"currentVersion":"0.1.1","latestVersion":"0.2","update":{"version":"0.2","url":")" +
                server.url("/v.deb") +
                R"(","sha256":"ab","notes":"n","publishedAt":"p","currentVersion":"0.1.1"}})");
  Answer none = commands.call("check_update", {{"endpoint", server.url("/same.json")}});
  EXPECT_EQ(none.json_text(), R"({"currentVersion":"0.1.1","latestVersion":"0.1.1","update":null})");
}

// A desk without a release key has only the connection to vouch for an
// update: https, or a server on this machine. Nothing is sent elsewhere.
TEST(UpdaterCheck, AnUnsignedBuildTrustsOnlyVerifiedConnections) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  const std::string elsewhere = "http://192.0.2.10/vantlap/latest.json";
  const std::string why = "）：本版本没有内置发布签名公钥，只接受经过证书验证的 https 连接";
  server.route("/moved.json", {302, "", true, std::nullopt, elsewhere});
  server.route("/plain-url.json", {200, R"({"version":"0.2","url":"http://192.0.2.10/v.deb","sha256":"ab"})"});
  server.route("/local.json", {200, R"({"version":"0.2","url":"v.deb","sha256":"ab"})"});
  struct Case {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {elsewhere, "更新地址不安全（" + elsewhere + why},
      {server.url("/moved.json"), "更新地址不安全（" + elsewhere + why},
      {server.url("/plain-url.json"), "安装包地址不安全（http://192.0.2.10/v.deb" + why},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(h.ctx, c.endpoint), c.error) << c.endpoint;
  // The two requests are /moved.json and /plain-url.json. The first case names the other host
  // directly and never involves this server; a retry of a refused case would raise the count.
  EXPECT_EQ(server.requests().size(), 2u) << "only the loopback server was asked";

  // Loopback by address or by name.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    std::string port = server.url("").substr(17);
    EXPECT_FALSE(check_update(h.ctx, "http://" + host + ":" + port + "/local.json")["update"].is_null()) << host;
  }
  for (auto [url, trusted] : std::initializer_list<std::pair<const char*, bool>>{
           {"https://update.example/latest.json", true},
           {"http://127.0.0.1:8/x", true},
           {"http://[::1]/x", true},
           {"HTTP://LOCALHOST/x", true},
           {"http://127.0.0.1.example/x", false},
           {"http://10.0.0.2/latest.json", false},
           {"http://update.example/latest.json", false},
           {"ftp://127.0.0.1/x", false},
           {"not an address", false},
       })
    EXPECT_EQ(trusted_transport(url), trusted) << url;
}

TEST(UpdaterCheck, ASigningBuildDemandsASignedManifest) {
  test::HttpFixture server;
  test::UpdaterHarness h;
  test::ReleaseKey key;
  h.ctx.release_public_key = key.public_b64();
  server.route("/plain.json", {200, R"({"version":"0.2","url":"v.deb","sha256":"ab"})"});
  server.route("/signed.json", {200, R"({"version":"0.2","url":"v.deb","sha256":"ab","signature":"c2ln"})"});
  // Once a release key is set, a missing signature makes the manifest malformed, so the check
  // fails before there is an offer.
  EXPECT_EQ(error_of(h.ctx, server.url("/plain.json")).rfind("更新清单格式错误：", 0), 0u);
  // This signature was not made with key, yet the check hands it on: it is not verified here but
  // when the installer has been downloaded.
  EXPECT_EQ(check_update(h.ctx, server.url("/signed.json"))["update"]["signature"], "c2ln");
}

}  // namespace
}  // namespace vl::updater
