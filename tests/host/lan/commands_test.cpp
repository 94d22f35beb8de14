// The LAN commands against a running service with real terminals.
#include "lan/host_clock.h"
#include "lan/session_record.h"
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

// Drives the LAN commands through a LanService and reads what connected terminals receive on their
// sockets. The tests on roles and lanes pass a terminal's id as clientId, then compare the
// command's answer and the pushed messages. A socket yields its messages in order, so an unread
// push would be taken for the next one; the same order lets a later push prove that nothing was
// sent before it. role builds the message expected after a change of authorization or master.
json role(bool authorized, bool master) { return {{"authorized", authorized}, {"master", master}, {"type", "role"}}; }

// The slot stays empty, and the arguments are well formed, so the failure comes from the absent
// service and not from argument checks.
TEST(LanCommands, EveryCommandFailsWithOneTextWithoutTheService) {
  CommandRegistry commands;
  StateSlot<Service> slot;
  register_commands(commands, slot);
  const std::pair<const char*, json> calls[] = {
      {"lan_info", json::object()},
      {"lan_qr", {{"text", "x"}}},
      {"lan_clients", json::object()},
      {"lan_viewers", json::object()},
      {"lan_authorize", {{"clientId", 1}, {"allow", true}}},
      {"lan_set_master", {{"clientId", 1}, {"master", true}}},
      {"lan_pc_control", {{"clientId", 1}, {"lanes", json::array()}}},
      {"lan_broadcast", {{"payload", "{}"}}},
      {"lan_read_results", json::object()},
      {"lan_clear_results", {{"lane", 1}}},
      {"lan_clock_ms", json::object()},
      {"lan_peers", json::object()},
      {"lan_drop_peer", {{"address", "10.0.0.9"}}},
      {"lan_unblock_peer", {{"address", "10.0.0.9"}}},
  };
  for (const auto& [name, args] : calls) {
    auto a = commands.call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, "局域网服务未启动") << name;
  }
}

TEST(LanCommands, InfoAnswersThePortAndAddresses) {
  LanService lan;
  auto info = lan.ok("lan_info");
  EXPECT_EQ(info.at("port"), lan.port_number());
  ASSERT_TRUE(info.at("addresses").is_array());
  for (const auto& a : info.at("addresses")) {
    auto text = a.get<std::string>();
    // rfind with position 0 matches only at the start, so this rejects loopback addresses but not
    // one that has 127. further in.
    EXPECT_NE(text.rfind("127.", 0), 0u) << text;
    // A colon would mean an IPv6 address or an attached port.
    EXPECT_EQ(text.find(':'), std::string::npos) << text;
  }
  EXPECT_EQ(info.dump().rfind("{\"addresses\":", 0), 0u);
}

TEST(LanCommands, ClockIsMonotonicMilliseconds) {
  LanService lan;
  double a = lan.ok("lan_clock_ms").get<double>();
  double b = lan.ok("lan_clock_ms").get<double>();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
  // The clock is read directly after both commands, so this holds only if the command and
  // host_clock_ms share one time origin.
  EXPECT_GE(host_clock_ms(), b);
}

TEST(LanCommands, AuthorizeSendsRolesToTheWholeLaneAndTheClientListOnce) {
  LanService lan;
  auto a = connect_terminal(lan, "?lane=2&name=A");
  auto b = connect_terminal(lan, "?lane=2&name=B");
  auto c = connect_terminal(lan, "?lane=3&name=C");
  // Taken after the three connections, so that only events caused by the command count towards the
  // increase.
  std::size_t clients_before = lan.events.count("lan://clients");

  EXPECT_EQ(lan.ok("lan_authorize", {{"clientId", a.id()}, {"allow", true}}), nullptr);
  EXPECT_EQ(a.ws->read_json(), role(true, false));
  // B is told as well, but with its own unchanged flags: authorization belongs to a terminal, not
  // to its lane.
  EXPECT_EQ(b.ws->read_json(), role(false, false));
  ASSERT_TRUE(lan.events.wait_count("lan://clients", clients_before + 1));
  // The wait is satisfied by one event or more; the exact count catches a second one that has
  // arrived by now.
  EXPECT_EQ(lan.events.count("lan://clients"), clients_before + 1);
  auto list = lan.ok("lan_clients");
  EXPECT_EQ(list[0], (json{{"authorized", true}, {"clientId", a.id()}, {"lane", 2}, {"master", false}, {"name", "A"}}));

  lan.ok("lan_authorize", {{"clientId", a.id()}, {"allow", false}});
  EXPECT_EQ(a.ws->read_json(), role(false, false));
  // Lane 3 heard nothing: its next message is a state push.
  lan.ok("lan_broadcast", {{"payload", "1"}});
  EXPECT_EQ(c.ws->read(), R"({"type":"state","data":1})");

  EXPECT_EQ(lan.error("lan_authorize", {{"clientId", 99}, {"allow", true}}), "该终端已断开");
  auto pc = connect_terminal(lan, "?viewer=1");
  EXPECT_EQ(lan.error("lan_authorize", {{"clientId", pc.id()}, {"allow", true}}), "只读镜像不参与授权");
  // Leaving out allow is an error, not a default of false.
  EXPECT_FALSE(lan.call("lan_authorize", {{"clientId", a.id()}}).ok);
}

