// Judge sessions over real sockets: admission and its refusals, reports and
// acknowledgements, the clock exchange, the grace period, lane grants and
// revocations, and what judges do to phone terminals.
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

// Both members are sent together because a settings object without `enabled` reads back as
// disabled, as the last test in this file shows. Calling it again mid-test replaces the threshold
// for judges that are already connected.
void enable(LanService& lan, double threshold = 0.6) {
  lan.ok("lan_judge_set_settings", {{"settings", {{"enabled", true}, {"minConfidence", threshold}}}});
}

// The list replaces whatever the judge held before, so a test that adds lane 4 to lanes 1 to 3
// must name all four, and an empty list takes everything away. The judge is also sent a
// "judge-assign" message, which a test has to read before it can check any later answer on that
// socket.
json grant(LanService& lan, std::uint64_t id, json lanes) {
  return lan.ok("lan_judge_assign", {{"clientId", id}, {"lanes", std::move(lanes)}});
}

// Events named `name` seen so far, in order.
std::vector<json> payloads(LanService& lan, const std::string& name) {
  std::vector<json> out;
  // The snapshot is a copy taken under the sink's lock, so events arriving during the loop cannot
  // disturb it.
  for (auto& e : lan.events.snapshot())
    if (e.name == name) out.push_back(e.payload);
  return out;
}

// Lane 7 lies outside the four lanes and "FINISH" is in capitals, so the judge list shows a single
// gate, "finish" on lane 2. No engine is named, which counts as the host's own "vantlap/1" and
// therefore permits delegated timing.
const json kCapable = json::parse(R"({"cap":4,"version":"1.2","timing":{"independent":true,"modes":["same-gate"]},
    "lanes":[{"lane":2,"gates":[{"kind":"FINISH"}]},{"lane":7,"gates":[{"kind":"start"}]}]})");

// Follows one connection from the socket to the judge list. The messages sent before the hello are
// proved unanswered by the order of reads: the first text to come back is the welcome.
TEST(LanJudge, HelloIsWelcomedAndListed) {
  LanService lan;
  enable(lan);
  WsClient raw(lan.port_number(), "?judge=1&name=%20Cam%20");
  // Waiting for a list of one makes sure the session is registered before `lan_judges` is asked
  // for element 0.
  ASSERT_TRUE(lan.events.wait_for("lan://judges", [](const json& p) { return p.size() == 1; }));
  EXPECT_EQ(lan.ok("lan_judges")[0].at("ready"), false);
  // Before the hello nothing is answered.
  raw.send(R"({"type":"ping"})");
  raw.send(R"({"type":"sync","t1":1})");
  raw.send(R"({"type":"judge-gate","lane":1})");
  raw.send("not json");
  json hello = kCapable;
  hello["type"] = "judge-hello";
  raw.send(hello.dump());
  // The text is compared as written, so the order of members counts too. The name arrives as " Cam
  // " after URL decoding and is shown trimmed.
  EXPECT_EQ(raw.read(), R"({"cap":4,"clientId":1,"engine":"vantlap/1","lanes":[],"minConfidence":0.6,"name":"Cam","role":"judge","type":"welcome"})");
  EXPECT_EQ(lan.ok("lan_judges"), json::parse(R"([{"address":"127.0.0.1","cap":4,"clientId":1,"engine":"vantlap/1",
      "gates":[{"kind":"finish","lane":2}],"lanes":[],"modes":["same-gate"],"name":"Cam","ready":true,
      "timingCapable":true,"version":"1.2"}])"));
  // A second hello changes nothing and gets no answer.
  raw.send(R"({"type":"judge-hello","cap":1})");
  // The ping makes the silence visible: had the second hello been answered, that answer would be
  // read here in place of the pong. The cap of 4, checked last, shows that the cap of 1 was not
  // taken over either.
  raw.send(R"({"type":"ping"})");
  auto pong = json::parse(*raw.read());
  EXPECT_EQ(pong.at("type"), "pong");
  EXPECT_TRUE(pong.at("at").is_number());
  EXPECT_EQ(lan.ok("lan_judges")[0].at("cap"), 4);
}

