// The judge hello reader, the lane grant reader and the rules of reports as
// plain functions: tables of what judges may send and what they get.
#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "lan/judge_rules.h"
#include "lan/judge_wire.h"

namespace vl::lan {
namespace {

using namespace std::chrono_literals;

// A refusal is recorded as a test failure and a default hello is returned, so the calling test
// runs on and reports its other checks instead of stopping on an exception from `std::get`.
JudgeHello hello_of(const std::string& text) {
  auto read = read_judge_hello(parse_marking_repeats(text));
  if (auto* e = std::get_if<std::string>(&read)) ADD_FAILURE() << text << ": " << *e;
  return std::holds_alternative<JudgeHello>(read) ? std::get<JudgeHello>(read) : JudgeHello{};
}

// The fields keep what was sent, and the helper functions applied afterwards turn them into usable
// values: a cap between 1 and 4, an engine tag, a version text and the gates on real lanes.
TEST(JudgeHelloReader, DefaultsCapAndGates) {
  auto only_type = hello_of(R"({"type":"judge-hello"})");
  EXPECT_EQ(effective_cap(only_type.cap), 1);
  EXPECT_EQ(engine_tag(only_type.timing.engine), "vantlap/1");
  EXPECT_EQ(version_text(only_type.version), "—");
  EXPECT_FALSE(only_type.timing.independent);
  EXPECT_TRUE(declared_gates(only_type).empty());

  // The cap is brought into 1 to 4: 0 is raised to 1, while 9 and 255 are lowered to 4.
  const std::pair<const char*, int> caps[] = {{"0", 1}, {"1", 1}, {"3", 3}, {"9", 4}, {"255", 4}};
  for (auto [cap, effective] : caps)
    EXPECT_EQ(effective_cap(hello_of(std::string(R"({"cap":)") + cap + "}").cap), effective) << cap;

  // Lane 7 is out of range and lane 0 has no gates, so the two gates of lane 2 are all that
  // remains, in the order sent and in lower case. Version and engine lose their surrounding
  // spaces.
  auto h = hello_of(R"({"version":"  2.1 ","timing":{"independent":true,"engine":" cam/2 ","modes":["same-gate"]},
      "lanes":[{"lane":7,"gates":[{"kind":"start"}]},{"lane":2,"gates":[{"kind":"FINISH"},{"kind":"Start"}]},{"lane":0}]})");
  EXPECT_EQ(version_text(h.version), "2.1");
  EXPECT_EQ(engine_tag(h.timing.engine), "cam/2");
  EXPECT_EQ(h.timing.modes, std::vector<std::string>{"same-gate"});
  auto gates = declared_gates(h);
  // An assertion and not an expectation, because the lines below index into the list.
  ASSERT_EQ(gates.size(), 2u);
  EXPECT_EQ(gates[0].lane, 2u);
  EXPECT_EQ(gates[0].kind, "finish");
  EXPECT_EQ(gates[1].kind, "start");
}

TEST(JudgeHelloReader, ArrayFormsReadMembersInOrder) {
  // Position replaces the member name: timing is independent, engine, modes; a lane is number,
  // gates; a gate is its kind. Both forms can be mixed, as the two gates of lane 3 show, and `[4]`
  // is a lane without gates.
  auto h = hello_of(R"({"timing":[true,"vantlap/1",["split-gate"]],"lanes":[[3,[["both"],{"kind":"start"}]],[4]]})");
  EXPECT_TRUE(h.timing.independent);
  EXPECT_EQ(h.timing.engine, "vantlap/1");
  EXPECT_EQ(h.timing.modes, std::vector<std::string>{"split-gate"});
  ASSERT_EQ(h.lanes.size(), 2u);
  EXPECT_EQ(h.lanes[0].lane, 3u);
  ASSERT_EQ(h.lanes[0].gates.size(), 2u);
  EXPECT_EQ(h.lanes[0].gates[0].kind, "both");
  EXPECT_EQ(h.lanes[1].lane, 4u);
  // Unknown members, also a repeated one, are ignored; so are extra array elements.
  hello_of(R"({"extra":1,"extra":2,"timing":[false,"",[],"more"],"vendor":{"a":1,"a":2}})");
}

TEST(JudgeHelloReader, RefusesWhatDoesNotRead) {
  // Numbers must be whole and in range, null does not stand for a missing member, and a lane needs
  // its number as a gate needs its kind. A repeated member is refused when it is one the reader
  // knows, while repeated unknown ones pass in the test above.
  const char* bad[] = {
      R"({"cap":300})",
      R"({"cap":-1})",
      R"({"cap":1.5})",
      R"({"cap":"2"})",
      R"({"version":3})",
      R"({"version":null})",
      R"({"cap":1,"cap":2})",
      R"({"timing":{"engine":"a","engine":"b"}})",
      R"({"timing":"fast"})",
      R"({"timing":{"independent":1}})",
      R"({"timing":{"modes":["a",2]}})",
      R"({"lanes":{"lane":1}})",
      R"({"lanes":[{"gates":[]}]})",
      R"({"lanes":[[]]})",
      R"({"lanes":[{"lane":-2}]})",
      R"({"lanes":[{"lane":1,"lane":2}]})",
      R"({"lanes":[{"lane":1,"gates":[{}]}]})",
      R"({"lanes":[{"lane":1,"gates":[{"kind":5}]}]})",
      R"({"lanes":[{"lane":1,"gates":["start"]}]})",
  };
  for (const char* text : bad) {
    auto read = read_judge_hello(parse_marking_repeats(text));
    // Must stop the test on failure, since the next line takes the string out of the variant.
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
    EXPECT_FALSE(std::get<std::string>(read).empty()) << text;
  }
  // Text that is not JSON yields a discarded value instead of an exception, so callers have to
  // test for it before reading a hello.
  EXPECT_TRUE(parse_marking_repeats("{not json").is_discarded());
}

TEST(JudgeLaneGrants, NormalisedOrRefusedWithTheirTexts) {
  // Lane 3 appears twice, first as "delegate" and later without a timing; the merged entry stays
  // "delegate". The result is sorted by lane, and a missing timing becomes "host".
  auto g = read_lane_grants(json::parse(R"([{"lane":3,"timing":"delegate"},[1],{"lane":3},[2,"host"]])"));
  EXPECT_EQ(grants_json(g), json::parse(R"([{"lane":1,"timing":"host"},{"lane":2,"timing":"host"},{"lane":3,"timing":"delegate"}])"));
  EXPECT_TRUE(read_lane_grants(json::array()).empty());

  // One bad entry refuses the whole list, as lane 5 does after a valid lane 2. A bare `1` is no
  // entry, although `[1]` inside the list is.
  const std::pair<const char*, const char*> refused[] = {
      {R"([{"lane":0}])", "赛道编号超出范围：0"},
      {R"([{"lane":2},{"lane":5}])", "赛道编号超出范围：5"},
      {R"([{"lane":1,"timing":"judge"}])", "参数类型错误：lanes[].timing 应为 \"host\" 或 \"delegate\""},
      {R"([{"timing":"host"}])", "缺少参数：lanes[].lane"},
      {R"([1])", "参数类型错误：lanes 的元素应为 {lane, timing}"},
  };
  for (auto [lanes, text] : refused) {
    // The failure line is reached just when nothing was thrown. The error text is compared in full
    // because it is what the desk is shown.
    try {
      read_lane_grants(json::parse(lanes));
      ADD_FAILURE() << lanes << " was accepted";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), text) << lanes;
    }
  }
}