TEST(LanCommands, SetMasterKeepsOneMasterPerLane) {
  LanService lan;
  auto a = connect_terminal(lan, "?lane=1&name=A");
  auto b = connect_terminal(lan, "?lane=1&name=B");

  lan.ok("lan_set_master", {{"clientId", a.id()}, {"master", true}});
  // Making a terminal master also authorizes it, with no lan_authorize call before.
  EXPECT_EQ(a.ws->read_json(), role(true, true));
  EXPECT_EQ(b.ws->read_json(), role(false, false));

  lan.ok("lan_set_master", {{"clientId", b.id()}, {"master", true}});
  EXPECT_EQ(a.ws->read_json(), role(true, false));  // demoted, still authorized
  EXPECT_EQ(b.ws->read_json(), role(true, true));

  lan.ok("lan_set_master", {{"clientId", b.id()}, {"master", false}});
  // Giving up master keeps the authorization, and A is told again although its own role did not
  // change.
  EXPECT_EQ(a.ws->read_json(), role(true, false));
  EXPECT_EQ(b.ws->read_json(), role(true, false));

  EXPECT_EQ(lan.error("lan_set_master", {{"clientId", 1234}, {"master", true}}), "该终端已断开");
  auto pc = connect_terminal(lan, "?viewer=1");
  EXPECT_EQ(lan.error("lan_set_master", {{"clientId", pc.id()}, {"master", true}}), "只读镜像不能设为主控");
}

