// Room for real peers over real loopback sockets from many source addresses:
// sessions without a role are few per address, the last places stay for role
// holders and returning judges, the operator sees and drops crowded
// addresses, and a crowd past the caps is answered 503 with Retry-After.
#include <thread>

#include "lan/busy_reply.h"
#include "lan_test_support.h"
#include "platform/platform.h"

namespace vl::lan::testing {
namespace {

std::string address(int third, int fourth) { return "127.0." + std::to_string(third) + "." + std::to_string(fourth); }

json peer_row(LanService& lan, const std::string& address) {
  for (const auto& p : lan.ok("lan_peers"))
    if (p.at("address") == address) return p;
  return nullptr;
}

TEST(LanPeerAllowance, SessionsWithoutARoleAreFewPerAddressSoRealPeersGetIn) {
  LanService lan;
  lan.ok("lan_judge_set_settings", {{"settings", {{"enabled", true}}}});
  const std::size_t allowance = ConnectionLimits{}.idle_per_peer;
  // Nine hosts each try to open 64 phone sessions.
  std::map<std::string, std::vector<std::unique_ptr<WsClient>>> held;
  for (int host = 2; host <= 10; ++host) {
    auto source = address(0, host);
    for (int i = 0; i < 64; ++i) {
      auto ws = std::make_unique<WsClient>(lan.port_number(), "?lane=1", "/ws", source.c_str());
      if (!ws->refused) held[source].push_back(std::move(ws));
    }
    EXPECT_EQ(held[source].size(), allowance) << source;
  }
  auto refused = upgrade_reply(lan.port_number(), "?lane=1", "127.0.0.2");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, kTooManyFromAddress);
  EXPECT_TRUE(refused.has(http::field::retry_after));

  // A real phone and a judge from their own addresses get in.
  Terminal phone;
  phone.ws = std::make_unique<WsClient>(lan.port_number(), "?lane=2&name=Real", "/ws", "127.0.0.20");
  ASSERT_FALSE(phone.ws->refused);
  EXPECT_EQ(phone.ws->read_json().at("type"), "welcome");
  auto judge = connect_judge(lan, "?judge=1&name=Gate", json::object(), "127.0.0.21");
  EXPECT_EQ(judge.welcome.at("type"), "welcome");

  // A session given a role no longer counts against its address's allowance.
  auto some = lan.ok("lan_clients");
  std::uint64_t first_of_3 = 0;
  for (const auto& c : some)
    if (c.at("lane") == 1) first_of_3 = std::max<std::uint64_t>(first_of_3, c.at("clientId"));
  lan.ok("lan_authorize", {{"clientId", first_of_3}, {"allow", true}});  // the newest: opened from 127.0.0.10
  WsClient one_more(lan.port_number(), "?lane=1", "/ws", "127.0.0.10");
  EXPECT_FALSE(one_more.refused);

