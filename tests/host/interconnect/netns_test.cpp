// Desks on two machines: the responder and the scan between network
// namespaces, where replies come from real LAN addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "interconnect/discovery_wire.h"
#include "interconnect_test_support.h"
#include "lan/address_list.h"
#include "netns.h"

namespace vl::interconnect {
namespace {

using testing::Desk;
using testing::NetnsTest;
using testing::UdpPeer;

// Returns a desk that is already announcing. The callers run this inside in(), so the desk starts
// and reads its addresses in the namespace it stands for.
std::unique_ptr<Desk> announcing_desk(std::uint16_t service_port, const std::string& host) {
  auto desk = std::make_unique<Desk>(service_port, lan::system_lan_addresses);
  desk->ok("interconnect_start", {{"hostName", host}, {"raceName", "积分赛"}});
  return desk;
}

// Expected scan entry as compact JSON text. ordered_json keeps the members as written here, so
// comparing text also checks their order; the id joins name and port, as in "乙机-8766".
std::string found(const std::string& host, int port, const std::string& address) {
  return ordered_json{{"id", host + "-" + std::to_string(port)},
                      {"hostName", host},
                      {"raceName", "积分赛"},
                      {"servicePort", port},
                      {"address", address}}
      .dump();
}

class InterconnectNetns : public NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    // A skip in the base SetUp returns from that function alone. Without this check the namespaces
    // would still be made after a skip.
    if (IsSkipped()) return;
    a = add_namespace("a");
    b = add_namespace("b");
    wire = link(a, "10.66.0.1", b, "10.66.0.2");
  }
  std::string a, b;
  // Kept because a test may need the device name on a's side, for instance to give it a second
  // address.
  Link wire;
};

TEST_F(InterconnectNetns, TwoDesksOnOneMachineAreFoundByAThirdAndFindEachOtherButNotThemselves) {
  // Declared outside the in() blocks so that the desks go on running while the test moves between
  // the namespaces.
  std::unique_ptr<Desk> a1, a2, c;
  in(a, [&] {
    EXPECT_EQ(lan::system_lan_addresses(), std::vector<std::string>{"10.66.0.1"});
    a1 = announcing_desk(8765, "甲机");
    a2 = announcing_desk(8766, "乙机");
    // A start takes the lowest free discovery port: the first desk holds 8755, so the second gets
    // 8756.
    EXPECT_EQ(a1->discovery_port(), 8755);
    EXPECT_EQ(a2->discovery_port(), 8756);
  });
  in(b, [&] {
    // The third machine's desk has the same LAN port as the first desk.
    c = std::make_unique<Desk>(8765, lan::system_lan_addresses);
    // The lists follow the byte order of the host names, 丙 before 乙 before 甲, whatever the port or
    // the order of starting.
    EXPECT_EQ(c->ok("interconnect_discover", {{"timeoutMs", 300}}),
              "[" + found("乙机", 8766, "10.66.0.1") + "," + found("甲机", 8765, "10.66.0.1") + "]");
    c->ok("interconnect_start", {{"hostName", "丙机"}, {"raceName", "积分赛"}});
  });
  in(a, [&] {
    EXPECT_EQ(a1->ok("interconnect_discover", {{"timeoutMs", 300}}),
              "[" + found("丙机", 8765, "10.66.0.2") + "," + found("乙机", 8766, "10.66.0.1") + "]");
    // 50 ms lies below the shortest window, so scan_window() raises it to 300 ms and the answers
    // still have time to arrive.
    EXPECT_EQ(a2->ok("interconnect_discover", {{"timeoutMs", 50}}),
              "[" + found("丙机", 8765, "10.66.0.2") + "," + found("甲机", 8765, "10.66.0.1") + "]");
  });
  in(b, [&] {
    // Without timeoutMs the scan uses its default window of 1200 ms.
    auto hosts = c->ok_json("interconnect_discover", json::object());
    ASSERT_EQ(hosts.size(), 2u) << hosts.dump();  // not itself
  });
}

