/*
 * Turns the JSON of a judge's hello and the desk's lane grants into typed values. A hello must go
 * through parse_marking_repeats first, which puts a binary mark in place of a repeated member's
 * value; Record then raises a Fault when a reader asks for that member. The nested readers pass
 * their position down as text, so a fault names its exact place, and read_judge_hello turns it
 * into a returned string. Lane grants take a separate path and report errors by throwing
 * CommandError.
 */
#include "lan/judge_wire.h"
#include "lan/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/command_registry.h"

namespace vl::lan {
namespace {

// The mark left on a repeated member: a binary value, which JSON text has not.
const json& repeat_mark() {
  static const json mark = json::binary({});
  return mark;
}
bool is_repeat(const json& v) { return v.is_binary(); }

// Carries the finished error text from any depth of the hello up to read_judge_hello, where it is
// caught.
struct Fault {
  std::string text;
};

// The members of one record, whether given as an object or as an array in
// member order. Missing members read as null pointers.
class Record {
 public:
  // Keeps members_ in step with names, one pointer per name, null where absent. The pointers lead
  // into v, so v must outlive the record.
  Record(const json& v, std::initializer_list<const char*> names, const std::string& where) : where_(where) {
    if (v.is_object()) {
      for (const char* n : names) {
        auto it = v.find(n);
        if (it == v.end()) {
          members_.push_back(nullptr);
          continue;
        }
        // Only names asked for are checked, so a repeated unknown member is no error.
        if (is_repeat(*it)) throw Fault{path(n) + "：成员重复"};
        members_.push_back(&*it);
      }
    } else if (v.is_array()) {
      std::size_t i = 0;
      // Surplus elements are ignored and absent ones read as missing: for lane and gates, the
      // array [2] gives lane 2 and no gates.
      for (auto it = names.begin(); it != names.end(); ++it, ++i) members_.push_back(i < v.size() ? &v[i] : nullptr);
    } else {
      throw Fault{(where.empty() ? std::string("判定器能力声明") : where) + "：应为对象或数组"};
    }
    names_.assign(names.begin(), names.end());
  }

  const json* get(std::size_t i) const { return members_[i]; }
  std::string at(std::size_t i) const { return path(names_[i]); }

  // Only an absent member reads as empty. An explicit null is present and fails the type check, as
  // it does in boolean and list.
  std::string text(std::size_t i) const {
    const json* v = get(i);
    if (!v) return "";
    if (!v->is_string()) throw Fault{at(i) + "：应为文本"};
    return v->get<std::string>();
  }
  bool boolean(std::size_t i) const {
    const json* v = get(i);
    if (!v) return false;
    if (!v->is_boolean()) throw Fault{at(i) + "：应为 true 或 false"};
    return v->get<bool>();
  }
  // The limit is inclusive: with max 255, 255 passes, while 256, -1 and 2.0 are faults.
  std::uint64_t unsigned_required(std::size_t i, std::uint64_t max) const {
    const json* v = get(i);
    if (!v) throw Fault{at(i) + "：缺少必填成员"};
    auto u = unsigned_value(*v);
    if (!u || *u > max) throw Fault{at(i) + "：应为 0~" + std::to_string(max) + " 的整数"};
    return *u;
  }
  // A null result means the list is absent, which callers treat like an empty one.
  const json* list(std::size_t i) const {
    const json* v = get(i);
    if (v && !v->is_array()) throw Fault{at(i) + "：应为数组"};
    return v;
  }

