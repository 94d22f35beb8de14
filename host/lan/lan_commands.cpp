// The LAN commands of the command bridge: service info and QR picture, the
// terminal list and roles, PC-terminal lanes, state pushes, reference results
// and the host clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "lan/address_list.h"
#include "lan/host_clock.h"
#include "lan/judge_commands.h"
#include "lan/lanes.h"
#include "lan/live_commands.h"
#include "lan/service_api.h"
#include "lan/qr_svg.h"
#include "lan/service_impl.h"

namespace vl::lan {
namespace {

constexpr const char* kMissing = "局域网服务未启动";
constexpr const char* kGone = "该终端已断开";
// Judges get lanes through grants; a role would reach every lane-0 session.
constexpr const char* kJudgeNoRole = "判定器不参与终端授权，请在「判定器」里按赛道授权";
constexpr const char* kStatePrefix = "{\"type\":\"state\",\"data\":";

std::string lane_text(std::uint64_t lane) { return std::to_string(lane); }

// Queues the "role" message to every session of `lane`; runs under the lock.
void roles_of_lane(Registry& reg, std::uint64_t lane, std::vector<Delivery>& out) {
  for (auto& [id, r] : reg.sessions)
    if (r.lane == lane) out.push_back({r.outbox, make_text(role_message(r))});
}

std::vector<std::uint64_t> normalised_lanes(const json& lanes) {
  std::vector<std::uint64_t> out;
  for (const auto& v : lanes) {
    if (!v.is_number()) throw CommandError("参数类型错误：lanes 应为数字数组");
    double d = v.get<double>();
    if (is_lane(d)) out.push_back(static_cast<std::uint64_t>(d));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

SessionId client_id(const json& args) {
  auto id = arg::integer(args, "clientId");
  return id < 0 ? 0 : static_cast<SessionId>(id);
}

json authorize(SharedState& state, SessionId id, bool allow) {
  std::vector<Delivery> out;
  state.locked([&](Registry& reg) {
    auto* r = reg.find(id);
    if (!r) throw CommandError(kGone);
    if (r->pc_terminal) throw CommandError("只读镜像不参与授权");
    if (r->judge) throw CommandError(kJudgeNoRole);
    if (allow && reg.judge_holds(r->lane))
      throw CommandError("第 " + lane_text(r->lane) + " 号赛道已授权给视觉判定器，手机终端只能只读查看");
    r->authorized = allow;
    reg.settle(*r);
    roles_of_lane(reg, r->lane, out);
  });
  deliver(out);
  state.emit_client_list();
  return nullptr;
}

json set_master(SharedState& state, SessionId id, bool master) {
  std::vector<Delivery> out;
  state.locked([&](Registry& reg) {
    auto* r = reg.find(id);
    if (!r) throw CommandError(kGone);
    if (r->pc_terminal) throw CommandError("只读镜像不能设为主控");
    if (r->judge) throw CommandError(kJudgeNoRole);
    if (master) {
      if (reg.judge_holds(r->lane))
        throw CommandError("第 " + lane_text(r->lane) + " 号赛道已授权给视觉判定器，手机终端只能只读查看");
      if (reg.pc_controls(r->lane))
        throw CommandError("第 " + lane_text(r->lane) + " 号赛道已下放给 PC 终端，手机终端只能只读查看");
      for (auto& [other_id, other] : reg.sessions)
        if (other_id != id && other.lane == r->lane) other.master = false;
      r->authorized = true;
      r->master = true;
    } else {
      r->master = false;
    }
    reg.settle(*r);
    roles_of_lane(reg, r->lane, out);
  });
  deliver(out);
  state.emit_client_list();
  return nullptr;
}

json pc_control(SharedState& state, SessionId id, const json& lanes_arg) {
  auto lanes = normalised_lanes(lanes_arg);
  if (lanes.size() > 2) throw CommandError("每台 PC 终端最多接管 2 条赛道");
  auto wanted = [&](std::uint64_t l) { return std::find(lanes.begin(), lanes.end(), l) != lanes.end(); };
  std::vector<Delivery> out;
  state.locked([&](Registry& reg) {
    auto* self = reg.find(id);
    if (!self) throw CommandError(kGone);
    if (!self->pc_terminal) throw CommandError("只有 PC 终端（只读镜像）才能被下放主控权");
    for (auto l : lanes)
      if (reg.judge_holds(l)) throw CommandError("第 " + lane_text(l) + " 号赛道已授权给视觉判定器，不能再下放给 PC 终端");
    for (auto& [other_id, r] : reg.sessions) {
      if (other_id == id) continue;
      if (r.pc_terminal) {
        auto before = r.controlled_lanes.size();
        std::erase_if(r.controlled_lanes, wanted);
        reg.settle(r);
        if (r.controlled_lanes.size() != before) out.push_back({r.outbox, make_text(lanes_message(r.controlled_lanes))});
      } else if (r.phone() && r.master && wanted(r.lane)) {
        r.master = false;
        out.push_back({r.outbox, make_text(role_message(r))});
      }
    }
    self->controlled_lanes = lanes;
    reg.settle(*self);
    out.push_back({self->outbox, make_text(lanes_message(lanes))});
  });
  deliver(out);
  state.emit_client_list();
  return nullptr;
}

// An address holding this many connections is more than a phone or a
// judge (a page and its session) and is shown to the operator.
constexpr std::size_t kCrowded = 6;
// How long a dropped address is refused, so that a script cannot come
// straight back.
constexpr std::chrono::seconds kDropBlock{60};

json crowded_peers(SharedState& state) {
  json out = json::array();
  for (const auto& p : state.connections().crowded(kCrowded)) {
    auto ms = p.blocked_for.count();
    out.push_back({{"address", p.address},
                   {"blockedSeconds", (ms + 999) / 1000},
                   {"connections", p.connections},
                   {"roleless", p.roleless},
                   {"sessions", p.sessions}});
  }
  return out;
}

std::string address_arg(const json& args) {
  auto address = arg::text(args, "address");
  if (address.empty()) throw CommandError("参数错误：address 不能为空");
  return address;
}

}  // namespace

void register_commands(CommandRegistry& commands, StateSlot<Service>& slot) {
  auto service = [&slot] { return slot.require(kMissing); };

  commands.add("lan_info", [service](const json&) -> json {
    auto s = service();
    return json{{"addresses", system_lan_addresses()}, {"port", s->port()}};
  });
  commands.add("lan_qr", [service](const json& args) -> json {
    service();
    auto text = arg::text(args, "text");
    try {
      return qr_svg(text);
    } catch (const std::exception& e) {
      throw CommandError(std::string("生成二维码失败：") + e.what());
    }
  });
  // Answered on the caller's thread: a short look under the lock, and no hop
  // through the blocking pool that could let the answer overtake a newer
  // "lan://clients" event (the UI also prefers events over answers).
  commands.add_ordered("lan_clients", [service](const json&) { return service()->state().client_list(); }, RunOn::Caller);
  // Entries in the order clientId, lane, name, lanes.
  commands.add_ordered(
      "lan_viewers",
      [service](const json&) {
        ordered_json out = ordered_json::array();
        for (const auto& v : service()->state().viewer_list())
          out.push_back({{"clientId", v.at("clientId")}, {"lane", v.at("lane")}, {"name", v.at("name")},
                         {"lanes", v.at("lanes")}});
        return out;
      },
      RunOn::Caller);
  // Addresses holding more connections than a phone needs, and those the
  // operator dropped; dropping closes all of an address's connections and
  // refuses it for a minute.
  commands.add("lan_peers", [service](const json&) -> json { return crowded_peers(service()->state()); }, RunOn::Caller);
  commands.add(
      "lan_drop_peer",
      [service](const json& args) -> json {
        auto s = service();
        return s->state().connections().drop(address_arg(args), kDropBlock);
      },
      RunOn::Caller);
  commands.add(
      "lan_unblock_peer",
      [service](const json& args) -> json {
        auto s = service();
        return s->state().connections().unblock(address_arg(args));
      },
      RunOn::Caller);
  commands.add(
      "lan_authorize",
      [service](const json& args) -> json {
        auto s = service();
        return authorize(s->state(), client_id(args), arg::boolean(args, "allow"));
      },
      RunOn::Caller);
  commands.add(
      "lan_set_master",
      [service](const json& args) -> json {
        auto s = service();
        return set_master(s->state(), client_id(args), arg::boolean(args, "master"));
      },
      RunOn::Caller);
  commands.add(
      "lan_pc_control",
      [service](const json& args) -> json {
        auto s = service();
        return pc_control(s->state(), client_id(args), arg::array(args, "lanes"));
      },
      RunOn::Caller);
  // Ten times a second from the UI: formatted once, the same text is queued
  // to every session, and nothing here waits for a socket.
  commands.add(
      "lan_broadcast",
      [service](const json& args) -> json {
        auto s = service();
        std::string payload = arg::text(args, "payload");
        std::string message;
        message.reserve(payload.size() + 26);
        message.append(kStatePrefix).append(payload).push_back('}');
        s->state().send_to_all(make_text(std::move(message)));
        return nullptr;
      },
      RunOn::Caller);
  commands.add("lan_read_results", [service](const json&) -> json { return service()->state().results().read_last(200); });
  commands.add("lan_clear_results", [service](const json& args) -> json {
    auto s = service();
    return s->state().results().clear_lane(arg::integer(args, "lane"));
  });
  commands.add(
      "lan_clock_ms",
      [service](const json&) -> json {
        service();
        return host_clock_ms();
      },
      RunOn::Caller);
  register_judge_commands(commands, service);
  register_live_commands(commands, service);
}

}  // namespace vl::lan
