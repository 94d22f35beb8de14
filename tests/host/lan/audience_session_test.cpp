// Spectator sessions of the live results page ("/live/ws") over real
// sockets: they get the state pushes and the standings, are in no list the
// desk sees, change nothing whatever they send, and take a place under the
// session cap.
#include <thread>

#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

const std::string kStandings = R"({"board":null,"ranking":{"title":"春季赛 · 公开组","rows":[]}})";
std::string standings_text(const std::string& payload) { return R"({"type":"standings","data":)" + payload + "}"; }

std::unique_ptr<WsClient> spectator(LanService& lan) {
  auto ws = std::make_unique<WsClient>(lan.port_number(), "", "/live/ws");
  EXPECT_FALSE(ws->refused);
  return ws;
}

// A spectator whose session is registered: the standings published before it
// joined are the first thing it reads.
std::unique_ptr<WsClient> joined_spectator(LanService& lan) {
  auto ws = spectator(lan);
  EXPECT_EQ(ws->read(), standings_text(kStandings));
  return ws;
}

HttpReply spectator_upgrade(LanService& lan) {
  return http_get(lan.port_number(), "/live/ws", http::verb::get,
                  {{"Connection", "Upgrade"},
                   {"Upgrade", "websocket"},
                   {"Sec-WebSocket-Version", "13"},
                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
}

std::string push(LanService& lan, const std::string& payload) {
  lan.ok("lan_broadcast", {{"payload", payload}});
  return R"({"type":"state","data":)" + payload + "}";
}

TEST(LanSpectator, ReceivesPushesAndStandingsAndIsInNoList) {
  LanService lan;
  lan.ok("lan_live_standings", {{"payload", kStandings}});
  auto phone = connect_terminal(lan, "?lane=2&name=Phone");
  std::size_t lists = lan.events.count("lan://clients");
  auto watcher = joined_spectator(lan);

  std::string state = push(lan, R"({"laneCount":4,"lanes":[{"index":1,"status":"running","position":null}]})");
  EXPECT_EQ(watcher->read(), state);
  EXPECT_EQ(phone.ws->read(), state);

  // New standings reach spectators only; phones go on with state pushes.
  const std::string next = R"({"board":{"title":"第 1 轮 第 1 组","rows":[{"place":1,"lane":3}]},"ranking":null})";
  lan.ok("lan_live_standings", {{"payload", next}});
  EXPECT_EQ(watcher->read(), standings_text(next));
  std::string marker = push(lan, R"({"marker":1})");
  EXPECT_EQ(phone.ws->read(), marker);
  EXPECT_EQ(watcher->read(), marker);

  EXPECT_EQ(lan.ok("lan_clients").size(), 1u);
  EXPECT_EQ(lan.ok("lan_clients")[0].at("name"), "Phone");
  EXPECT_EQ(lan.ok("lan_viewers"), json::array());

  // Its coming and going tells the desk nothing.
  watcher.reset();
  auto later = spectator(lan);
  EXPECT_EQ(later->read(), standings_text(next));  // the newest standings for a newcomer
  later->close();
  EXPECT_EQ(phone.ws->read(), push(lan, R"({"marker":2})"));
  EXPECT_EQ(lan.events.count("lan://clients"), lists);
  EXPECT_EQ(lan.events.count("lan://closed"), 0u);
}

TEST(LanSpectator, EverythingItSendsIsIgnored) {
  LanService lan;
  lan.ok("lan_live_standings", {{"payload", kStandings}});
  lan.ok("lan_judge_set_settings", {{"settings", {{"enabled", true}, {"minConfidence", 0.5}}}});
  auto watcher = joined_spectator(lan);
  for (const char* frame : {R"({"type":"press","lane":1})", R"({"type":"abort"})", R"({"type":"reset"})",
                            R"({"type":"undo"})", R"({"type":"result","totalMs":59999.75,"laps":[30000,29999.75]})",
                            R"({"type":"judge-hello","clientKey":"k"})", R"({"type":"gate","lane":1,"confidence":1})",
                            "not json"})
    watcher->send(frame);
  watcher->send_binary("\x01\x02");
  // No answer of any kind: the next text is the next push, and the session lives on.
  EXPECT_EQ(watcher->read(), push(lan, R"({"marker":1})"));
  for (const auto& e : lan.events.snapshot())
    EXPECT_TRUE(e.name != "lan://press" && e.name != "lan://result" && e.name.rfind("judge://", 0) != 0) << e.name;
  EXPECT_EQ(lan.ok("lan_clients"), json::array());
  EXPECT_EQ(lan.ok("lan_judges"), json::array());
}

// Retries an upgrade until it is admitted (a place frees when the leaving
// session's connection has ended).
template <class Connect>
auto admitted_within(Connect connect) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  auto got = connect();
  while (got.ws->refused && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    got = connect();
  }
  return got;
}

TEST(LanSpectator, TakesAPlaceUnderTheSessionCapButNotTheReservedOnes) {
  LanService lan([] { return ConnectionLimits{.sessions = 3, .pending = 8, .per_peer = 8, .reserved = 1, .kept = 0}; });
  lan.ok("lan_live_standings", {{"payload", kStandings}});
  auto p1 = connect_terminal(lan, "?lane=1");
  auto watcher = joined_spectator(lan);
  // The last place is kept for terminals and judges: a second spectator waits.
  auto crowd = spectator_upgrade(lan);
  EXPECT_EQ(crowd.status, 503u);
  EXPECT_EQ(crowd.body, "连接数已满，请稍后再试");
  auto p2 = connect_terminal(lan, "?lane=2");
  // The spectator holds a place: with it the cap is reached.
  auto refused = upgrade_reply(lan.port_number(), "?lane=3");
  EXPECT_EQ(refused.status, 503u);
  // Its leaving frees the place.
  watcher.reset();
  auto p3 = admitted_within([&] {
    Terminal t;
    t.ws = std::make_unique<WsClient>(lan.port_number(), "?lane=3");
    return t;
  });
  ASSERT_FALSE(p3.ws->refused);
  EXPECT_EQ(p3.ws->read_json().at("type"), "welcome");
}

TEST(LanSpectator, StopEndsSpectatorsAndBadStandingsAreRefused) {
  LanService lan;
  lan.ok("lan_live_standings", {{"payload", kStandings}});
  for (const char* bad : {"", "not json", "[1,2]", "{\"board\":"})
    EXPECT_EQ(lan.error("lan_live_standings", {{"payload", bad}}), "直播成绩格式错误：payload 应为 JSON 对象") << bad;
  auto watcher = joined_spectator(lan);  // the refused texts were not kept
  lan.stop_service();
  EXPECT_FALSE(watcher->read().has_value());
  EXPECT_FALSE(watcher->timed_out);
}

}  // namespace
}  // namespace vl::lan::testing