 private:
  // Inside "lanes[0]" the member lane becomes "lanes[0].lane"; at the top level, where the
  // position is empty, the name stands alone.
  std::string path(const char* name) const { return where_.empty() ? std::string(name) : where_ + "." + name; }
  std::string where_;
  std::vector<const char*> names_;
  std::vector<const json*> members_;
};

JudgeTimingCap read_timing(const json& v, const std::string& where) {
  // The indexes used below follow the order of these names, which is also the member order of the
  // array form, so neither may change alone.
  Record r(v, {"independent", "engine", "modes"}, where);
  JudgeTimingCap t;
  t.independent = r.boolean(0);
  t.engine = r.text(1);
  if (const json* modes = r.list(2)) {
    for (std::size_t i = 0; i < modes->size(); ++i) {
      if (!(*modes)[i].is_string()) throw Fault{r.at(2) + "[" + std::to_string(i) + "]：应为文本"};
      t.modes.push_back((*modes)[i].get<std::string>());
    }
  }
  return t;
}

JudgeLaneDecl read_lane(const json& v, const std::string& where) {
  Record r(v, {"lane", "gates"}, where);
  JudgeLaneDecl d;
  // Any unsigned value is accepted; lane 9, say, is not a fault in the hello.
  d.lane = r.unsigned_required(0, UINT64_MAX);
  if (const json* gates = r.list(1)) {
    for (std::size_t i = 0; i < gates->size(); ++i) {
      Record g((*gates)[i], {"kind"}, r.at(1) + "[" + std::to_string(i) + "]");
      // Checked separately because text alone would read a missing kind as an empty string.
      if (!g.get(0)) throw Fault{g.at(0) + "：缺少必填成员"};
      d.gates.push_back({g.text(0)});
    }
  }
  return d;
}

}  // namespace

// Follows the parser's events with a stack of open containers. In {"cap":1,"cap":2} the first key
// is noted and 1 is kept; the second key is found again, so 2 is replaced by the mark, which then
// overwrites the 1 stored under that key.
json parse_marking_repeats(std::string_view frame) {
  // One frame per open object or array: the keys seen so far and whether
  // the value now being read belongs to a key seen before.
  struct Level {
    bool object = false;
    std::vector<std::string> keys;
    bool repeated = false;
  };
  std::vector<Level> levels;
  auto mark_if_repeated = [&](json& parsed) {
    // Array elements have no keys, so only a value directly inside an object can be marked.
    if (!levels.empty() && levels.back().object && levels.back().repeated) {
      parsed = repeat_mark();
      levels.back().repeated = false;
    }
  };
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        levels.push_back({true, {}, false});
        break;
      case json::parse_event_t::array_start:
        levels.push_back({false, {}, false});
        break;
      case json::parse_event_t::key: {
        auto& l = levels.back();
        const auto& k = parsed.get_ref<const std::string&>();
        l.repeated = std::find(l.keys.begin(), l.keys.end(), k) != l.keys.end();
        if (!l.repeated) l.keys.push_back(k);
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The closed container is itself a value of its parent, so its own level must go first;
        // otherwise the parent's repeated flag would not be seen.
        levels.pop_back();
        mark_if_repeated(parsed);
        break;
      case json::parse_event_t::value:
        mark_if_repeated(parsed);
        break;
    }
    // Keeps every value; returning false would make the parser discard it.
    return true;
  };
  return json::parse(frame.begin(), frame.end(), cb, false);
}

std::variant<JudgeHello, std::string> read_judge_hello(const json& message) {
  try {
    Record r(message, {"version", "cap", "timing", "lanes"}, "");
    JudgeHello h;
    h.version = r.text(0);
    // The check against 255 comes before the cast, so no value is cut. Without the member, cap
    // stays 0.
    if (r.get(1)) h.cap = static_cast<std::uint8_t>(r.unsigned_required(1, 255));
    if (const json* t = r.get(2)) h.timing = read_timing(*t, "timing");
    if (const json* lanes = r.list(3))
      for (std::size_t i = 0; i < lanes->size(); ++i)
        h.lanes.push_back(read_lane((*lanes)[i], "lanes[" + std::to_string(i) + "]"));
    return h;
  } catch (const Fault& f) {
    return f.text;
  }
}

std::optional<std::uint64_t> unsigned_value(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Covers values built in code from signed integers; the parser itself stores non-negative
  // integers as unsigned. A float such as 2.0 matches neither branch.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_member(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  return it == o.end() ? std::nullopt : unsigned_value(*it);
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::vector<LaneGrant> read_lane_grants(const json& lanes) {
  std::vector<LaneGrant> out;
  for (const auto& el : lanes) {
    const json* lane = nullptr;
    const json* timing = nullptr;
    if (el.is_object()) {
      if (auto it = el.find("lane"); it != el.end()) lane = &*it;
      if (auto it = el.find("timing"); it != el.end()) timing = &*it;
    } else if (el.is_array()) {
      if (!el.empty()) lane = &el[0];
      if (el.size() > 1) timing = &el[1];
    } else {
      throw CommandError("参数类型错误：lanes 的元素应为 {lane, timing}");
    }
    // Also reached by an empty array element, which has no first entry.
    if (!lane) throw CommandError("缺少参数：lanes[].lane");
    auto n = unsigned_value(*lane);
    if (!n) throw CommandError("参数类型错误：lanes[].lane 应为非负整数");
    if (!is_lane(*n)) throw CommandError("赛道编号超出范围：" + std::to_string(*n));
    // An element without timing is granted with host timing.
    LaneGrant g{*n, kTimingHost};
    if (timing) {
      if (!timing->is_string() || (*timing != kTimingHost && *timing != kTimingDelegate))
        throw CommandError("参数类型错误：lanes[].timing 应为 \"host\" 或 \"delegate\"");
      g.timing = timing->get<std::string>();
    }
    // The first element for a lane wins: lane 2 as delegate, lane 2 as host, then lane 1 gives
    // lane 1 and lane 2 as delegate. Repeats are dropped only after their own checks, so a
    // malformed one still throws.
    bool seen = std::any_of(out.begin(), out.end(), [&](const LaneGrant& o) { return o.lane == g.lane; });
    if (!seen) out.push_back(std::move(g));
  }
  std::stable_sort(out.begin(), out.end(), [](const LaneGrant& a, const LaneGrant& b) { return a.lane < b.lane; });
  return out;
}

json grants_json(const std::vector<LaneGrant>& grants) {
  // Starts as an array so that no grants give [] and not null.
  json out = json::array();
  for (const auto& g : grants) out.push_back({{"lane", g.lane}, {"timing", g.timing}});
  return out;
}

}  // namespace vl::lan