// Covers the two refusals a hello can meet before lanes matter: judges switched off on the host,
// and a hello that does not read. In both cases the answer is delivered first and the connection
// ends afterwards.
TEST(LanJudge, RefusedHellosCloseAfterTheirAnswer) {
  LanService lan;
  {
    WsClient j(lan.port_number(), "?judge=1&name=Off");
    j.send(R"({"type":"judge-hello"})");
    EXPECT_EQ(j.read(), R"({"code":"JUDGE_DISABLED","message":"比赛主机未开启判定器接入","type":"rejected"})");
    // An empty read can mean a close or a missed deadline, so `timed_out` is checked as well: it
    // must stay false for the end to count as the host's doing.
    EXPECT_FALSE(j.read(2s));
    EXPECT_FALSE(j.timed_out);
  }
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline"));
  // Client list pushes are left out, which leaves the sequence of judge events to compare. The
  // refusal is reported before the close, and the offline event follows the close.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& e : lan.events.snapshot())
      if (e.name != "lan://clients") out.push_back(e.name);
    return out;
  }();
  EXPECT_EQ(names, (std::vector<std::string>{"lan://judges", "lan://judges", "lan://judge-rejected", "lan://closed",
                                             "lan://judge-offline", "lan://judges"}));
  EXPECT_EQ(payloads(lan, "lan://judge-rejected")[0],
            json::parse(R"({"clientId":1,"code":"JUDGE_DISABLED","message":"比赛主机未开启判定器接入"})"));
  // A judge that was never admitted still gets an offline event, with an empty lane list.
  EXPECT_EQ(payloads(lan, "lan://judge-offline")[0],
            json::parse(R"({"clientId":1,"graceSeconds":30,"lanes":[],"name":"Off"})"));

  enable(lan);
  WsClient bad(lan.port_number(), "?judge=1");
  // A cap has to fit 0 to 255, so 300 makes the whole hello unreadable instead of being lowered to
  // 4.
  bad.send(R"({"type":"judge-hello","cap":300})");
  auto rejected = json::parse(*bad.read());
  EXPECT_EQ(rejected.at("code"), "BAD_HELLO");
  // Just the fixed beginning of the text is checked, since the rest describes the particular
  // reading error.
  EXPECT_TRUE(rejected.at("message").get<std::string>().starts_with("判定器能力声明格式不正确：")) << rejected;
  EXPECT_FALSE(bad.read(2s));
}

// Two limits are tried in turn: at most four judges waiting without lanes, and no strangers once
// all four lanes are granted. A grace entry, found by `clientKey`, gets a returning judge past the
// second limit.
TEST(LanJudge, AdmissionLimitsUnlessAGraceEntryExists) {
  LanService lan;
  enable(lan);
  // Four judges that have not said hello keep a fifth out.
  std::vector<std::unique_ptr<WsClient>> pending;
  for (int i = 0; i < 4; ++i) pending.push_back(std::make_unique<WsClient>(lan.port_number(), "?judge=1"));
  // All four must be registered before the fifth says hello, or the host could still count fewer
  // than four and admit it.
  ASSERT_TRUE(lan.events.wait_for("lan://judges", [](const json& p) { return p.size() == 4; }));
  WsClient fifth(lan.port_number(), "?judge=1");
  fifth.send(R"({"type":"judge-hello"})");
  EXPECT_EQ(json::parse(*fifth.read()).at("message"), "待授权的判定器已达 4 台，请先在主机上处理");
  // Destroying the clients closes their sockets and frees the four waiting places for the judges
  // below.
  pending.clear();
  // Five offline events are due: one for each of the four pending judges and one for the refused
  // fifth.
  ASSERT_TRUE(lan.events.wait_count("lan://judge-offline", 5)) << lan.events.count("lan://judge-offline");

  auto a = connect_judge(lan, "?judge=1&name=A", {{"cap", 4}});
  grant(lan, a.id(), json::parse("[[1],[2],[3]]"));
  auto b_first = connect_judge(lan, "?judge=1&name=B&clientKey=kb");
  // With lanes 1 to 3 held by A, this fills the last lane. It also gives B something to leave
  // behind when it drops.
  grant(lan, b_first.id(), json::parse("[[4]]"));
  b_first.ws->close();
  // The match on the name is needed because five earlier offline events are already recorded and
  // would satisfy a plain wait at once.
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline", [](const json& p) { return p.at("name") == "B"; }));
  // Lane 4 is free again as soon as B is offline, even though its grace entry still exists. A now
  // holds all four lanes, which is what makes the next newcomer unwelcome.
  grant(lan, a.id(), json::parse("[[1],[2],[3],[4]]"));

  WsClient stranger(lan.port_number(), "?judge=1&clientKey=other");
  stranger.send(R"({"type":"judge-hello"})");
  EXPECT_EQ(json::parse(*stranger.read()),
            json::parse(R"({"code":"ALL_LANES_TAKEN","message":"4 条赛道已全部授权给其它判定器，无法接入新的判定器","type":"rejected"})"));
  // B's grace entry lets it in, without any of A's lanes.
  auto b = connect_judge(lan, "?judge=1&name=B&clientKey=kb");
  EXPECT_EQ(b.welcome.at("lanes"), json::array());
}

