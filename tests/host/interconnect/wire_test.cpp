// The discovery datagrams and the rules around them, without sockets.
#include <gtest/gtest.h>

#include "interconnect/discovery_wire.h"
#include "interconnect/interconnect_state.h"
#include "interconnect/scan.h"
#include "lan/text.h"

namespace vl::interconnect {
namespace {

using namespace std::chrono_literals;

// The text must match exactly, case included, once white space is trimmed from both ends. Trimming
// covers Unicode spaces such as U+3000, but neither a NUL nor a stray byte like 0xFF.
TEST(InterconnectWire, OnlyTheProbeTextAfterTrimmingIsAProbe) {
  // The case with a NUL needs its explicit length of 19, that is 18 characters and the NUL. Built
  // from the bare literal, the string would end before the NUL and be a valid probe.
  const std::pair<std::string, bool> cases[] = {
      {"vantlap/discover/1", true},
      {"vantlap/discover/1\n", true},
      {"vantlap/discover/1\r\n", true},
      {" \tvantlap/discover/1 \u3000", true},
      {"vantlap/discover/2", false},
      {"vantlap/discover/10", false},
      {"VANTLAP/discover/1", false},
      {"vantlap/discover/", false},
      {"vantlap/discover/1\xFF", false},
      {"vantlap/ discover/1", false},
      {"{\"t\":\"vantlap/discover/1\"}", false},
      {std::string("vantlap/discover/1\0", 19), false},
      {"", false},
  };
  for (const auto& [datagram, probe] : cases) EXPECT_EQ(is_probe(datagram), probe) << datagram;
}

TEST(InterconnectWire, ReplyIsCompactInItsMemberOrderWithNonAsciiAsIs) {
  EXPECT_EQ(reply_datagram("一号场主机", 8765, "周六积分赛"),
            R"({"host":"一号场主机","id":"一号场主机-8765","port":8765,"race":"周六积分赛","t":"vantlap/host/1"})");
  // Quotes, backslashes and line breaks are escaped in the id as well as in the host, since the id
  // is the host name, a hyphen and the port. Port 0 is written like any other.
  EXPECT_EQ(reply_datagram("a\"b\\c", 0, "x\ny"),
            R"({"host":"a\"b\\c","id":"a\"b\\c-0","port":0,"race":"x\ny","t":"vantlap/host/1"})");
  // What a desk sends, a desk reads back.
  auto back = read_reply(reply_datagram("桌面 B", 65535, "夜赛"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->host, "桌面 B");
  EXPECT_EQ(back->id, "桌面 B-65535");
  EXPECT_EQ(back->port, 65535);
  EXPECT_EQ(back->race, "夜赛");
}

// Member order, unknown members and white space around the object do not matter. A missing member,
// a wrong type, another tag, a wrapping array or text after the object makes the whole reply
// unreadable.
TEST(InterconnectWire, RepliesAreReadOnlyWithEveryMemberPresentAndOfItsType) {
  // The port must be a JSON integer from 0 to 65535. So 65536 and -1 fail, and so does 8765.0,
  // which is a whole number but is written as a floating-point one.
  const std::pair<std::string, bool> cases[] = {
      {R"({"host":"A","id":"A-8765","port":8765,"race":"R","t":"vantlap/host/1"})", true},
      {R"( {"t":"vantlap/host/1","race":"R","port":0,"id":"A-0","host":"A","extra":[1]} )" "\n", true},
      {R"({"host":"A","id":"A-1","port":65535,"race":"","t":"vantlap/host/1"})", true},
      {R"({"host":"A","id":"A-1","port":70000,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":65536,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":"8765","race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":-1,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":8765.5,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":8765.0,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":null,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":8765,"t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":8765,"race":"R"})", false},
      {R"({"id":"A-1","port":8765,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","port":8765,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":1,"id":"A-1","port":8765,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":["A"],"port":8765,"race":"R","t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":8765,"race":{},"t":"vantlap/host/1"})", false},
      {R"({"host":"A","id":"A-1","port":8765,"race":"R","t":"vantlap/host/2"})", false},
      {R"([{"host":"A","id":"A-1","port":8765,"race":"R","t":"vantlap/host/1"}])", false},
      {R"({"host":"A","id":"A-1","port":8765,"race":"R","t":"vantlap/host/1"} x)", false},
      {"vantlap/discover/1", false},
      {"", false},
  };
  for (const auto& [datagram, readable] : cases) EXPECT_EQ(read_reply(datagram).has_value(), readable) << datagram;
}

TEST(InterconnectWire, InvalidUtf8InARepliedNameIsReplacedNotFatal) {
  // 0xFF can start no sequence and 0xC3 lacks its second byte, which gives two replacements. ED A0
  // 80 would encode a surrogate: A0 may not follow ED, so each of the three bytes is replaced by
  // itself.
  auto r = read_reply("{\"host\":\"A\xFF\xC3\",\"id\":\"x\",\"port\":1,\"race\":\"\xED\xA0\x80\",\"t\":\"vantlap/host/1\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host, "A\uFFFD\uFFFD");
  EXPECT_EQ(r->race, "\uFFFD\uFFFD\uFFFD");
  // The name must be valid UTF-8 from here on, because nlohmann::json throws by default when it
  // dumps a string that is not.
  EXPECT_TRUE(lan::is_valid_utf8(r->host));
}

TEST(InterconnectWire, Utf8ReplacementCountsMaximalSubparts) {
  // A sequence that starts well and breaks off becomes one U+FFFD, as with E7 BB. Bytes that
  // cannot belong together count singly: 90 may not follow F4, so F4 90 80 80 gives four.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"终端", "终端"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE7\xBB", "\uFFFD"},          // cut short: one replacement
      {"\xE7\xBBx", "\uFFFDx"},
      {"\xC0\x80", "\uFFFD\uFFFD"},    // overlong lead is never valid
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80\xBF", "\uFFFD\uFFFD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lan::replace_invalid_utf8(in), out);
}

// No value means 1200 ms, and everything else is held between 300 and 5000 ms. Fractions are cut
// off, so 2500.7 gives 2500.
TEST(InterconnectWire, ScanWindowIsClamped) {
  // 1e300 fits no integer type, and converting such a double is undefined in C++. The limit
  // therefore has to apply while the value is still a double.
  const std::pair<std::optional<double>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 1200ms}, {50.0, 300ms},   {-5.0, 300ms},   {300.0, 300ms},   {301.0, 301ms},
      {2500.7, 2500ms},       {4999.0, 4999ms}, {5000.0, 5000ms}, {60000.0, 5000ms}, {1e300, 5000ms},
  };
  // value_or(-1) is for the failure message alone; it stands for the case without a value.
  for (const auto& [in, window] : cases) EXPECT_EQ(scan_window(in), window) << in.value_or(-1);
}