  // The operator sees the crowded hosts, not the real phone ...
  auto row = peer_row(lan, "127.0.0.2");
  ASSERT_FALSE(row.is_null());
  EXPECT_EQ(row.at("sessions"), allowance);
  EXPECT_EQ(row.at("roleless"), allowance);
  EXPECT_EQ(row.at("blockedSeconds"), 0);
  EXPECT_TRUE(peer_row(lan, "127.0.0.20").is_null());
  // ... and drops one: its sessions end and it cannot come straight back.
  EXPECT_EQ(lan.ok("lan_drop_peer", {{"address", "127.0.0.2"}}), allowance);
  for (auto& ws : held["127.0.0.2"]) {
    for (int n = 0; n < 10 && ws->read(); ++n) {
    }  // the welcome and role changes, then the end
    EXPECT_FALSE(ws->timed_out) << "closed by the host";
  }
  WsClient back(lan.port_number(), "?lane=1", "/ws", "127.0.0.2");
  EXPECT_TRUE(back.refused);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (row = peer_row(lan, "127.0.0.2"); !row.is_null() && row.at("connections") != 0;
       row = peer_row(lan, "127.0.0.2")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << row;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(row.is_null()) << "a blocked address stays listed";
  EXPECT_GT(row.at("blockedSeconds").get<int>(), 0);
  EXPECT_LE(row.at("blockedSeconds").get<int>(), 60);
  EXPECT_EQ(lan.ok("lan_unblock_peer", {{"address", "127.0.0.2"}}), true);
  WsClient again(lan.port_number(), "?lane=1", "/ws", "127.0.0.2");
  EXPECT_FALSE(again.refused);
  EXPECT_EQ(lan.error("lan_drop_peer", {{"address", ""}}), "参数错误：address 不能为空");
}

TEST(LanPeerAllowance, LastPlacesStayForRoleHoldersAndReturningJudges) {
  LanService lan([] { return ConnectionLimits{.sessions = 6, .pending = 8, .per_peer = 8, .reserved = 0, .kept = 2}; });
  lan.ok("lan_judge_set_settings", {{"settings", {{"enabled", true}}}});
  auto judge = connect_judge(lan, "?judge=1&name=Gate&clientKey=k1", json::object(), "127.0.0.2");
  lan.ok("lan_judge_assign", {{"clientId", judge.id()}, {"lanes", json::parse("[[1]]")}});
  std::vector<Terminal> phones;
  for (int host = 3; host <= 6; ++host)
    phones.push_back(connect_terminal(lan, "?lane=2", address(0, host).c_str()));
  // Four sessions without a role: the rest is kept.
  auto full = upgrade_reply(lan.port_number(), "?lane=2", "127.0.0.7");
  EXPECT_EQ(full.status, 503u);
  EXPECT_EQ(full.body, "连接数已满，请稍后再试");
  // Authorizing a phone moves it into the kept places.
  lan.ok("lan_authorize", {{"clientId", phones[0].id()}, {"allow", true}});
  phones.push_back(connect_terminal(lan, "?lane=2", "127.0.0.7"));

  // The judge drops; its place waits for it, not for a newcomer nor for
  // another host using its key.
  judge.ws->close();
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline"));
  EXPECT_EQ(upgrade_reply(lan.port_number(), "?lane=2", "127.0.0.8").status, 503u);
  EXPECT_EQ(upgrade_reply(lan.port_number(), "?judge=1&clientKey=k1", "127.0.0.9").status, 503u);
  auto back = connect_judge(lan, "?judge=1&name=Gate&clientKey=k1", json::object(), "127.0.0.2");
  EXPECT_EQ(back.welcome.at("lanes"), json::parse("[1]"));
}

// One upgrade request per connection, all at once; each ends with the
// status it got, 0 when the connection ended without any answer.
struct BurstResult {
  std::size_t switched = 0, busy = 0, unanswered = 0;
  std::set<std::string> retry_after;
  std::set<std::string> bodies;
};

BurstResult spectator_burst(std::uint16_t port, int count) {
  struct Attempt {
    explicit Attempt(net::io_context& io) : socket(io) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
  };
  static const std::string request =
      "GET /live/ws HTTP/1.1\r\nHost: desk\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  net::io_context io;
  BurstResult result;
  std::vector<std::unique_ptr<Attempt>> attempts;
  int finished = 0;
  for (int i = 0; i < count; ++i) {
    auto a = std::make_unique<Attempt>(io);
    a->socket.open(tcp::v4());
    // One spectator per address, as in a real crowd.
    a->socket.bind(tcp::endpoint(net::ip::make_address_v4(address(10 + i / 250, 1 + i % 250)), 0));
    auto* at = a.get();
    at->socket.async_connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), [&, at](beast::error_code ec) {
      if (ec) {
        ++result.unanswered;
        ++finished;
        return;
      }
      net::async_write(at->socket, net::buffer(request), [](beast::error_code, std::size_t) {});
      http::async_read(at->socket, at->buffer, at->parser, [&, at](beast::error_code ec, std::size_t) {
        ++finished;
        if (ec) return void(++result.unanswered);
        auto& res = at->parser.get();
        if (res.result() == http::status::switching_protocols) return void(++result.switched);
        ++result.busy;
        result.retry_after.insert(std::string(res[http::field::retry_after]));
        result.bodies.insert(res.body());
        beast::error_code ignored;
        at->socket.close(ignored);  // as a browser does after a refusal
      });
    });
    attempts.push_back(std::move(a));
  }
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (finished < count && std::chrono::steady_clock::now() < deadline) io.run_for(100ms);
  result.unanswered += count - finished;
  return result;
}

TEST(LanPeerAllowance, ABurstOfSpectatorsIsAnsweredNotCutOff) {
  platform::raise_open_file_limit();  // a thousand sockets on each side
  LanService lan([] { return ConnectionLimits{}; });
  constexpr int kBurst = 1000;
  auto r = spectator_burst(lan.port_number(), kBurst);
  ConnectionLimits limits;
  // How many get in depends on how fast the first ones finish their
  // handshake (at least the pending allowance, at most the spectators' share);
  // every other one is told to come back.
  EXPECT_EQ(r.unanswered, 0u);
  EXPECT_GE(r.switched, limits.pending);
  EXPECT_LE(r.switched, limits.sessions - limits.reserved);
  EXPECT_EQ(r.busy, kBurst - r.switched);
  EXPECT_EQ(r.bodies, (std::set<std::string>{kTooManyConnections}));
  for (const auto& wait : r.retry_after) {
    EXPECT_GE(std::stoi(wait), 2) << wait;
    EXPECT_LE(std::stoi(wait), 5) << wait;
  }
}

}  // namespace
}  // namespace vl::lan::testing
