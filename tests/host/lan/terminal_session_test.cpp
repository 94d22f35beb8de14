// Terminal sessions end to end over real sockets: first messages, request
// rights, reference results, state pushes and the end of a session.
#include <functional>
#include <thread>

#include "lan/client_list_events.h"
#include "lan/host_clock.h"
#include "lan/results_file.h"
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

const json kDeniedNotMaster = json::parse(R"({"reason":"只有主控终端可以发车、记圈或重置赛道","type":"denied"})");

// Pushes a state with a marker and answers the text the terminals must get.
std::string push_marker(LanService& lan, int n) {
  std::string payload = "{\"marker\":" + std::to_string(n) + "}";
  lan.ok("lan_broadcast", {{"payload", payload}});
  return "{\"type\":\"state\",\"data\":" + payload + "}";
}

// A press event without its arrival stamp (checked on its own below).
json without_stamp(json press) {
  EXPECT_TRUE(press.contains("at") && press.at("at").is_number()) << press.dump();
  press.erase("at");
  return press;
}

// Reads `t` up to the marker push, answering everything before it.
std::vector<json> until_marker(LanService& lan, Terminal& t, int n) {
  std::string want = push_marker(lan, n);
  std::vector<json> before;
  for (;;) {
    auto text = t.ws->read();
    if (!text) {
      ADD_FAILURE() << "marker " << n << " never arrived";
      return before;
    }
    if (*text == want) return before;
    before.push_back(json::parse(*text));
  }
}

TEST(LanTerminal, PhoneGetsTheWelcomeFirstAndTheDeskSeesIt) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=2&name=Alice");
  EXPECT_EQ(t.welcome, (json{{"authorized", false}, {"clientId", 1}, {"lane", 2}, {"master", false}, {"type", "welcome"}}));
  auto at = lan.events.wait_for("lan://clients");
  ASSERT_TRUE(at);
  // The client summary is written clientId, lane, name, authorized, master,
  // in the event and in the command's answer alike.
  const std::string summary = R"([{"clientId":1,"lane":2,"name":"Alice","authorized":false,"master":false}])";
  EXPECT_EQ(lan.events.text_at(*at), summary);
  EXPECT_EQ(lan.call("lan_clients").json_text(), summary);
  // The raw welcome text has its keys in alphabetical order.
  WsClient raw(lan.port_number(), "?lane=3");
  EXPECT_EQ(raw.read(), R"({"authorized":false,"clientId":2,"lane":3,"master":false,"type":"welcome"})");
}

TEST(LanTerminal, PcTerminalGetsWelcomeThenLanesAndIsNotAClient) {
  LanService lan;
  WsClient pc(lan.port_number(), "?viewer=1&name=Mirror");
  EXPECT_EQ(pc.read(), R"({"authorized":false,"clientId":1,"lane":1,"master":false,"type":"welcome"})");
  EXPECT_EQ(pc.read(), R"({"lanes":[],"type":"lanes"})");
  ASSERT_TRUE(lan.events.wait_count("lan://clients", 1));
  EXPECT_EQ(lan.events.payload_at(*lan.events.wait_for("lan://clients")), json::array());
  EXPECT_EQ(lan.ok("lan_viewers"), json::parse(R"([{"clientId":1,"lane":1,"lanes":[],"name":"Mirror"}])"));
}