TEST_F(InterconnectNetns, ProbeFromAnotherMachineIsAnsweredOnlyWhenItIsTheProbe) {
  std::unique_ptr<Desk> desk;
  in(a, [&] { desk = announcing_desk(8765, "甲机"); });
  in(b, [&] {
    // One marker serves the whole loop, but each case gets a new asker, so pending() cannot see an
    // answer left over from an earlier case.
    UdpPeer marker("10.66.0.2");
    const std::pair<std::string, bool> cases[] = {
        {"vantlap/discover/1\n", true},
        {"vantlap/discover/1 ", true},
        {"vantlap/discover/2", false},
        {"vantlap/discover/1/", false},
    };
    for (const auto& [datagram, answered] : cases) {
      SCOPED_TRACE(datagram);
      UdpPeer asker("10.66.0.2");
      // The datagram under test must go out before the marker's probe; the other way round, the
      // marker's answer would prove nothing about the asker.
      asker.send(datagram, 8755, "10.66.0.1");
      marker.send(std::string(kProbeText), 8755, "10.66.0.1");
      auto marked = marker.receive();
      ASSERT_TRUE(marked);
      EXPECT_EQ(marked->second.address().to_string(), "10.66.0.1");
      // Replies cross the link in the order they were sent: an answer to
      // the asker is there once the marker has its own.
      ASSERT_EQ(asker.pending(), answered);
      if (answered) {
        auto got = asker.receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, reply_datagram("甲机", 8765, "积分赛"));
      }
    }
  });
}

// Both addresses lead to the same desk, so a scan gets replies with the same id from two sources
// and has to merge them into one entry.
TEST_F(InterconnectNetns, ADeskReachedOnTwoAddressesAppearsOnce) {
  add_address(a, wire.a_device, "10.67.0.1");
  std::unique_ptr<Desk> first, second;
  in(a, [&] {
    EXPECT_EQ(lan::system_lan_addresses(), (std::vector<std::string>{"10.66.0.1", "10.67.0.1"}));
    first = announcing_desk(8765, "甲机");
    // Each address really answers, with itself as the source.
    for (const char* address : {"10.66.0.1", "10.67.0.1"}) {
      // Bound to the wildcard address, so one kind of peer can ask on either address and see which
      // source the answer carries.
      UdpPeer peer("0.0.0.0");
      peer.send(std::string(kProbeText), 8755, address);
      auto got = peer.receive();
      ASSERT_TRUE(got) << address;
      EXPECT_EQ(got->second.address().to_string(), address);
    }
    // This desk scans without announcing. Its port must differ from 8765: it shares both addresses
    // with the first desk, and with the same port it would take those replies for its own.
    second = std::make_unique<Desk>(8766, lan::system_lan_addresses);
    auto hosts = second->ok_json("interconnect_discover", {{"timeoutMs", 300}});
    ASSERT_EQ(hosts.size(), 1u) << hosts.dump();
    EXPECT_EQ(hosts[0].at("id"), "甲机-8765");
    // Which of the two replies is kept is left open, so either address passes.
    EXPECT_TRUE(hosts[0].at("address") == "10.66.0.1" || hosts[0].at("address") == "10.67.0.1") << hosts.dump();
  });
}