TEST(JudgeGrace, ValidForFewerThanThirtyWholeSecondsAndRestoresInOrder) {
  // All times are computed from this one instant, so the limit is tested without waiting.
  auto t0 = std::chrono::steady_clock::now();
  // Lane 2 has no timing entry of its own, which lets the loop below check that a restore does not
  // invent one.
  JudgeGrace entry{{1, 2, 3}, {{1, "delegate"}, {3, "delegate"}}, t0};
  EXPECT_TRUE(grace_valid(entry, t0 + 29s));
  EXPECT_TRUE(grace_valid(entry, t0 + 29900ms));
  EXPECT_FALSE(grace_valid(entry, t0 + 30s));

  struct Case {
    std::vector<std::uint64_t> others;
    std::uint8_t cap;
    std::vector<std::uint64_t> lanes;
  };
  // Each row gives the lanes held by others, the cap and the result. In the third, lane 1 is
  // taken, so a cap of 2 yields 2 and 3; counting the cap first would leave just 2.
  const Case cases[] = {{{}, 4, {1, 2, 3}}, {{}, 2, {1, 2}}, {{1}, 2, {2, 3}}, {{1, 2, 3}, 4, {}}};
  for (const auto& c : cases) {
    auto r = restore_grants(entry, c.others, c.cap);
    EXPECT_EQ(r.lanes, c.lanes);
    // Compares the presence of a timing entry, not its value: lanes 1 and 3 must keep theirs and
    // lane 2 must still have none.
    for (auto lane : r.lanes) EXPECT_EQ(r.timing.count(lane), entry.lane_timing.count(lane)) << lane;
  }
}