TEST(LanTerminal, IdsCountUpAndAreNeverReused) {
  LanService lan;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto t = connect_terminal(lan, "?lane=1");
    ids.push_back(t.id());
    t.ws->close();
    ASSERT_TRUE(lan.events.wait_for("lan://closed", [&](const json& p) { return p.at("clientId") == ids.back(); }));
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(LanTerminal, MasterRequestsBecomePressEventsOnItsOwnLane) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=3&name=P3");
  lan.ok("lan_set_master", {{"clientId", t.id()}, {"master", true}});
  EXPECT_EQ(t.ws->read_json(), json::parse(R"({"authorized":true,"master":true,"type":"role"})"));

  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"press","lane":1,"clientMs":5})", "gate"},
      {R"({"type":"abort"})", "abort"},
      {R"({"type":"reset","lane":2})", "reset"},
      {R"({"type":"undo"})", "undo"},
  };
  for (auto [msg, kind] : cases) {
    SCOPED_TRACE(msg);
    std::size_t from = lan.events.size();
    t.ws->send(msg);
    auto at = lan.events.wait_for("lan://press", {}, from);
    ASSERT_TRUE(at);
    EXPECT_EQ(without_stamp(lan.events.payload_at(*at)), (json{{"clientId", t.id()}, {"kind", kind}, {"lane", 3}, {"name", "P3"}}));
  }
}