// Each round drops a judge, moves the service's clock by `age` and reconnects with the same key.
// At 29 seconds lanes and timing come back; at 30 the welcome has no lanes.
TEST(LanJudge, GraceRestoresLanesForTwentyNineSecondsNotThirty) {
  LanService lan;
  enable(lan);
  for (long long age : {29'000LL, 30'000LL}) {
    SCOPED_TRACE(age);
    // The skew is cleared before the judge connects, so its drop is stamped with unshifted time
    // and the later shift is the full age.
    lan.clock_skew_ms = 0;
    // Each round uses its own key, so an entry left by the first round cannot be restored in the
    // second.
    auto j = connect_judge(lan, "?judge=1&name=Gr&clientKey=key-" + std::to_string(age), kCapable);
    grant(lan, j.id(), json::parse(R"([[2,"delegate"],[3,"delegate"]])"));
    // Offline events pile up over both rounds, so the waits below are relative to this count: one
    // more for the drop, two more after the reconnected judge has closed.
    std::size_t before = lan.events.count("lan://judge-offline");
    j.ws->close();
    ASSERT_TRUE(lan.events.wait_count("lan://judge-offline", before + 1));
    EXPECT_EQ(payloads(lan, "lan://judge-offline").back().at("lanes"), json::parse("[2,3]"));
    // Shifting the clock replaces half a minute of waiting. The real time that passes adds to the
    // age, so the first round has just under one second to reconnect before 29 becomes 30.
    lan.clock_skew_ms = age;
    auto back = connect_judge(lan, "?judge=1&name=Gr&clientKey=key-" + std::to_string(age), kCapable);
    if (age < 30'000) {
      EXPECT_EQ(back.welcome.at("lanes"), json::parse("[2,3]"));
      // The timing of each lane is restored along with the lane; both come back as "delegate" and
      // not as the default "host".
      EXPECT_EQ(lan.ok("lan_judges")[0].at("lanes"),
                json::parse(R"([{"lane":2,"timing":"delegate"},{"lane":3,"timing":"delegate"}])"));
      lan.ok("lan_judge_revoke", {{"clientId", back.id()}});
    } else {
      EXPECT_EQ(back.welcome.at("lanes"), json::array());
    }
    // Its offline event must land before the next round counts them.
    back.ws->close();
    ASSERT_TRUE(lan.events.wait_count("lan://judge-offline", before + 2));
  }
}

// The entry holds lanes 1, 2 and 3, lane 1 has gone to another judge, and the returning judge
// declares a cap of 2. Lane 1 is skipped before the cap is counted, so the result is 2 and 3 and
// not just 2.
TEST(LanJudge, GraceRestoreStopsAtTheCapAndSkipsOtherJudgesLanes) {
  LanService lan;
  enable(lan);
  auto j = connect_judge(lan, "?judge=1&name=K&clientKey=k", {{"cap", 3}});
  grant(lan, j.id(), json::parse("[[1],[2],[3]]"));
  j.ws->close();
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline"));
  auto other = connect_judge(lan, "?judge=1&name=O", {{"cap", 1}});
  grant(lan, other.id(), json::parse("[[1]]"));
  auto back = connect_judge(lan, "?judge=1&name=K&clientKey=k", {{"cap", 2}});
  EXPECT_EQ(back.welcome.at("lanes"), json::parse("[2,3]"));
  // The entry was used up: a second reconnect gets nothing back.
  back.ws->close();
  ASSERT_TRUE(lan.events.wait_count("lan://judge-offline", 2));
  // Lane 1 is freed so that nothing but the contents of the grace entry can keep it from coming
  // back.
  lan.ok("lan_judge_revoke", {{"clientId", other.id()}});
  // The second close left a new entry with the lanes held at that moment, 2 and 3. With a cap of 1
  // its first lane, 2, is restored; the first entry began with lane 1 and would have given that
  // one.
  auto again = connect_judge(lan, "?judge=1&name=K&clientKey=k", {{"cap", 1}});
  EXPECT_EQ(again.welcome.at("lanes"), json::parse("[2]"));
}

