// Judges from several LAN hosts: silent connections are closed, the pending
// allowance is counted per address, and a grace entry goes back only to the
// address its lanes were granted to.
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

void enable(LanService& lan) { lan.ok("lan_judge_set_settings", {{"settings", {{"enabled", true}}}}); }

std::size_t judges_listed(const json& list) { return list.size(); }

TEST(LanJudgeAdmission, PendingJudgesAreCountedPerAddress) {
  LanService lan;
  enable(lan);
  std::vector<std::unique_ptr<WsClient>> silent;
  for (int i = 0; i < 4; ++i)
    silent.push_back(std::make_unique<WsClient>(lan.port_number(), "?judge=1", "/ws", "127.0.0.2"));
  ASSERT_TRUE(lan.events.wait_for("lan://judges", [](const json& p) { return judges_listed(p) == 4; }));
  // Another host's judge is not kept out by them ...
  auto other = connect_judge(lan, "?judge=1&name=Other", json::object(), "127.0.0.3");
  EXPECT_EQ(other.welcome.at("lanes"), json::array());
  // ... a fifth from the same host is.
  WsClient fifth(lan.port_number(), "?judge=1", "/ws", "127.0.0.2");
  fifth.send(R"({"type":"judge-hello"})");
  EXPECT_EQ(json::parse(*fifth.read()),
            json::parse(R"({"code":"TOO_MANY_PENDING","message":"待授权的判定器已达 4 台，请先在主机上处理","type":"rejected"})"));
}

TEST(LanJudgeAdmission, AJudgeThatSaysNoHelloInTimeIsRefusedAndClosed) {
  LanService lan({}, 60s, 1500ms);
  enable(lan);
  WsClient silent(lan.port_number(), "?judge=1&name=Mute");
  auto prompt = connect_judge(lan, "?judge=1&name=Prompt");
  WsClient later(lan.port_number(), "?judge=1&name=Later");
  // Pings from the socket layer are answered all along; only the hello counts.
  silent.ping();
  EXPECT_EQ(json::parse(*silent.read()),
            json::parse(R"({"code":"HELLO_TIMEOUT","message":"判定器连接后 1 秒内没有发送能力声明，连接已关闭","type":"rejected"})"));
  EXPECT_FALSE(silent.read(2s));
  EXPECT_FALSE(silent.timed_out) << "closed by the host";
  auto rejected = lan.events.wait_for("lan://judge-rejected");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(lan.events.payload_at(*rejected).at("code"), "HELLO_TIMEOUT");
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline", [](const json& p) { return p.at("name") == "Mute"; }));
  // A hello that comes once the time ran out changes nothing.
  EXPECT_EQ(json::parse(*later.read()).at("code"), "HELLO_TIMEOUT");
  // Its session ends after the refusal was sent: the list is read once it has.
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline", [](const json& p) { return p.at("name") == "Later"; }));
  // The judge that said hello at once outlived its own time (it started
  // before Later's) and is served.
  prompt.ws->send(R"({"type":"ping"})");
  EXPECT_EQ(prompt.ws->read_json().at("type"), "pong");
  auto list = lan.ok("lan_judges");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("name"), "Prompt");
}

TEST(LanJudgeAdmission, GraceGoesBackOnlyToTheAddressItWasGrantedTo) {
  LanService lan;
  enable(lan);
  auto first = connect_judge(lan, "?judge=1&name=Gate&clientKey=k1", {{"cap", 2}}, "127.0.0.2");
  lan.ok("lan_judge_assign", {{"clientId", first.id()}, {"lanes", json::parse("[[2],[3]]")}});
  first.ws->close();
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline", [](const json& p) { return p.at("name") == "Gate"; }));

  // The key was seen on the network: another host saying hello with it is
  // admitted as a new judge without the lanes, and the desk is told.
  auto impostor = connect_judge(lan, "?judge=1&name=Gate&clientKey=k1", {{"cap", 2}}, "127.0.0.3");
  EXPECT_EQ(impostor.welcome.at("lanes"), json::array());
  auto told = lan.events.wait_for("lan://judge-grace-refused");
  ASSERT_TRUE(told);
  EXPECT_EQ(lan.events.payload_at(*told),
            (json{{"address", "127.0.0.3"}, {"clientId", impostor.id()}, {"graceAddress", "127.0.0.2"},
                  {"lanes", {2, 3}}, {"name", "Gate"}}));
  EXPECT_EQ(lan.ok("lan_judge_lanes"), json::array());

  // The entry stays for the judge it belongs to.
  auto back = connect_judge(lan, "?judge=1&name=Gate&clientKey=k1", {{"cap", 2}}, "127.0.0.2");
  EXPECT_EQ(back.welcome.at("lanes"), json::parse("[2,3]"));
  EXPECT_EQ(lan.ok("lan_judges")[0].at("lanes").size() + lan.ok("lan_judges")[1].at("lanes").size(), 2u);
  EXPECT_EQ(lan.events.count("lan://judge-grace-refused"), 1u);
}

}  // namespace
}  // namespace vl::lan::testing