TEST(LanCommands, LaneHandedToAPcTerminalRefusesPhoneMasters) {
  LanService lan;
  auto phone = connect_terminal(lan, "?lane=2");
  auto pc = connect_terminal(lan, "?viewer=1");
  lan.ok("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {2}}});
  // Takes the lanes push off the queue.
  pc.ws->read();
  EXPECT_EQ(lan.error("lan_set_master", {{"clientId", phone.id()}, {"master", true}}),
            "第 2 号赛道已下放给 PC 终端，手机终端只能只读查看");
  lan.ok("lan_authorize", {{"clientId", phone.id()}, {"allow", true}});
  // Only the master role is barred on a handed-over lane; authorization still works. This being
  // the phone's next message also shows that the refusal pushed nothing to it.
  EXPECT_EQ(phone.ws->read_json(), role(true, false));
}

TEST(LanCommands, PcControlNormalisesAndMovesLanes) {
  LanService lan;
  auto a = connect_terminal(lan, "?viewer=1&name=A");
  auto b = connect_terminal(lan, "?viewer=1&name=B");
  auto master = connect_terminal(lan, "?lane=2&name=M");
  auto phone = connect_terminal(lan, "?lane=4&name=P");
  lan.ok("lan_set_master", {{"clientId", master.id()}, {"master", true}});
  master.ws->read();

  // Lanes 7 and 0 are dropped, the second 4 is merged and the rest is sorted, leaving 2 and 4. The
  // phone master on lane 2 loses master but stays authorized.
  lan.ok("lan_pc_control", {{"clientId", a.id()}, {"lanes", {4, 7, 2, 4, 0}}});
  EXPECT_EQ(a.ws->read(), R"({"lanes":[2,4],"type":"lanes"})");
  EXPECT_EQ(master.ws->read_json(), role(true, false));

  // A lane has one PC terminal at a time, so granting 2 to B takes it from A, and both are told
  // their new lists.
  lan.ok("lan_pc_control", {{"clientId", b.id()}, {"lanes", {2}}});
  EXPECT_EQ(a.ws->read(), R"({"lanes":[4],"type":"lanes"})");
  EXPECT_EQ(b.ws->read(), R"({"lanes":[2],"type":"lanes"})");
  // The answer keeps its entries' member order: clientId, lane, name, lanes.
  EXPECT_EQ(lan.call("lan_viewers").json_text(),
            R"([{"clientId":1,"lane":1,"name":"A","lanes":[4]},{"clientId":2,"lane":1,"name":"B","lanes":[2]}])");

  // The list replaces the old one: A gives up 4 and holds 1 and 3.
  lan.ok("lan_pc_control", {{"clientId", a.id()}, {"lanes", {3, 1, 3, 7}}});
  EXPECT_EQ(a.ws->read(), R"({"lanes":[1,3],"type":"lanes"})");

  // The limit applies to distinct valid lanes, since the five-entry list above passed with two
  // left. Here three remain.
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", a.id()}, {"lanes", {1, 2, 3}}}), "每台 PC 终端最多接管 2 条赛道");
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", 77}, {"lanes", {1}}}), "该终端已断开");
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", phone.id()}, {"lanes", {1}}}),
            "只有 PC 终端（只读镜像）才能被下放主控权");
  // A refusal changed nothing; an empty list takes every lane back.
  lan.ok("lan_pc_control", {{"clientId", a.id()}, {"lanes", json::array()}});
  EXPECT_EQ(a.ws->read(), R"({"lanes":[],"type":"lanes"})");
  // The phone on lane 4 never heard of any of it.
  lan.ok("lan_broadcast", {{"payload", "{}"}});
  EXPECT_EQ(phone.ws->read(), R"({"type":"state","data":{}})");
}

TEST(LanCommands, BroadcastReachesEverySessionWithThePayloadAsGiven) {
  LanService lan;
  auto a = connect_terminal(lan, "?lane=1");
  auto b = connect_terminal(lan, "?viewer=1");
  WsClient judge(lan.port_number(), "?judge=1");
  ASSERT_FALSE(judge.refused);
  // The judge registers on upgrade; wait until it is listed.
  for (int i = 0; i < 100 && lan.ok("lan_clients").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto list = lan.ok("lan_clients");
  ASSERT_EQ(list.size(), 2u);
  // A judge is listed under lane 0, outside the lanes 1 to 4 of terminals, and gets a default name
  // when it sends none.
  EXPECT_EQ(list[0].at("lane"), 0);
  EXPECT_EQ(list[0].at("name"), "视觉判定器");

  // The uneven spaces and the b before a would be lost if the payload were parsed and written
  // again, so the comparison shows that the text is passed through verbatim.
  std::string payload = R"({ "b":1, "a":[true,null] ,"z":"中"})";
  lan.ok("lan_broadcast", {{"payload", payload}});
  std::string want = R"({"type":"state","data":)" + payload + "}";
  EXPECT_EQ(a.ws->read(), want);
  EXPECT_EQ(b.ws->read(), want);
  EXPECT_EQ(judge.read(), want);
  EXPECT_FALSE(lan.call("lan_broadcast", {{"payload", 5}}).ok);
}

TEST(LanCommands, QrAnswersSvgOrTheEncodingFailure) {
  LanService lan;
  auto svg = lan.ok("lan_qr", {{"text", "http://192.168.1.5:8765/t/1"}}).get<std::string>();
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  // 4000 lowercase letters need byte mode, where the largest QR code holds 2953 bytes, so encoding
  // has to fail.
  auto err = lan.error("lan_qr", {{"text", std::string(4000, 'x')}});
  EXPECT_EQ(err.rfind("生成二维码失败：", 0), 0u) << err;
  // Some detail must follow the fixed prefix.
  EXPECT_GT(err.size(), std::string("生成二维码失败：").size());
}

}  // namespace
}  // namespace vl::lan::testing