// Every request is stamped on the host clock when it arrives, before the page
// sees it: phones and PC terminals alike, in the order they came.
TEST(LanTerminal, RequestsCarryTheirArrivalOnTheHostClock) {
  LanService lan;
  auto phone = connect_terminal(lan, "?lane=2");
  lan.ok("lan_set_master", {{"clientId", phone.id()}, {"master", true}});
  phone.ws->read();
  auto pc = connect_terminal(lan, "?viewer=1");
  lan.ok("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {4}}});
  pc.ws->read();

  double last = 0;
  for (Terminal* t : {&phone, &pc, &phone}) {
    std::size_t from = lan.events.size();
    double before = host_clock_ms();
    t->ws->send(R"({"type":"press","lane":4})");
    auto at = lan.events.wait_for("lan://press", {}, from);
    double after = host_clock_ms();
    ASSERT_TRUE(at);
    double stamp = lan.events.payload_at(*at).at("at").get<double>();
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_LE(last, stamp);
    last = stamp;
  }
}

// A page answered "sync" may stamp its taps itself on the host clock: a press
// or abort carries its stamp when it is plausible, otherwise (and for PC
// terminals, resets, and pages that never synchronised) the arrival counts.
TEST(LanTerminal, PhonesStampTheirTapsOnceSynchronised) {
  LanService lan;
  auto phone = connect_terminal(lan, "?lane=2");
  auto unsynced = connect_terminal(lan, "?lane=3");
  auto pc = connect_terminal(lan, "?viewer=1");
  lan.ok("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {4}}});
  pc.ws->read();

  // Read-only pages synchronise too; the answer is the judges' one.
  double before = host_clock_ms();
  phone.ws->send(R"({"type":"sync","t1":123.25})");
  auto s = phone.ws->read_json();
  EXPECT_EQ(s.at("type"), "sync");
  EXPECT_EQ(s.at("t1"), 123.25);
  EXPECT_EQ(s.at("t2"), s.at("t3"));
  EXPECT_LE(before, s.at("t2").get<double>());
  EXPECT_LE(s.at("t2").get<double>(), host_clock_ms());
  pc.ws->send(R"({"type":"sync","t1":1})");

  for (Terminal* t : {&phone, &unsynced}) {
    lan.ok("lan_set_master", {{"clientId", t->id()}, {"master", true}});
    t->ws->read();
  }
  // A stamp between the sync and now (a tap after the sync), or one `ago` ms before now.
  const double synced = s.at("t2").get<double>();
  auto since_sync = [synced] { return (synced + host_clock_ms()) / 2; };
  auto ago = [](double ms) { return [ms] { return host_clock_ms() - ms; }; };
  struct Case {
    const char* what;
    Terminal* from;
    std::string type;
    std::function<double()> stamp;
    bool taken;
  };
  const Case cases[] = {
      {"a tap after the sync", &phone, "press", since_sync, true},
      {"an abort is timed at its tap too", &phone, "abort", since_sync, true},
      {"a reset is not timed", &phone, "reset", since_sync, false},
      {"5 s old", &phone, "press", ago(5000), false},
      {"from the future", &phone, "press", ago(-500), false},
      {"before the last timed request", &phone, "press", [synced] { return synced + 0.001; }, false},
      {"a page that never synchronised", &unsynced, "press", ago(1), false},
      {"a PC terminal", &pc, "press", ago(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = lan.events.size();
    double sent = c.stamp();
    double arrival_from = host_clock_ms();
    c.from->ws->send(json{{"at", sent}, {"lane", 4}, {"type", c.type}}.dump());
    auto at = lan.events.wait_for("lan://press", {}, from);
    double arrival_to = host_clock_ms();
    ASSERT_TRUE(at);
    double got = lan.events.payload_at(*at).at("at").get<double>();
    if (c.taken) {
      EXPECT_EQ(got, sent);
    } else {
      EXPECT_LE(arrival_from, got);
      EXPECT_LE(got, arrival_to);
    }
  }
  // Nothing was answered to the PC terminal's sync: its next text is the marker.
  EXPECT_TRUE(until_marker(lan, pc, 1).empty());
}

TEST(LanTerminal, NonMasterRequestsAreDenied) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=1");
  lan.ok("lan_authorize", {{"clientId", t.id()}, {"allow", true}});
  EXPECT_EQ(t.ws->read_json().at("type"), "role");
  for (const char* msg : {R"({"type":"press"})", R"({"type":"abort"})", R"({"type":"reset"})", R"({"type":"undo"})"}) {
    t.ws->send(msg);
    EXPECT_EQ(t.ws->read_json(), kDeniedNotMaster) << msg;
  }
  EXPECT_EQ(lan.events.count("lan://press"), 0u);
}

TEST(LanTerminal, PcTerminalLaneRules) {
  LanService lan;
  auto pc = connect_terminal(lan, "?viewer=1&name=Desk2");
  lan.ok("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {3, 2}}});
  EXPECT_EQ(pc.ws->read(), R"({"lanes":[2,3],"type":"lanes"})");

  std::size_t from = lan.events.size();
  pc.ws->send(R"({"type":"press","lane":3})");
  auto at = lan.events.wait_for("lan://press", {}, from);
  ASSERT_TRUE(at);
  EXPECT_EQ(without_stamp(lan.events.payload_at(*at)), (json{{"clientId", pc.id()}, {"kind", "gate"}, {"lane", 3}, {"name", "Desk2"}}));
  pc.ws->send(R"({"type":"abort","lane":2})");
  at = lan.events.wait_for("lan://press", [](const json& p) { return p.at("kind") == "abort"; }, from);
  ASSERT_TRUE(at);
  EXPECT_EQ(lan.events.payload_at(*at).at("lane"), 2);

  const std::pair<const char*, const char*> denied[] = {
      {R"({"type":"press","lane":1})", "第 1 号赛道未授权给本机（每台 PC 终端最多 2 条）"},
      {R"({"type":"press"})", "第 1 号赛道未授权给本机（每台 PC 终端最多 2 条）"},
      {R"({"type":"abort","lane":4})", "第 4 号赛道未授权给本机（每台 PC 终端最多 2 条）"},
      {R"({"type":"press","lane":-3})", "第 1 号赛道未授权给本机（每台 PC 终端最多 2 条）"},
      {R"({"type":"press","lane":"3"})", "第 1 号赛道未授权给本机（每台 PC 终端最多 2 条）"},
      {R"({"type":"reset","lane":2})", "重置 / 撤销赛道只能由比赛主机操作"},
      {R"({"type":"undo"})", "重置 / 撤销赛道只能由比赛主机操作"},
  };
  for (auto [msg, reason] : denied) {
    pc.ws->send(msg);
    EXPECT_EQ(pc.ws->read_json(), (json{{"reason", reason}, {"type", "denied"}})) << msg;
  }
  // A result from a PC terminal is ignored without reply.
  pc.ws->send(R"({"type":"result","totalMs":1000,"laps":[1000]})");
  EXPECT_TRUE(until_marker(lan, pc, 1).empty());
  EXPECT_EQ(lan.events.count("lan://press"), 2u);
}

TEST(LanTerminal, PcTerminalPressWithoutLaneCountsForItsOwnLane) {
  LanService lan;
  auto pc = connect_terminal(lan, "?viewer=1");
  lan.ok("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {1}}});
  pc.ws->read();
  pc.ws->send(R"({"type":"press"})");
  auto at = lan.events.wait_for("lan://press");
  ASSERT_TRUE(at);
  EXPECT_EQ(lan.events.payload_at(*at).at("lane"), 1);
}

TEST(LanTerminal, ReferenceResultsAcceptedDroppedAndDenied) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=2&name=Bob");

  t.ws->send(R"({"type":"result","totalMs":59999.75,"laps":[30123.5,29876.25]})");
  EXPECT_EQ(t.ws->read_json(),
            json::parse(R"({"item":"result","reason":"主机只记录已授权终端回传的成绩，授权后会自动补发","type":"denied"})"));

  lan.ok("lan_authorize", {{"clientId", t.id()}, {"allow", true}});
  t.ws->read();
  // Dropped silently: no total, no laps, nothing numeric.
  for (const char* msg : {R"({"type":"result","totalMs":0,"laps":[1000]})", R"({"type":"result","totalMs":5000,"laps":[]})",
                          R"({"type":"result","laps":[1000]})", R"({"type":"result","totalMs":"5000","laps":[1000]})",
                          R"({"type":"result","totalMs":5000,"laps":["1000",null]})",
                          R"({"type":"result","totalMs":-5,"laps":[1000]})", R"({"type":"result","totalMs":5000})"})
    t.ws->send(msg);
  EXPECT_TRUE(until_marker(lan, t, 1).empty());
  EXPECT_EQ(lan.events.count("lan://result"), 0u);
  EXPECT_FALSE(std::filesystem::exists(lan.results_path()));

  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  t.ws->send(R"({"type":"result","totalMs":59999.75,"laps":[30123.5,"x",29876.25],"lane":4})");
  auto at = lan.events.wait_for("lan://result");
  ASSERT_TRUE(at);
  json record = lan.events.payload_at(*at);
  EXPECT_GE(record.at("receivedAt").get<std::int64_t>(), before);
  EXPECT_TRUE(record.at("receivedAt").is_number_integer());
  json expected = {{"clientId", t.id()}, {"lane", 2}, {"laps", {30123.5, 29876.25}},
                   {"name", "Bob"},      {"receivedAt", record.at("receivedAt")}, {"totalMs", 59999.75}};
  EXPECT_EQ(record, expected);
  // Appended before it was announced, as one JSON line.
  EXPECT_EQ(read_file(lan.results_path()), record.dump() + "\n");

  // Integers are taken as numbers.
  t.ws->send(R"({"type":"result","totalMs":3000,"laps":[1000,2000]})");
  ASSERT_TRUE(lan.events.wait_count("lan://result", 2));
  EXPECT_EQ(lan.ok("lan_read_results").size(), 2u);

  // A flood from one terminal: past the rate the rest is refused, not
  // written, and the refusal names the result so the phone keeps it.
  for (int i = 0; i < ResultsFile::kBurst + 2; ++i) t.ws->send(R"({"type":"result","totalMs":3000,"laps":[1000,2000]})");
  t.ws->send(R"({"type":"press"})");  // its refusal comes after every reply to the flood
  std::vector<json> refusals;
  for (json m = t.ws->read_json(); m != kDeniedNotMaster && !m.is_null(); m = t.ws->read_json()) refusals.push_back(m);
  EXPECT_GE(refusals.size(), 2u);
  for (const auto& r : refusals) EXPECT_EQ(r, json::parse(R"({"item":"result","reason":"参考成绩回传过于频繁，本条未记录","type":"denied"})"));
  std::size_t taken = 2u + ResultsFile::kBurst + 2 - refusals.size();
  ASSERT_TRUE(lan.events.wait_count("lan://result", taken));
  EXPECT_EQ(lan.ok("lan_read_results").size(), taken);

  // A master's result is already official: ignored without reply.
  lan.ok("lan_set_master", {{"clientId", t.id()}, {"master", true}});
  t.ws->read();
  t.ws->send(R"({"type":"result","totalMs":3000,"laps":[1000,2000]})");
  EXPECT_TRUE(until_marker(lan, t, 4).empty());
  EXPECT_EQ(lan.events.count("lan://result"), taken);
}

TEST(LanTerminal, UnreadableFramesAreIgnoredAndTheSessionGoesOn) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=1");
  for (const char* msg : {"not json", "{", "[1,2]", "42", R"({"type":5})", R"({"kind":"press"})", R"({"type":"fly"})",
                          R"("press")", ""})
    t.ws->send(msg);
  t.ws->send_binary(R"({"type":"press"})");
  t.ws->ping();
  EXPECT_TRUE(until_marker(lan, t, 1).empty());
  EXPECT_EQ(lan.events.count("lan://press"), 0u);
  // Still served: a denied reply proves the session reads on.
  t.ws->send(R"({"type":"press"})");
  EXPECT_EQ(t.ws->read_json(), kDeniedNotMaster);
}

TEST(LanTerminal, StatePushesArriveInOrderAsGiven) {
  LanService lan;
  auto a = connect_terminal(lan, "?lane=1");
  auto b = connect_terminal(lan, "?viewer=1");
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    std::string payload = R"({"laneCount":4,"serverNow":)" + std::to_string(1700000000000 + i) + R"(,"lanes":[]})";
    lan.ok("lan_broadcast", {{"payload", payload}});
    sent.push_back(R"({"type":"state","data":)" + payload + "}");
  }
  for (auto* t : {&a, &b})
    for (const auto& want : sent) EXPECT_EQ(t->ws->read(), want);
}

TEST(LanTerminal, ClosingEmitsClosedThenClients) {
  LanService lan;
  auto keep = connect_terminal(lan, "?lane=1&name=Keep");
  auto t = connect_terminal(lan, "?lane=2&name=Gone");
  std::size_t from = lan.events.size();
  t.ws->close();
  auto closed = lan.events.wait_for("lan://closed", {}, from);
  ASSERT_TRUE(closed);
  EXPECT_EQ(lan.events.payload_at(*closed), (json{{"clientId", t.id()}, {"lane", 2}, {"name", "Gone"}}));
  auto clients = lan.events.wait_for("lan://clients", {}, *closed);
  ASSERT_TRUE(clients);
  auto list = lan.events.payload_at(*clients);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("name"), "Keep");
}

TEST(LanTerminal, DroppedConnectionEndsTheSession) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=4");
  auto id = t.id();
  t.ws.reset();  // socket closed without a close frame
  ASSERT_TRUE(lan.events.wait_for("lan://closed", [&](const json& p) { return p.at("clientId") == id; }));
  EXPECT_EQ(lan.ok("lan_clients"), json::array());
}