TEST(LanJudge, GateReportsPassTheThresholdOrAreAcknowledged) {
  LanService lan;
  enable(lan);
  auto j = connect_judge(lan, "?judge=1&name=Gate", kCapable);
  grant(lan, j.id(), json::parse(R"([[1],[2,"delegate"]])"));
  // Reading the assignment here clears the socket, so the next text is the answer to the first
  // report. A grant without a timing is sent out as "host".
  EXPECT_EQ(j.ws->read_json(), json::parse(R"({"lanes":[{"lane":1,"timing":"host"},{"lane":2,"timing":"delegate"}],"type":"judge-assign"})"));

  // 0.59 is below 0.60, so the report is refused, and its `seq` and `requestId` come back for the
  // judge to match the answer to its report.
  j.ws->send(R"({"type":"judge-gate","lane":1,"confidence":0.59,"seq":4,"requestId":9})");
  EXPECT_EQ(j.ws->read(), R"({"code":"LOW_CONFIDENCE","message":"置信度 0.59 低于主机阈值 0.60，本次不计时","ok":false,"requestId":9,"seq":4,"type":"judge-ack"})");
  // Lane 2 is granted, but as delegated; gate reports belong to lanes that the host times.
  j.ws->send(R"({"type":"judge-gate","lane":2})");
  EXPECT_EQ(j.ws->read_json().at("code"), "MODE_MISMATCH");
  j.ws->send(R"({"type":"judge-gate","lane":3,"seq":1})");
  EXPECT_EQ(j.ws->read_json().at("message"), "第 3 号赛道未授权给本判定器");
  // A confidence equal to the threshold passes. The absent `requestId` and `gateId` reach the
  // event as 0 and an empty string.
  j.ws->send(R"({"type":"judge-gate","lane":1,"confidence":0.6,"at":1234.5,"seq":5,"gateKind":"finish"})");
  auto at = lan.events.wait_for("judge://gate");
  ASSERT_TRUE(at);
  EXPECT_EQ(lan.events.payload_at(*at),
            json::parse(R"({"at":1234.5,"clientId":1,"confidence":0.6,"gateId":"","gateKind":"finish","lane":1,"name":"Gate","requestId":0,"seq":5})"));
  // The count of one shows that the three refused reports produced no event.
  EXPECT_EQ(lan.events.count("judge://gate"), 1u);

  // The threshold is the host's: 0.5 now lets 0.55 through.
  enable(lan, 0.5);
  j.ws->send(R"({"type":"judge-gate","lane":1,"confidence":0.55})");
  EXPECT_TRUE(lan.events.wait_count("judge://gate", 2));
}