// Answers every probe with a fixed list of datagrams, one of them sent from
// a loopback socket.
class FakeResponder {
 public:
  // Both sockets are bound before the thread starts, so a probe sent right after construction is
  // already queued for serve().
  FakeResponder(std::uint16_t port, std::vector<std::string> replies, std::string loopback_reply)
      : socket_(io_), loopback_(io_), replies_(std::move(replies)), loopback_reply_(std::move(loopback_reply)) {
    socket_.open(testing::udp::v4());
    socket_.bind({testing::net::ip::address_v4::any(), port});
    loopback_.open(testing::udp::v4());
    loopback_.bind({testing::net::ip::make_address_v4("127.0.0.1"), 0});
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the context stops, so a handler still running does not answer again.
  // The join must come before the members go, since serve() uses them and destroying a joinable
  // std::thread ends the process.
  ~FakeResponder() {
    stop_ = true;
    io_.stop();
    thread_.join();
  }

 private:
  // Buffer, sender and arm live on this stack frame and the handlers hold references to them. That
  // works because run() keeps the frame alive until the serving ends.
  void serve() {
    std::array<char, 512> buffer;
    testing::udp::endpoint from;
    // A named std::function lets the receive handler call arm() again and wait for the next
    // datagram.
    std::function<void()> arm = [&] {
      socket_.async_receive_from(testing::net::buffer(buffer), from, [&](const boost::system::error_code& ec, std::size_t n) {
        if (ec || stop_) return;
        if (is_probe(std::string_view(buffer.data(), n))) {
          for (const auto& r : replies_) socket_.send_to(testing::net::buffer(r), from);
          boost::system::error_code ignored;
          // The scanner is on this machine, so its port number is enough to reach it through
          // 127.0.0.1. A failed send is dropped, not thrown out of the thread.
          loopback_.send_to(testing::net::buffer(loopback_reply_),
                            testing::udp::endpoint(testing::net::ip::make_address_v4("127.0.0.1"), from.port()), 0,
                            ignored);
        }
        arm();
      });
    };
    // The first receive must be pending before run(), which returns at once when it has no work.
    arm();
    io_.run();
  }

  // Declared before the sockets: they are built on it and must be destroyed first.
  testing::net::io_context io_;
  testing::udp::socket socket_, loopback_;
  std::vector<std::string> replies_;
  std::string loopback_reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fake sits on the scanning machine itself: only there can it answer
// from 127.0.0.1 too.
TEST_F(InterconnectNetns, MalformedForeignLoopbackAndOwnRepliesAreIgnored) {
  in(b, [&] {
    // 8757 lies within the scanned range 8755 to 8764, so the scanner's probes reach the fake.
    FakeResponder fake(
        8757,
        std::vector<std::string>{
            R"({"host":"X","id":"port-70000","port":70000,"race":"R","t":"vantlap/host/1"})",
            R"({"host":"X","id":"port-text","port":"8765","race":"R","t":"vantlap/host/1"})",
            R"({"host":"X","id":"no-race","port":8765,"t":"vantlap/host/1"})",
            R"({"host":"X","id":"other-tag","port":8765,"race":"R","t":"vantlap/host/2"})",
            "not json at all",
            std::string("\xFF\xFE{", 3),
            // The scanning desk's own port from its own address: itself.
            R"({"host":"X","id":"own","port":8765,"race":"R","t":"vantlap/host/1"})",
            R"({"host":"好","id":"好-8770","port":8770,"race":"R","t":"vantlap/host/1","extra":true})",
        },
        R"({"host":"L","id":"loopback","port":8771,"race":"R","t":"vantlap/host/1"})");
    Desk scanner(8765, lan::system_lan_addresses);
    // One reply survives, and its unknown member "extra" does no harm. The address is the
    // datagram's source, as the reply text carries none.
    EXPECT_EQ(scanner.ok("interconnect_discover", {{"timeoutMs", 300}}),
              R"([{"id":"好-8770","hostName":"好","raceName":"R","servicePort":8770,"address":"10.66.0.2"}])");
  });
}

TEST_F(InterconnectNetns, TenDesksTakeEveryPortAndTheEleventhIsRefused) {
  in(a, [&] {
    std::vector<std::unique_ptr<Desk>> desks;
    for (int i = 0; i < 10; ++i) {
      desks.push_back(announcing_desk(static_cast<std::uint16_t>(8765 + i), "D" + std::to_string(i)));
      // The desks fill the range upwards, from 8755 for i = 0 to 8764 for i = 9.
      EXPECT_EQ(desks.back()->discovery_port(), 8755 + i);
    }
    Desk eleventh(8775, lan::system_lan_addresses);
    auto refused = eleventh.call("interconnect_start", {{"hostName", "E"}, {"raceName", "R"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "广播端口 8755~8764 都被占用，无法开启比赛广播");
    // The refused start leaves the desk idle, so it can try again below.
    EXPECT_FALSE(eleventh.ok_json("interconnect_status").at("active"));
    // A stopped desk gives its port to the next start.
    desks[3]->ok("interconnect_stop");
    // desks[3] held 8755 + 3 = 8758, now the one free port in the range.
    EXPECT_EQ(eleventh.ok_json("interconnect_start", {{"hostName", "E"}, {"raceName", "R"}}).at("discoveryPort"), 8758);
  });
}

}  // namespace
}  // namespace vl::interconnect
