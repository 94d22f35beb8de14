// Connection caps over real loopback sockets: one LAN host cannot hold more
// than its share, excess sessions are told why, and the caps follow the
// process's descriptor limit.
#include <thread>

#include "lan/service_impl.h"
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

// A raw connection from `source` (any 127.x address) that sends `text` and
// then waits; answers whether the service closed it within `wait`.
class RawPeer {
 public:
  RawPeer(std::uint16_t port, const char* source, const std::string& text) : socket_(io_) {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(net::ip::make_address_v4(source), 0));
    socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    if (!text.empty()) net::write(socket_, net::buffer(text));
  }
  bool closed_within(std::chrono::milliseconds wait) {
    char byte = 0;
    bool done = false;
    socket_.async_read_some(net::buffer(&byte, 1), [&](beast::error_code, std::size_t) { done = true; });
    io_.restart();
    io_.run_for(wait);
    bool closed = done;
    if (!done) {
      beast::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run();
    }
    return closed;
  }

 private:
  net::io_context io_;
  tcp::socket socket_;
};

std::size_t open_connections(LanService& lan) { return lan.slot.get()->state().connections().size(); }

bool wait_connections(LanService& lan, std::size_t n) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (open_connections(lan) != n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return open_connections(lan) == n;
}

TEST(LanConnectionCaps, OneHostCannotTakeMoreThanItsShare) {
  LanService lan([] { return ConnectionLimits{.sessions = 8, .pending = 6, .per_peer = 3, .kept = 0}; });
  const std::string half = "GET /t/1 HTTP/1.1\r\nHost: x\r\n";  // a request that never ends
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (int i = 0; i < 3; ++i) flood.push_back(std::make_unique<RawPeer>(lan.port_number(), "127.0.0.2", half));
  ASSERT_TRUE(wait_connections(lan, 3));
  // The next one from the same host is closed at once.
  RawPeer excess(lan.port_number(), "127.0.0.2", half);
  EXPECT_TRUE(excess.closed_within(2s));
  EXPECT_FALSE(flood[0]->closed_within(100ms));
  // Another host is still served, page and terminal alike.
  auto page = http_get(lan.port_number(), "/t/1");
  EXPECT_EQ(page.status, 200u);
  auto t = connect_terminal(lan, "?lane=1&name=Ok");
  EXPECT_EQ(t.welcome.at("type"), "welcome");
}

// With the allowance full, a newcomer takes the place of the oldest
// connection of the host holding the most; among equal shares it is refused.
TEST(LanConnectionCaps, FullAllowanceMakesRoomFromTheBusiestHost) {
  LanService lan([] { return ConnectionLimits{.sessions = 8, .pending = 4, .per_peer = 3, .kept = 0}; });
  const std::string half = "GET /t/1 HTTP/1.1\r\nHost: x\r\n";
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
    flood.push_back(std::make_unique<RawPeer>(lan.port_number(), source, half));
    ASSERT_TRUE(wait_connections(lan, flood.size()));
  }
  RawPeer newcomer(lan.port_number(), "127.0.0.4", half);
  EXPECT_TRUE(flood[0]->closed_within(2s)) << "the busiest host's oldest stays";
  EXPECT_FALSE(newcomer.closed_within(100ms));
  EXPECT_FALSE(flood[1]->closed_within(50ms));
  EXPECT_FALSE(flood[3]->closed_within(50ms));
  // Now 127.0.0.2 holds 2, the others 1 each: one more evicts again, and
  // then every host holds its fair share and a newcomer is refused.
  RawPeer second(lan.port_number(), "127.0.0.5", half);
  EXPECT_TRUE(flood[1]->closed_within(2s));
  ASSERT_TRUE(wait_connections(lan, 4));
  RawPeer refused(lan.port_number(), "127.0.0.6", half);
  EXPECT_TRUE(refused.closed_within(2s));
  EXPECT_FALSE(second.closed_within(50ms));
}

