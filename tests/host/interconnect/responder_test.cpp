// The announcement responder and the status commands, over loopback.
#include <gtest/gtest.h>

#include "host_app.h"
#include "interconnect/discovery_wire.h"
#include "interconnect_test_support.h"

namespace vl::interconnect {
namespace {

using testing::Desk;
using testing::UdpPeer;

// Joins the text by hand so that the member order is fixed here and not by a JSON library. The
// names go in unescaped, so pass none with quotes or backslashes; an empty discovery_port becomes
// null.
std::string status_text(bool active, const std::string& host, const std::string& race, int service_port,
                        std::optional<int> discovery_port, const std::string& addresses) {
  return std::string("{\"active\":") + (active ? "true" : "false") + ",\"hostName\":\"" + host +
         "\",\"raceName\":\"" + race + "\",\"servicePort\":" + std::to_string(service_port) +
         ",\"discoveryPort\":" + (discovery_port ? std::to_string(*discovery_port) : "null") +
         ",\"addresses\":" + addresses + "}";
}

TEST(InterconnectResponder, AnswersOnlyTheProbeWithThePreparedReply) {
  Desk desk(8766);
  desk.ok("interconnect_start", {{"hostName", "一号场主机"}, {"raceName", "周六积分赛"}});
  auto port = desk.discovery_port();
  const std::string reply = reply_datagram("一号场主机", 8766, "周六积分赛");

  // The 600-byte and the empty datagram also show that odd sizes do not end the receive loop: the
  // marker sent after them is still answered.
  const std::pair<std::string, bool> cases[] = {
      {"vantlap/discover/1", true},    {"vantlap/discover/1\n", true}, {"  vantlap/discover/1\r\n", true},
      {"vantlap/discover/2", false},   {"vantlap/discover", false},    {"hello", false},
      {std::string(600, 'x'), false},  {"", false},
  };
  UdpPeer marker;
  for (const auto& [datagram, answered] : cases) {
    SCOPED_TRACE(datagram);
    // A new socket for each case, so an answer to an earlier datagram cannot be counted for this
    // one.
    UdpPeer asker;
    asker.send(datagram, port);
    // The responder serves datagrams in arrival order: once the marker's
    // probe is answered, any answer to the asker is already there.
    marker.send(std::string(kProbeText), port);
    auto marked = marker.receive();
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->first, reply);
    ASSERT_EQ(asker.pending(), answered);
    if (answered) {
      auto got = asker.receive();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->first, reply);
      // The answer leaves from the discovery port itself, so the asker sees the port it sent to as
      // the source.
      EXPECT_EQ(got->second.port(), port);
    }
  }
}

TEST(InterconnectResponder, StatusAnswersKeepTheirMemberOrder) {
  Desk desk(8765, {"192.168.1.5", "10.0.0.2"});
  const std::string addresses = R"(["192.168.1.5","10.0.0.2"])";
  // While idle, the status shows the computer's name as host name, an empty race and no discovery
  // port, but already the service port.
  EXPECT_EQ(desk.ok("interconnect_status"), status_text(false, "测试主机", "", 8765, std::nullopt, addresses));
  // Stopping when nothing runs is no error.
  EXPECT_EQ(desk.ok("interconnect_stop"), status_text(false, "测试主机", "", 0, std::nullopt, addresses));

  // Spaces, a tab and the ideographic space U+3000 are trimmed from both ends of the names before
  // they are announced.
  auto started = desk.ok_json("interconnect_start", {{"hostName", " 一号场主机\u3000"}, {"raceName", "\t周六积分赛 "}});
  // The exact port is not fixed, since another process may hold the lower ones. The test checks
  // the range and then puts the port it got into the expected text.
  int port = started.at("discoveryPort").get<int>();
  EXPECT_GE(port, kFirstDiscoveryPort);
  EXPECT_LE(port, kLastDiscoveryPort);
  EXPECT_EQ(started.dump(), json::parse(status_text(true, "一号场主机", "周六积分赛", 8765, port, addresses)).dump());
  // A second start binds anew: another desk may have taken the freed port
  // meanwhile, so the answer names the port it got.
  auto again = desk.ok("interconnect_start", {{"hostName", "一号场主机"}, {"raceName", "周六积分赛"}});
  port = json::parse(again).at("discoveryPort").get<int>();
  EXPECT_GE(port, kFirstDiscoveryPort);
  EXPECT_LE(port, kLastDiscoveryPort);
  EXPECT_EQ(again, status_text(true, "一号场主机", "周六积分赛", 8765, port, addresses));
  EXPECT_EQ(desk.ok("interconnect_status"), status_text(true, "一号场主机", "周六积分赛", 8765, port, addresses));
  // Stopping drops the announced names: the host name falls back to the computer's and the race is
  // empty again.
  EXPECT_EQ(desk.ok("interconnect_stop"), status_text(false, "测试主机", "", 0, std::nullopt, addresses));
  EXPECT_EQ(desk.ok("interconnect_status"), status_text(false, "测试主机", "", 8765, std::nullopt, addresses));
}