// The mirror image of the gate rules: timing and event reports are taken for delegated lanes, and
// lane 2, granted as "host", is treated like a lane the judge does not hold.
TEST(LanJudge, HostedTimingAndEventsOnlyForDelegatedLanes) {
  LanService lan;
  enable(lan);
  auto j = connect_judge(lan, "?judge=1&name=Self", kCapable);
  grant(lan, j.id(), json::parse(R"([[1,"delegate"],[2,"host"]])"));
  j.ws->read_json();
  // This report names just the host-timed lane, so nothing is left after filtering and no event is
  // sent. The count further down confirms it.
  j.ws->send(R"({"type":"judge-timing","lanes":[{"lane":2}]})");
  // Lanes 2 and 5 are dropped from the list without an answer, while lane 1 is passed on with its
  // members unchanged.
  j.ws->send(R"({"type":"judge-timing","lanes":[{"lane":1,"status":"running","totalMs":5},{"lane":2},{"lane":5}]})");
  auto t = lan.events.wait_for("judge://timing");
  ASSERT_TRUE(t);
  EXPECT_EQ(lan.events.payload_at(*t),
            json::parse(R"({"clientId":1,"lanes":[{"lane":1,"status":"running","totalMs":5}],"name":"Self"})"));
  EXPECT_EQ(lan.events.count("judge://timing"), 1u);

  // Unlike a timing report, an event on the wrong lane is answered. The `requestId` is echoed as
  // the string it was, not turned into a number.
  j.ws->send(R"({"type":"judge-event","lane":2,"seq":8,"requestId":"x"})");
  EXPECT_EQ(j.ws->read(), R"({"code":"LANE_NOT_ASSIGNED","message":"第 2 号赛道未托管给本判定器","ok":false,"requestId":"x","seq":8,"type":"judge-ack"})");
  // Members left out here appear in the event with their defaults: null for `status` and
  // `bestLapMs`, and 0 for `currentLapMs` and `requestId`.
  j.ws->send(R"({"type":"judge-event","lane":1,"seq":9,"kind":"lap","laps":[1000],"totalMs":1000,"lapCount":3,"mode":"same-gate"})");
  auto e = lan.events.wait_for("judge://event");
  ASSERT_TRUE(e);
  EXPECT_EQ(lan.events.payload_at(*e),
            json::parse(R"({"bestLapMs":null,"clientId":1,"currentLapMs":0,"kind":"lap","lane":1,"lapCount":3,"laps":[1000],
                "mode":"same-gate","name":"Self","requestId":0,"seq":9,"status":null,"totalMs":1000})"));
}

TEST(LanJudge, SyncEchoesT1AndStampsTheHostClockOnce) {
  LanService lan;
  enable(lan);
  auto j = connect_judge(lan, "?judge=1");
  // Reading the host clock before and after the exchange brackets the stamp, which proves that
  // `t2` comes from the same clock as `lan_clock_ms`.
  double before = lan.ok("lan_clock_ms").get<double>();
  j.ws->send(R"({"type":"sync","t1":{"any":"value"}})");
  auto s = j.ws->read_json();
  // `t1` is returned as it came, even as an object, so the host does not interpret it. When it is
  // missing, 0 is sent back.
  EXPECT_EQ(s.at("t1"), json::parse(R"({"any":"value"})"));
  // Equal values mean the clock is read once per answer, with no separate stamp for receiving and
  // sending.
  EXPECT_EQ(s.at("t2"), s.at("t3"));
  EXPECT_GE(s.at("t2").get<double>(), before);
  EXPECT_LE(s.at("t2").get<double>(), lan.ok("lan_clock_ms").get<double>());
  j.ws->send(R"({"type":"sync"})");
  EXPECT_EQ(j.ws->read_json().at("t1"), 0);
  // "bye" ends the connection and the session.
  j.ws->send(R"({"type":"bye"})");
  EXPECT_FALSE(j.ws->read(2s));
  EXPECT_FALSE(j.ws->timed_out);
  EXPECT_TRUE(lan.events.wait_for("lan://judge-offline"));
}