TEST(LanConnectionCaps, UpgradePastTheSessionCapIsAnswered503) {
  LanService lan([] { return ConnectionLimits{.sessions = 2, .pending = 8, .per_peer = 8, .kept = 0}; });
  auto a = connect_terminal(lan, "?lane=1");
  auto b = connect_terminal(lan, "?lane=2");
  auto refused = upgrade_reply(lan.port_number(), "?lane=3");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, "连接数已满，请稍后再试");
  auto wait = std::stoi(refused.header(http::field::retry_after));
  EXPECT_GE(wait, 2);
  EXPECT_LE(wait, 5);
  EXPECT_EQ(lan.ok("lan_clients").size(), 2u);
  // A session that ends frees its place.
  a.ws.reset();
  ASSERT_TRUE(lan.events.wait_for("lan://closed"));
  ASSERT_TRUE(wait_connections(lan, 1));
  auto c = connect_terminal(lan, "?lane=3");
  EXPECT_EQ(c.welcome.at("type"), "welcome");
}

// Past the pending allowance a connection is answered 503 at once; peers
// that never send their request cannot hold those answers up.
TEST(LanConnectionCaps, PastThePendingAllowanceEveryoneIsAnsweredEvenBehindSilentPeers) {
  LanService lan([] { return ConnectionLimits{.sessions = 8, .pending = 2, .per_peer = 8, .kept = 0, .refusing = 2}; });
  const std::string half = "GET /t/1 HTTP/1.1\r\nHost: x\r\n";
  std::vector<std::unique_ptr<RawPeer>> held;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    held.push_back(std::make_unique<RawPeer>(lan.port_number(), source, half));
    ASSERT_TRUE(wait_connections(lan, held.size()));
  }
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (const char* source : {"127.0.0.4", "127.0.0.5", "127.0.0.6"})
    silent.push_back(std::make_unique<RawPeer>(lan.port_number(), source, ""));
  auto reply = upgrade_reply(lan.port_number(), "?lane=1", "127.0.0.7");
  EXPECT_EQ(reply.status, 503u);
  EXPECT_EQ(reply.body, "连接数已满，请稍后再试");
  EXPECT_TRUE(reply.has(http::field::retry_after));
  EXPECT_EQ(reply.header(http::field::connection), "close");
  auto page = http_get(lan.port_number(), "/t/1", http::verb::get, {}, "127.0.0.8");
  EXPECT_EQ(page.status, 503u);
  EXPECT_EQ(open_connections(lan), 2u) << "the answered ones hold no place";
}

TEST(LanConnectionCaps, CapsFollowTheDescriptorLimit) {
  struct Case {
    std::uint64_t descriptors;
    ConnectionLimits want;
  } cases[] = {
      {1u << 20, {512, 128, 64, 32, 16, 8, 64}},
      {1024, {512, 128, 64, 32, 16, 8, 64}},
      {512, {270, 76, 38, 32, 16, 8, 38}},
      {256, {91, 25, 12, 22, 11, 8, 12}},
      {64, {23, 6, 3, 5, 2, 5, 3}},
  };
  for (const auto& c : cases) {
    auto got = limits_for(c.descriptors);
    EXPECT_EQ(got.sessions, c.want.sessions) << c.descriptors;
    EXPECT_EQ(got.pending, c.want.pending) << c.descriptors;
    EXPECT_EQ(got.per_peer, c.want.per_peer) << c.descriptors;
    EXPECT_EQ(got.reserved, c.want.reserved) << c.descriptors;
    EXPECT_EQ(got.kept, c.want.kept) << c.descriptors;
    EXPECT_EQ(got.idle_per_peer, c.want.idle_per_peer) << c.descriptors;
    EXPECT_EQ(got.refusing, c.want.refusing) << c.descriptors;
    // Everything the caps allow stays below the limit.
    EXPECT_LT(got.sessions + got.pending + got.refusing, c.descriptors) << c.descriptors;
  }
}

}  // namespace
}  // namespace vl::lan::testing
