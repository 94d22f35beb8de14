/*
 * Turns the raw query of a connection into either an admission or a refusal.
 * parse_connection_query() splits and decodes the text and checks each value's form; admit() then
 * takes the typed result, settles role and lane, and fills in a name where none was given. Nothing
 * is kept between calls, and the environment is read only through the function passed in.
 */
#include "lan/admission.h"
#include "lan/lanes.h"

#include <algorithm>

#include "lan/text.h"

namespace vl::lan {

// Signs, spaces and empty text are refused; leading zeros are accepted.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With max = 255 and 25 read so far, a next digit 5
    // gives (255 - 5) / 10 = 25 and passes, while 6 gives 249 / 10 = 24 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a '%' among the last two characters is kept
      // literally. "%41" becomes "A", while "%4" stays "%4".
      int hi = i + 2 < text.size() ? hex(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        out.push_back(c);  // not an escape: kept as it stands
        continue;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The first bad field ends the reading, and its message is returned in place of the query.
// Splitting comes before decoding, so an escaped '&' or '=' stays part of its key or value.
std::variant<ConnectionQuery, std::string> parse_connection_query(std::string_view query) {
  ConnectionQuery q;
  bool seen[5] = {};
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key_text = percent_decode(pair.substr(0, eq), true);
    // A key without '=' reads as an empty value: a bare "lane" is refused as no number, a bare
    // "name" gives an empty name.
    auto value_text = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    auto* key = &key_text;
    auto* value = &value_text;
    static constexpr const char* kKeys[5] = {"lane", "name", "viewer", "judge", "clientKey"};
    int which = -1;
    for (int k = 0; k < 5; ++k)
      if (*key == kKeys[k]) which = k;
    if (which < 0) continue;
    if (!is_valid_utf8(*value)) return "Invalid query string: " + *key + ": not UTF-8 text";
    // Keys are compared after decoding, so an escaped spelling of a key counts as a repeat too.
    if (seen[which]) return "Invalid query string: duplicate field `" + *key + "`";
    seen[which] = true;
    switch (which) {
      case 0:
        q.lane = parse_unsigned(*value);
        if (!q.lane) return "Invalid query string: lane: `" + *value + "` is not an unsigned 64-bit number";
        break;
      case 1:
        q.name = std::move(*value);
        break;
      case 2:
      case 3: {
        auto v = parse_unsigned(*value, 255);
        if (!v) return "Invalid query string: " + *key + ": `" + *value + "` is not an unsigned 8-bit number";
        (which == 2 ? q.viewer : q.judge) = static_cast<std::uint8_t>(*v);
        break;
      }
      case 4:
        q.client_key = std::move(*value);
        break;
    }
  }
  return q;
}

std::variant<Admission, Refusal> admit(const ConnectionQuery& query, const EnvReader& env) {
  bool judge = query.judge == 1, viewer = query.viewer == 1;
  if (judge && viewer) return Refusal{400, kJudgeViewerRefusal};
  Admission a;
  a.role = judge ? Role::Judge : viewer ? Role::PcTerminal : Role::Phone;
  // A missing lane becomes 1, and so does 0; a number above kLaneCount becomes kLaneCount.
  a.lane = std::clamp<std::uint64_t>(query.lane.value_or(1), 1, kLaneCount);
  a.client_key = query.client_key.value_or("");

  std::string name = query.name ? trim_unicode(*query.name) : std::string();
  // A name of nothing but white space is treated like a missing one. The phone's default uses the
  // clamped lane, so it must be built after the clamp.
  if (name.empty()) {
    switch (a.role) {
      case Role::Judge:
        name = "视觉判定器";
        break;
      case Role::PcTerminal: {
        auto computer = env("COMPUTERNAME");
        if (!computer) computer = env("HOSTNAME");
        name = computer && is_valid_utf8(*computer) ? trim_unicode(*computer) : std::string();
        if (name.empty()) name = "计时主机";
        break;
      }
      case Role::Phone:
        name = "终端·" + std::to_string(a.lane) + "号道";
        break;
    }
  }
  // The cut applies to default names as well, so a long computer name is shortened too.
  a.name = first_scalars(name, 16);
  if (a.name.empty()) a.name = "手机终端";
  return a;
}

}  // namespace vl::lan