// Runs through the refusals of a grant, then checks normalisation, conflicts with other holders
// and the empty list. The refused cases come first and must leave no lane taken, since lanes 1 and
// 3 are granted right after them.
TEST(LanJudge, GrantRulesAndTexts) {
  LanService lan;
  enable(lan);
  auto plain = connect_judge(lan, "?judge=1&name=Plain", {{"cap", 2}});
  auto other_engine = connect_judge(lan, "?judge=1&name=Eng", {{"cap", 1}, {"timing", {{"independent", true}, {"engine", "cam/9"}}}});
  // This judge stays without a hello for the whole test, so it remains listed but not ready for a
  // grant.
  WsClient shaking(lan.port_number(), "?judge=1&name=Shake");
  auto phone = connect_terminal(lan, "?lane=2");
  ASSERT_TRUE(lan.events.wait_for("lan://judges", [](const json& p) { return p.size() == 3; }));
  // Without a welcome the client does not know its own id, so it is looked up by name in the judge
  // list.
  std::uint64_t shaking_id = 0;
  for (auto& j : lan.ok("lan_judges"))
    if (j.at("name") == "Shake") shaking_id = j.at("clientId");

  struct Case {
    std::uint64_t id;
    const char* lanes;
    std::string text;
  };
  // Each row breaks one rule. Three lanes exceed the declared cap of 2, and delegation needs both
  // independent timing and the host's engine tag: `plain` lacks the first, `other_engine` the
  // second.
  const Case cases[] = {
      {plain.id(), "[[0]]", "赛道编号超出范围：0"},
      {999, "[[1]]", "该判定器已断开"},
      {phone.id(), "[[1]]", "只有判定器才能被授权赛道"},
      {shaking_id, "[[1]]", "判定器还在握手，请稍后再授权"},
      {plain.id(), "[[1],[2],[3]]", "该判定器最多接管 2 条赛道"},
      {plain.id(), R"([[1,"delegate"]])", "该判定器没有独立计时能力，只能做主机计时"},
      {other_engine.id(), R"([[1,"delegate"]])", "判定器计时版本（cam/9）与主机（vantlap/1）不一致，不能托管计时"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lan.error("lan_judge_assign", {{"clientId", c.id}, {"lanes", json::parse(c.lanes)}}), c.text) << c.lanes;

  // Three entries fit a cap of 2 because the repeated lane 3 is merged first; the answer is sorted
  // by lane.
  EXPECT_EQ(grant(lan, plain.id(), json::parse("[[3],[1],[3]]")),
            json::parse(R"([{"lane":1,"timing":"host"},{"lane":3,"timing":"host"}])"));
  EXPECT_EQ(lan.error("lan_judge_assign", {{"clientId", other_engine.id()}, {"lanes", json::parse("[[3]]")}}),
            "第 3 号赛道已被其它终端占用");
  // A PC terminal holding lane 4 blocks a judge in the same way as another judge does, and with
  // the same text.
  auto pc = connect_terminal(lan, "?viewer=1");
  lan.ok("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {4}}});
  EXPECT_EQ(lan.error("lan_judge_assign", {{"clientId", other_engine.id()}, {"lanes", json::parse("[[4]]")}}),
            "第 4 号赛道已被其它终端占用");
  // The first command lists lanes held by judges, the second also those held by PC terminals,
  // hence the extra lane 4.
  EXPECT_EQ(lan.ok("lan_judge_lanes"), json::parse("[1,3]"));
  EXPECT_EQ(lan.ok("lan_judge_occupied"), json::parse("[1,3,4]"));

  // An empty list takes every lane away.
  plain.ws->read_json();
  EXPECT_EQ(grant(lan, plain.id(), json::array()), json::array());
  EXPECT_EQ(plain.ws->read(), R"({"lanes":[],"type":"judge-assign"})");
  EXPECT_EQ(lan.ok("lan_judge_lanes"), json::array());
}

TEST(LanJudge, RevokeTakesGivenOrAllLanes) {
  LanService lan;
  enable(lan);
  auto j = connect_judge(lan, "?judge=1&name=R", {{"cap", 4}});
  grant(lan, j.id(), json::parse("[[1],[2],[4]]"));
  j.ws->read_json();
  // The answer keeps the order of the request and leaves out lane 3, which the judge did not hold.
  // That is why it reads 4, 1.
  EXPECT_EQ(lan.ok("lan_judge_revoke", {{"clientId", j.id()}, {"lanes", {4, 3, 1}}}), json::parse("[4,1]"));
  EXPECT_EQ(j.ws->read(), R"({"lanes":[4,1],"reason":"比赛主机收回了赛道判定权","type":"judge-revoke"})");
  // Without a `lanes` member everything the judge still holds is revoked, here lane 2.
  EXPECT_EQ(lan.ok("lan_judge_revoke", {{"clientId", j.id()}}), json::parse("[2]"));
  EXPECT_EQ(j.ws->read_json().at("lanes"), json::parse("[2]"));
  // A revocation that finds nothing still pushes the judge list to the desk once, but the judge
  // itself is told nothing.
  std::size_t lists = lan.events.count("lan://judges");
  EXPECT_EQ(lan.ok("lan_judge_revoke", {{"clientId", j.id()}}), json::array());
  EXPECT_EQ(lan.events.count("lan://judges"), lists + 1);
  j.ws->send(R"({"type":"ping"})");
  EXPECT_EQ(j.ws->read_json().at("type"), "pong");  // no "judge-revoke" came first

  auto phone = connect_terminal(lan, "?lane=1");
  EXPECT_EQ(lan.error("lan_judge_revoke", {{"clientId", phone.id()}}), "只有判定器才有赛道授权");
  EXPECT_EQ(lan.error("lan_judge_revoke", {{"clientId", 999}}), "该判定器已断开");
}

// The judge check runs before anything moves: a refused hand-over takes no
// lane from another PC terminal and no master from a phone.
TEST(LanJudge, HandOverRefusedForAJudgeLaneChangesNothing) {
  LanService lan;
  enable(lan);
  auto holder = connect_terminal(lan, "?viewer=1&name=H");
  auto asker = connect_terminal(lan, "?viewer=1&name=K");
  // Lane 3 gets a phone as master so that a hand-over has something to take away besides the
  // holder's lane 1.
  auto master = connect_terminal(lan, "?lane=3&name=M");
  lan.ok("lan_pc_control", {{"clientId", holder.id()}, {"lanes", {1}}});
  EXPECT_EQ(holder.ws->read(), R"({"lanes":[1],"type":"lanes"})");
  lan.ok("lan_set_master", {{"clientId", master.id()}, {"master", true}});
  // Takes the role message off the socket; otherwise the last check would read it instead of the
  // push.
  master.ws->read();
  auto j = connect_judge(lan, "?judge=1&name=J&clientKey=jk");
  grant(lan, j.id(), json::parse("[[4]]"));

  // The request breaks two rules, and the text shows which is tested first: the limit of two lanes
  // comes before the judge's claim on lane 4.
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", asker.id()}, {"lanes", {1, 3, 4}}}), "每台 PC 终端最多接管 2 条赛道");
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", asker.id()}, {"lanes", {4, 1}}}),
            "第 4 号赛道已授权给视觉判定器，不能再下放给 PC 终端");
  // Lane 3 stands before the judge's lane 4 here. Handling the lanes one after another would have
  // removed the master before the refusal was reached.
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", asker.id()}, {"lanes", {3, 4}}}),
            "第 4 号赛道已授权给视觉判定器，不能再下放给 PC 终端");
  EXPECT_EQ(lan.ok("lan_viewers"), json::parse(R"([{"clientId":1,"lane":1,"lanes":[1],"name":"H"},
                                                   {"clientId":2,"lane":1,"lanes":[],"name":"K"}])"));
  for (auto& c : lan.ok("lan_clients"))
    if (c.at("clientId") == master.id()) EXPECT_EQ(c.at("master"), true);
  // Nothing was queued to any of them: the next text each gets is this push.
  lan.ok("lan_broadcast", {{"payload", "{}"}});
  for (auto* t : {&holder, &asker, &master}) EXPECT_EQ(t->ws->read(), R"({"type":"state","data":{}})");
}