TEST(LanTerminal, OversizedMessageEndsTheSession) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=1");
  t.ws->send(R"({"type":"press","pad":")" + std::string(70 * 1024, 'x') + "\"}");
  ASSERT_TRUE(lan.events.wait_for("lan://closed"));
  EXPECT_FALSE(t.ws->read());
}

TEST(LanTerminal, ClientThatStopsReadingIsClosed) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=1");
  auto other = connect_terminal(lan, "?lane=2");
  std::string payload = "{\"pad\":\"" + std::string(256 * 1024, 'p') + "\"}";
  // Socket buffers take a few megabytes; then the queue passes its bound.
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    lan.ok("lan_broadcast", {{"payload", payload}});
    // `other` keeps reading, so only `t` falls behind.
    EXPECT_TRUE(other.ws->read().has_value());
    closed = lan.events.count("lan://closed") > 0;
  }
  ASSERT_TRUE(lan.events.wait_for("lan://closed"));
  EXPECT_EQ(lan.events.payload_at(*lan.events.wait_for("lan://closed")).at("clientId"), t.id());
  auto clients = lan.ok("lan_clients");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].at("clientId"), other.id());
}

// Many terminals joining at once give the desk a few lists, not one per
// terminal, and the last one is complete.
TEST(LanTerminal, ClientListsOfABurstAreMergedIntoTheNewest) {
  LanService lan;
  constexpr std::size_t kTerminals = 40;
  std::vector<std::unique_ptr<WsClient>> terminals;
  for (std::size_t i = 0; i < kTerminals; ++i) {
    std::string source = "127.0.3." + std::to_string(i + 1);  // one phone per address, like a real crowd
    terminals.push_back(
        std::make_unique<WsClient>(lan.port_number(), "?lane=" + std::to_string(i % 4 + 1), "/ws", source.c_str()));
    ASSERT_TRUE(terminals.back()->read().has_value());
  }
  ASSERT_TRUE(lan.events.wait_for("lan://clients", [&](const json& list) { return list.size() == kTerminals; }));
  // Nothing older arrives after the complete list.
  std::this_thread::sleep_for(ClientListEvents::kInterval * 3);
  auto events = lan.events.snapshot();
  std::vector<json> lists;
  for (auto& e : events)
    if (e.name == "lan://clients") lists.push_back(e.payload);
  EXPECT_EQ(lists.back().size(), kTerminals);
  EXPECT_LT(lists.size(), kTerminals / 2);
  for (std::size_t i = 1; i < lists.size(); ++i) EXPECT_GE(lists[i].size(), lists[i - 1].size());
}