TEST(InterconnectResponder, BlankNamesAnnounceTheComputerNameAndTheDefaultRace) {
  // No addresses, and a computer name that differs from the default, so the test can tell where
  // the announced name came from.
  Desk desk(8765, std::vector<std::string>{}, "PITS-PC");
  // A name of nothing but spaces counts as blank, just like an empty one.
  auto status = desk.ok_json("interconnect_start", {{"hostName", "  "}, {"raceName", ""}});
  EXPECT_EQ(status.at("hostName"), "PITS-PC");
  EXPECT_EQ(status.at("raceName"), "FPV 竞速比赛");
  UdpPeer peer;
  peer.send(std::string(kProbeText), desk.discovery_port());
  auto got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, R"({"host":"PITS-PC","id":"PITS-PC-8765","port":8765,"race":"FPV 竞速比赛","t":"vantlap/host/1"})");

  // A new start replaces the announcement; the old reply is gone.
  desk.ok("interconnect_start", {{"hostName", "B"}, {"raceName", "夜赛"}});
  // Asks for the port again, because the second start may have bound another one.
  peer.send(std::string(kProbeText), desk.discovery_port());
  got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, reply_datagram("B", 8765, "夜赛"));
  // Exactly one answer came to the second probe, so the first responder is no longer running
  // beside the new one.
  EXPECT_FALSE(peer.pending());
}

TEST(InterconnectResponder, TwoDesksTakeTwoPortsAndStoppingFreesThePort) {
  Desk a(8765), b(8766);
  a.ok("interconnect_start", {{"hostName", "A"}, {"raceName", "R"}});
  b.ok("interconnect_start", {{"hostName", "B"}, {"raceName", "R"}});
  auto pa = a.discovery_port(), pb = b.discovery_port();
  // Which two ports they get depends on what else runs on the machine, so the test asks only that
  // they differ.
  EXPECT_NE(pa, pb);
  a.ok("interconnect_stop");
  // The thread ended and closed its socket.
  EXPECT_FALSE(testing::process_holds_udp_port(pa));
  EXPECT_TRUE(testing::process_holds_udp_port(pb));
  UdpPeer peer;
  // Stopping one desk must not disturb the other: b still answers with its own reply.
  peer.send(std::string(kProbeText), pb);
  auto got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, reply_datagram("B", 8766, "R"));
}

// Runs the whole HostApp instead of a Desk, to show that shutdown() ends the announcement without
// an interconnect_stop before it.
TEST(InterconnectResponder, TheDesksShutdownJoinsTheResponder) {
  NullEventSink events;
  auto app = std::make_unique<HostApp>(events);
  app->setup({.first_port = 0, .lan = false});
  auto started = app->commands().call("interconnect_start", {{"hostName", "A"}, {"raceName", "R"}});
  ASSERT_TRUE(started.ok) << started.error;
  auto port = json::parse(started.json_text()).at("discoveryPort").get<std::uint16_t>();
  EXPECT_EQ(json::parse(started.json_text()).at("servicePort"), 0);  // no LAN service in this desk
  // Checked before the shutdown as well, or the check after it would also pass if the port had
  // never been bound.
  EXPECT_TRUE(testing::process_holds_udp_port(port));
  app->shutdown();
  EXPECT_FALSE(testing::process_holds_udp_port(port));
}

TEST(InterconnectCommands, RefuseWrongArgumentsAndAMissingState) {
  Desk desk;
  // A number written as text is refused, not converted.
  auto a = desk.call("interconnect_discover", {{"timeoutMs", "1200"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "参数类型错误：timeoutMs 应为数字");
  a = desk.call("interconnect_start", {{"hostName", 5}, {"raceName", "R"}});
  EXPECT_EQ(a.error, "参数类型错误：hostName 应为文本");
  // Takes the state away while the commands stay registered. Each of them must then answer with an
  // error; start is called without names here and still reports the missing service.
  desk.slot.set(nullptr);
  for (const char* name : {"interconnect_start", "interconnect_stop", "interconnect_status", "interconnect_discover"}) {
    a = desk.call(name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, "互联服务未启动") << name;
  }
}

}  // namespace
}  // namespace vl::interconnect