// A granted lane turns its phones into viewers, at the grant and again at a grace restore. Lane 3
// has a master of its own, which shows that other lanes are left alone.
TEST(LanJudge, GrantTakesPhonesOffAndPhoneRolesRefuseJudgeLanes) {
  LanService lan;
  enable(lan);
  auto master = connect_terminal(lan, "?lane=2&name=M");
  auto other_lane = connect_terminal(lan, "?lane=3&name=O");
  lan.ok("lan_set_master", {{"clientId", master.id()}, {"master", true}});
  lan.ok("lan_set_master", {{"clientId", other_lane.id()}, {"master", true}});
  master.ws->read_json();
  other_lane.ws->read_json();
  auto j = connect_judge(lan, "?judge=1&name=J&clientKey=jk");
  grant(lan, j.id(), json::parse("[[2]]"));
  EXPECT_EQ(master.ws->read(), R"({"authorized":false,"master":false,"type":"role"})");
  for (auto& c : lan.ok("lan_clients"))
    if (c.at("clientId") == other_lane.id()) EXPECT_EQ(c.at("master"), true);

  const std::string taken = "第 2 号赛道已授权给视觉判定器，手机终端只能只读查看";
  // Both ways of giving a phone control are refused with the same text while a judge holds its
  // lane.
  EXPECT_EQ(lan.error("lan_set_master", {{"clientId", master.id()}, {"master", true}}), taken);
  EXPECT_EQ(lan.error("lan_authorize", {{"clientId", master.id()}, {"allow", true}}), taken);
  auto pc = connect_terminal(lan, "?viewer=1");
  EXPECT_EQ(lan.error("lan_pc_control", {{"clientId", pc.id()}, {"lanes", {2}}}),
            "第 2 号赛道已授权给视觉判定器，不能再下放给 PC 终端");
  // A judge is no phone: roles are refused on it, and nothing reaches the others.
  const std::string no_role = "判定器不参与终端授权，请在「判定器」里按赛道授权";
  EXPECT_EQ(lan.error("lan_set_master", {{"clientId", j.id()}, {"master", true}}), no_role);
  // Even withdrawing permission is refused on a judge, so the answer depends on the kind of client
  // and not on the value asked for.
  EXPECT_EQ(lan.error("lan_authorize", {{"clientId", j.id()}, {"allow", false}}), no_role);

  // A restore after a drop takes the phone off again.
  j.ws->close();
  ASSERT_TRUE(lan.events.wait_for("lan://judge-offline"));
  // Once the judge is offline its lane can have a master again, although the grace entry is still
  // valid.
  lan.ok("lan_set_master", {{"clientId", master.id()}, {"master", true}});
  // The first message since the demotion is this promotion, so the refused role commands above
  // sent the phone nothing.
  EXPECT_EQ(master.ws->read_json().at("master"), true);
  auto back = connect_judge(lan, "?judge=1&name=J&clientKey=jk");
  EXPECT_EQ(back.welcome.at("lanes"), json::parse("[2]"));
  EXPECT_EQ(master.ws->read(), R"({"authorized":false,"master":false,"type":"role"})");
}