TEST(LanTerminal, ServiceStopEndsEverySession) {
  LanService lan;
  auto a = connect_terminal(lan, "?lane=1");
  auto b = connect_terminal(lan, "?viewer=1");
  stop(*lan.slot.get());
  EXPECT_TRUE(lan.events.wait_count("lan://closed", 2));
  EXPECT_FALSE(a.ws->read());
  EXPECT_FALSE(b.ws->read());
  // Commands still answer on the state.
  EXPECT_EQ(lan.ok("lan_clients"), json::array());
}

TEST(LanTerminal, SilentPeersThatAnswerPingsStayAndSilentDeadOnesAreDropped) {
  LanService lan(std::chrono::milliseconds(400));
  auto awake = connect_terminal(lan, "?lane=1&name=Awake");
  auto asleep = connect_terminal(lan, "?lane=2&name=Gone");  // never reads again: no pong
  // Long after the idle time a push still reaches the phone that answers pings.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lan.ok("lan_broadcast", {{"payload", "{\"still\":1}"}});
  });
  auto text = awake.ws->read(std::chrono::seconds(5));
  later.join();
  EXPECT_EQ(text.value_or(""), R"({"type":"state","data":{"still":1}})");
  ASSERT_TRUE(lan.events.wait_for("lan://closed"));
  auto clients = lan.ok("lan_clients");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].at("name"), "Awake");
}

TEST(LanTerminal, StoppingTheServiceSendsACloseFrameFirst) {
  LanService lan;
  auto t = connect_terminal(lan, "?lane=1");
  lan.stop_service();
  EXPECT_FALSE(t.ws->read());
  EXPECT_EQ(t.ws->end_error, websocket::error::closed);
  EXPECT_EQ(t.ws->close_reason().code, websocket::close_code::going_away);
  EXPECT_EQ(std::string(t.ws->close_reason().reason.c_str()), "计时主机已停止服务");
}

}  // namespace
}  // namespace vl::lan::testing