TEST(InterconnectWire, ProbeTargetsGoPortByPortBroadcastFirst) {
  // The IPv6 address is left out, which leaves the broadcast and two addresses for each of three
  // ports: nine targets.
  auto targets = probe_targets({"192.168.1.5", "fe80::1", "10.0.0.2"}, 8755, 8757);
  std::vector<std::string> shown;
  for (const auto& t : targets) shown.push_back(t.address().to_string() + ":" + std::to_string(t.port()));
  EXPECT_EQ(shown, (std::vector<std::string>{"255.255.255.255:8755", "192.168.1.5:8755", "10.0.0.2:8755",
                                             "255.255.255.255:8756", "192.168.1.5:8756", "10.0.0.2:8756",
                                             "255.255.255.255:8757", "192.168.1.5:8757", "10.0.0.2:8757"}));
  // With no known address the broadcast still goes to each of the ten ports.
  EXPECT_EQ(probe_targets({}, 8755, 8764).size(), 10u);
}

// COMPUTERNAME is looked at first, then HOSTNAME, then the system's own name. The first one that
// exists decides: if it is blank or not valid UTF-8, the fixed default is used and the later
// sources are not tried.
TEST(InterconnectWire, DefaultHostNameIsTheComputerName) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    std::optional<std::string> system;
    std::string name;
  } cases[] = {
      {{{"COMPUTERNAME", " 一号场 "}, {"HOSTNAME", "h"}}, "s", "一号场"},
      {{{"HOSTNAME", "\tpits\n"}}, "s", "pits"},
      {{}, "desk-7", "desk-7"},
      {{{"COMPUTERNAME", "  "}, {"HOSTNAME", "h"}}, "s", "计时主机"},
      {{}, std::nullopt, "计时主机"},
      {{{"COMPUTERNAME", "\xFF"}}, "s", "计时主机"},
  };
  for (const auto& c : cases) {
    // A missing key gives nullopt and a blank value gives a string. The two must stay apart, since
    // only the missing one lets the next source be asked.
    auto env = [&](const char* key) -> std::optional<std::string> {
      auto it = c.env.find(key);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(default_host_name(env, [&] { return c.system; }), c.name);
  }
}

}  // namespace
}  // namespace vl::interconnect
