// Reading the connection query, the admission rules, and the same rules seen
// through a real WebSocket handshake.
#include "lan/admission.h"

#include "lan/text.h"
#include "lan_test_support.h"

namespace vl::lan::testing {
namespace {

// The reader keeps its own copy of the map, so it may outlive the argument. A missing variable
// gives nullopt, which admit() treats differently from a blank one.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LanQuery, ReadsEveryKeyAndIgnoresUnknownOnes) {
  // Covers the decoding in one go: "+" becomes a space, %2F a slash, and the percent-encoded bytes
  // join into UTF-8 text. The empty parts left by "&&" are skipped.
  auto r = parse_connection_query("lane=3&name=%E7%94%B2+%E4%B9%99&viewer=1&judge=0&clientKey=k%2F1&other=zz&&");
  ASSERT_TRUE(std::holds_alternative<ConnectionQuery>(r));
  auto q = std::get<ConnectionQuery>(r);
  EXPECT_EQ(q.lane, 3u);
  EXPECT_EQ(q.name, "甲 乙");
  EXPECT_EQ(q.viewer, 1);
  EXPECT_EQ(q.judge, 0);
  EXPECT_EQ(q.client_key, "k/1");
}

TEST(LanQuery, RefusesValuesThatDoNotReadAsTheirType) {
  // The lane is read as an unsigned 64-bit number and the flags as 8-bit ones, so
  // 18446744073709551616 and 256 are each one too high. A repeated key is refused, and so is a
  // name that does not decode to valid UTF-8.
  for (const char* bad : {"lane=-1", "lane=x", "lane=", "lane=1.5", "lane=18446744073709551616", "viewer=256",
                          "judge=-1", "viewer=", "name=%E7%94", "lane=1&lane=2", "lane=%zz",
                          "name=%FF"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_connection_query(bad)));
  }
  // The value of an unknown key is not checked, so x=%FF passes. A malformed escape is no error in
  // itself either: it is fine in a name, while lane=%zz fails because it is not a number.
  for (const char* good : {"", "lane=18446744073709551615", "viewer=255", "name=", "x=%zz", "x=%FF", "lane=007", "name=%zz%4"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(std::holds_alternative<ConnectionQuery>(parse_connection_query(good)));
  }
}

// A query and what admit() must make of it. The cases that give no usable name expect the default
// for their role.
struct AdmitCase {
  const char* query;
  Role role;
  std::uint64_t lane;
  const char* name;
};

TEST(LanAdmission, LaneClampRoleAndNames) {
  auto env = env_of({{"COMPUTERNAME", "  DESK-01 "}});
  // Lanes are clamped to 1 to 4, so 9 becomes 4 and 0 becomes 1. A flag counts only when it is
  // exactly 1: judge=2&viewer=3 is still a phone. Names are trimmed and then cut to 16 characters,
  // which turns the 20 letters a to t into a to p.
  const AdmitCase cases[] = {
      {"lane=9", Role::Phone, 4, "终端·4号道"},
      {"lane=0", Role::Phone, 1, "终端·1号道"},
      {"", Role::Phone, 1, "终端·1号道"},
      {"lane=2&viewer=2", Role::Phone, 2, "终端·2号道"},
      {"lane=3&name=%20%20%E3%80%80", Role::Phone, 3, "终端·3号道"},
      {"name=abcdefghijklmnopqrst", Role::Phone, 1, "abcdefghijklmnop"},
      {"name=%E4%B8%80%E4%BA%8C%E4%B8%89%E5%9B%9B%E4%BA%94%E5%85%AD%E4%B8%83%E5%85%AB%E4%B9%9D%E5%8D%81"
       "%E4%B8%80%E4%BA%8C%E4%B8%89%E5%9B%9B%E4%BA%94%E5%85%AD%E4%B8%83%E5%85%AB",
       Role::Phone, 1, "一二三四五六七八九十一二三四五六"},
      {"name=+%20Pilot+A%20", Role::Phone, 1, "Pilot A"},
      {"viewer=1", Role::PcTerminal, 1, "DESK-01"},
      {"viewer=1&name=Mirror", Role::PcTerminal, 1, "Mirror"},
      {"judge=1", Role::Judge, 1, "视觉判定器"},
      {"judge=1&name=Gate+Cam", Role::Judge, 1, "Gate Cam"},
      {"judge=2&viewer=3", Role::Phone, 1, "终端·1号道"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // std::get throws if the query was refused, so a broken case fails here and is not judged by
    // the admission rules.
    auto q = std::get<ConnectionQuery>(parse_connection_query(c.query));
    auto a = admit(q, env);
    ASSERT_TRUE(std::holds_alternative<Admission>(a));
    EXPECT_EQ(std::get<Admission>(a).role, c.role);
    EXPECT_EQ(std::get<Admission>(a).lane, c.lane);
    EXPECT_EQ(std::get<Admission>(a).name, c.name);
  }
}

// Each of the two roles is allowed alone; asking for both gives a refusal with its own status and
// text instead of a choice between them.
TEST(LanAdmission, JudgeTogetherWithViewerIsRefused) {
  auto q = std::get<ConnectionQuery>(parse_connection_query("judge=1&viewer=1"));
  auto a = admit(q, env_of({}));
  ASSERT_TRUE(std::holds_alternative<Refusal>(a));
  EXPECT_EQ(std::get<Refusal>(a).status, 400u);
  EXPECT_EQ(std::get<Refusal>(a).body, "判定器不能与只读镜像身份同时使用");
}

TEST(LanAdmission, PcTerminalDefaultNameFromTheEnvironment) {
  auto q = std::get<ConnectionQuery>(parse_connection_query("viewer=1"));
  auto name = [&](std::map<std::string, std::string> vars) { return std::get<Admission>(admit(q, env_of(vars))).name; };
  EXPECT_EQ(name({{"HOSTNAME", "racehost"}}), "racehost");
  EXPECT_EQ(name({{"COMPUTERNAME", "PC"}, {"HOSTNAME", "racehost"}}), "PC");
  // A blank COMPUTERNAME does not fall through to HOSTNAME; it leads straight to the fixed
  // default.
  EXPECT_EQ(name({{"COMPUTERNAME", "   "}, {"HOSTNAME", "racehost"}}), "计时主机");
  EXPECT_EQ(name({}), "计时主机");
  // Default names are cut to 16 characters as well.
  EXPECT_EQ(name({{"COMPUTERNAME", "A-VERY-LONG-COMPUTER-NAME"}}), "A-VERY-LONG-COMP");
}

TEST(LanText, Utf8TrimAndCut) {
  EXPECT_TRUE(is_valid_utf8("终端·1"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));        // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));    // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  // U+3000 and the no-break space U+00A0 are trimmed like ordinary spaces, while the space inside
  // the text stays.
  EXPECT_EQ(trim_unicode("\u3000 a b\u00A0\t"), "a b");
  EXPECT_EQ(trim_unicode(" \u2003 "), "");
  // Counts code points, not bytes: each of these takes four bytes, so the first two are eight
  // bytes long.
  EXPECT_EQ(first_scalars("😀😀😀", 2), "😀😀");
  EXPECT_EQ(first_scalars("ab", 16), "ab");
}

TEST(LanAdmission, OverTheWire) {
  LanService lan;
  auto port = lan.port_number();

  // The three terminals stay in scope to the end of the test, because the client list below shows
  // those still connected.
  auto t9 = connect_terminal(lan, "?lane=9");
  EXPECT_EQ(t9.welcome.at("lane"), 4);
  auto t0 = connect_terminal(lan, "?lane=0&name=%20%20");
  EXPECT_EQ(t0.welcome.at("lane"), 1);
  auto v2 = connect_terminal(lan, "?lane=2&viewer=2&name=abcdefghijklmnopqrstu");
  EXPECT_EQ(v2.welcome.at("lane"), 2);

  // Each refusal is tried twice: a WebSocket client sees the handshake fail, and a plain upgrade
  // request shows the HTTP status and text behind it.
  EXPECT_TRUE(WsClient(port, "?lane=-1").refused);
  EXPECT_EQ(upgrade_reply(port, "?lane=-1").status, 400u);
  EXPECT_TRUE(WsClient(port, "?judge=1&viewer=1").refused);
  auto both = upgrade_reply(port, "?judge=1&viewer=1");
  EXPECT_EQ(both.status, 400u);
  EXPECT_EQ(both.body, "判定器不能与只读镜像身份同时使用");
  EXPECT_EQ(both.header(http::field::content_type), "text/plain; charset=utf-8");

  // viewer 2 is a phone terminal: listed among the clients, no "lanes" message.
  auto clients = lan.ok("lan_clients");
  // They joined on lanes 4, 1 and 2 but are listed as 1, 2 and 4, so the list goes by lane. The
  // refused connections left no entry.
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0].at("name"), "终端·1号道");
  EXPECT_EQ(clients[1].at("name"), "abcdefghijklmnop");
  EXPECT_EQ(clients[1].at("lane"), 2);
  EXPECT_EQ(clients[2].at("lane"), 4);
  EXPECT_EQ(lan.ok("lan_viewers"), json::array());
}

}  // namespace
}  // namespace vl::lan::testing