TEST(LanJudge, SendAndBroadcastReachJudgesOnly) {
  LanService lan;
  enable(lan);
  auto j = connect_judge(lan, "?judge=1&name=S");
  WsClient shaking(lan.port_number(), "?judge=1");
  // The handshake can end before the session is registered: a broadcast
  // reaches it only once the desk's judge list holds it.
  ASSERT_TRUE(lan.events.wait_for("lan://judges", [](const json& list) { return list.size() == 2; }));
  auto phone = connect_terminal(lan, "?lane=1");
  // The payload goes out exactly as given, with "type" still first, whereas messages built by the
  // host have their members sorted.
  EXPECT_EQ(lan.ok("lan_judge_send", {{"clientId", j.id()}, {"payload", R"({"type":"judge-config"})"}}), true);
  EXPECT_EQ(j.ws->read(), R"({"type":"judge-config"})");
  // A client that is no judge and an id that does not exist both answer false; neither is an
  // error, unlike in the grant commands.
  EXPECT_EQ(lan.ok("lan_judge_send", {{"clientId", phone.id()}, {"payload", "{}"}}), false);
  EXPECT_EQ(lan.ok("lan_judge_send", {{"clientId", 999}, {"payload", "{}"}}), false);
  lan.ok("lan_judge_broadcast", {{"payload", R"({"type":"judge-command","action":"reset-all"})"}});
  EXPECT_EQ(j.ws->read(), R"({"type":"judge-command","action":"reset-all"})");
  // The broadcast also reaches a judge that has not said hello yet.
  EXPECT_EQ(shaking.read(), R"({"type":"judge-command","action":"reset-all"})");
  lan.ok("lan_broadcast", {{"payload", "{}"}});
  // The state push is the first text the phone gets after its welcome, which proves that neither
  // the direct send nor the judge broadcast went to it.
  EXPECT_EQ(phone.ws->read(), R"({"type":"state","data":{}})");

  EXPECT_EQ(lan.ok("lan_judge_settings"), json::parse(R"({"enabled":true,"minConfidence":0.6})"));
  // An empty settings object switches judges off, because a missing `enabled` counts as false.
  lan.ok("lan_judge_set_settings", {{"settings", json::object()}});
  EXPECT_EQ(lan.ok("lan_judge_settings"), json::parse(R"({"enabled":false,"minConfidence":0.6})"));
}

}  // namespace
}  // namespace vl::lan::testing