TEST(JudgeReports, GateChecksLaneTimingAndThreshold) {
  // Lane 1 has no timing entry and is therefore timed by the host; lane 2 is delegated and lane 3
  // is not granted. These three situations drive the table.
  JudgeGrants g{"Cam", {1, 2}, {{2, "delegate"}}, 0.6};
  struct Case {
    const char* msg;
    const char* code;  // nullptr: passed on
    const char* message;
  };
  // A missing confidence and one that is not a number both pass, while 0 is a real value and is
  // refused. A lane that is missing or sent as a string is read as 0, which no judge holds.
  const Case cases[] = {
      {R"({"lane":1,"confidence":0.6})", nullptr, ""},
      {R"({"lane":1,"confidence":1})", nullptr, ""},
      {R"({"lane":1})", nullptr, ""},
      {R"({"lane":1,"confidence":"high"})", nullptr, ""},
      {R"({"lane":1,"confidence":0.59})", "LOW_CONFIDENCE", "置信度 0.59 低于主机阈值 0.60，本次不计时"},
      {R"({"lane":1,"confidence":0})", "LOW_CONFIDENCE", "置信度 0.00 低于主机阈值 0.60，本次不计时"},
      {R"({"lane":2})", "MODE_MISMATCH", "该赛道托管计时中，不应再上报过门事件"},
      {R"({"lane":3})", "LANE_NOT_ASSIGNED", "第 3 号赛道未授权给本判定器"},
      {R"({"lane":"1"})", "LANE_NOT_ASSIGNED", "第 0 号赛道未授权给本判定器"},
      {R"({})", "LANE_NOT_ASSIGNED", "第 0 号赛道未授权给本判定器"},
  };
  for (const auto& c : cases) {
    auto decided = judge_gate(g, json::parse(c.msg));
    // Rows without a code are accepted reports and carry no refusal to inspect.
    if (!c.code) {
      EXPECT_TRUE(std::holds_alternative<json>(decided)) << c.msg;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Refused>(decided)) << c.msg;
    EXPECT_EQ(std::get<Refused>(decided).code, c.code) << c.msg;
    EXPECT_EQ(std::get<Refused>(decided).message, c.message) << c.msg;
  }
  // A report without a confidence is passed on as 1.0, and one without a time as null, so a
  // receiver can tell that the judge gave no time.
  auto defaults = std::get<json>(judge_gate(g, json::parse(R"({"lane":1})")));
  EXPECT_EQ(defaults, json::parse(R"({"requestId":0,"name":"Cam","lane":1,"at":null,"seq":0,"gateKind":"both","gateId":"","confidence":1.0})"));
  auto sent = std::get<json>(judge_gate(g, json::parse(R"({"lane":1,"at":12.5,"seq":7,"requestId":"r1","gateKind":"start","gateId":"g1","confidence":0.9})")));
  EXPECT_EQ(sent, json::parse(R"({"requestId":"r1","name":"Cam","lane":1,"at":12.5,"seq":7,"gateKind":"start","gateId":"g1","confidence":0.9})"));
  // The answer takes `seq` and `requestId` from the report itself, with 0 for whichever is
  // missing.
  EXPECT_EQ(json::parse(refusal_ack(json::parse(R"({"seq":3})"), {"X", "y"})),
            json::parse(R"({"code":"X","message":"y","ok":false,"requestId":0,"seq":3,"type":"judge-ack"})"));
}

TEST(JudgeReports, EventsAndTimingOnlyOnDelegatedLanes) {
  // Here lane 2 is marked "host" explicitly; it is refused for events just like a lane with no
  // timing entry that was not delegated.
  JudgeGrants g{"Cam", {1, 2}, {{1, "delegate"}, {2, "host"}}, 0.6};
  EXPECT_EQ(std::get<Refused>(judge_event(g, json::parse(R"({"lane":2})"))).message, "第 2 号赛道未托管给本判定器");
  EXPECT_EQ(std::get<Refused>(judge_event(g, json::parse(R"({"lane":3})"))).code, "LANE_NOT_ASSIGNED");
  EXPECT_EQ(std::get<json>(judge_event(g, json::parse(R"({"lane":1})"))),
            json::parse(R"({"requestId":0,"name":"Cam","seq":0,"lane":1,"kind":"lap","status":null,"laps":[],
                "currentLapMs":0,"totalMs":0,"bestLapMs":null,"lapCount":null,"mode":null})"));

  // Of the five elements one survives. Lane 2 is timed by the host, lane 5 is not granted, "1" is
  // a string and 7 is no object; the unusable ones are dropped without an error.
  auto timing = json::parse(R"({"lanes":[{"lane":1,"status":"running"},{"lane":2},{"lane":5},{"lane":"1"},7]})");
  EXPECT_EQ(judge_timing_lanes(g, timing), json::parse(R"([{"lane":1,"status":"running"}])"));
  EXPECT_TRUE(judge_timing_lanes(g, json::parse(R"({"lanes":[{"lane":2}]})")).empty());
  // An object in place of the array counts as an empty list.
  EXPECT_TRUE(judge_timing_lanes(g, json::parse(R"({"lanes":{"lane":1}})")).empty());
}

TEST(JudgeReports, TwoDecimals) {
  // Two digits are written even when they are zeros, which keeps the threshold in the refusal text
  // at "0.60".
  EXPECT_EQ(two_decimals(0.5), "0.50");
  EXPECT_EQ(two_decimals(0.595), "0.59");  // 0.595 is stored just below
  EXPECT_EQ(two_decimals(1), "1.00");
}

}  // namespace
}  // namespace vl::lan
