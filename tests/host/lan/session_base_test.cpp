// The shared end of registered sessions: whoever ends a session first (its
// connection, the service's stop, its destruction), the desk hears of it once.
#include "lan/session_base.h"

#include <thread>

#include "lan/service_impl.h"
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

class Probe final : public SessionBase {
 public:
  Probe(std::shared_ptr<SharedState> state, int& left) : SessionBase(std::move(state)), left_(left) {}
  std::vector<std::string> open(std::shared_ptr<Outbox> outbox) override {
    SessionRecord r;
    r.name = "Probe";
    r.lane = 3;
    r.outbox = std::move(outbox);
    enter(std::move(r));
    return {};
  }
  void opened() override {}
  void text(std::string_view) override {}

 private:
  void left(const std::optional<SessionRecord>&) override { ++left_; }
  int& left_;
};

TEST(LanSessionBase, ClosedRunsOnceAndOnlyForARegisteredSession) {
  RecordingSink events;
  auto state = std::make_shared<SharedState>(&events, [] { return std::filesystem::path("unused"); });
  int left = 0;
  {
    Probe never_opened(state, left);
    never_opened.closed();
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(events.count("lan://closed"), 0u);

  auto outbox = std::make_shared<Outbox>();
  Probe probe(state, left);
  probe.open(outbox);
  ASSERT_EQ(state->client_list().size(), 1u);
  probe.closed();
  probe.closed();
  EXPECT_EQ(left, 1);
  EXPECT_EQ(events.count("lan://closed"), 1u);
  EXPECT_EQ(events.payload_at(0), (json{{"clientId", probe.id()}, {"lane", 3}, {"name", "Probe"}}));
  EXPECT_TRUE(outbox->closed());
  EXPECT_TRUE(state->client_list().empty());
}

// A connection still sending its request holds no session, yet the stop
// must close it too.
TEST(LanSessionBase, ServiceStopEndsConnectionsStillInTheirRequest) {
  LanService lan;
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), lan.port_number()));
  net::write(socket, net::buffer(std::string("GET /ws?lane=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  // Stop only once the service holds the connection.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (lan.slot.get()->state().connections().size() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(lan.slot.get()->state().connections().size(), 1u);
  stop(*lan.slot.get());
  char byte = 0;
  beast::error_code ec;
  bool done = false;
  socket.async_read_some(net::buffer(&byte, 1), [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  io.run_for(5s);
  ASSERT_TRUE(done) << "the connection stayed open after the stop";
  EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace vl::lan::testing
