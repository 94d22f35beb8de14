/*
 * Runs this desk's announcement on the discovery ports and scans for other desks. The commands at
 * the end fetch the State from its slot and call it; start builds the reply text and hands it to a
 * Responder, which answers probes on its own thread. The mutex guards only the running
 * announcement, while ports, addresses and default names are asked from the environment outside
 * it. Start, stop and status all shape their result through answer, so the UI gets the same
 * members each time.
 */
#include "interconnect/interconnect_state.h"

#include "interconnect/discovery_wire.h"
#include "lan/text.h"
#include "platform/platform.h"

namespace vl::interconnect {

std::string default_host_name(const EnvReader& env, const std::function<std::optional<std::string>()>& system_name) {
  auto name = env("COMPUTERNAME");
  // Only an unset variable leads on to the next source. One that is set but blank ends the search
  // and yields the fallback name.
  if (!name) name = env("HOSTNAME");
  if (!name && system_name) name = system_name();
  std::string trimmed = name && lan::is_valid_utf8(*name) ? lan::trim_unicode(*name) : std::string();
  return trimmed.empty() ? "计时主机" : trimmed;
}

std::string default_host_name() {
  // platform::computer_name() reads COMPUTERNAME first, which was asked already.
  return default_host_name(platform::env, platform::computer_name);
}

State::State(Environment env) : env_(std::move(env)) {}

State::~State() { shutdown(); }

void State::shutdown() {
  std::lock_guard lock(mutex_);
  // The lock is held while the responder's thread is joined. That cannot deadlock, because the
  // thread works only with its own socket and reply and does not take this mutex.
  stop_locked();
}

void State::stop_locked() {
  // Makes stopping repeatable: shutdown, the destructor, stop and a restart may follow one another
  // in any order.
  if (!running_) return;
  running_->responder->stop();
  running_.reset();
}

ordered_json State::answer(bool active, const std::string& host, const std::string& race, std::uint16_t service_port,
                           std::optional<std::uint16_t> discovery_port) const {
  // A missing discovery port is written as JSON null, so the member is present in both states.
  return ordered_json{{"active", active},
                      {"hostName", host},
                      {"raceName", race},
                      {"servicePort", service_port},
                      {"discoveryPort", discovery_port ? ordered_json(*discovery_port) : ordered_json(nullptr)},
                      {"addresses", env_.addresses()}};
}

ordered_json State::start(const std::string& host_name, const std::string& race_name) {
  std::string host = lan::trim_unicode(host_name);
  if (host.empty()) host = env_.default_host_name();
  std::string race = lan::trim_unicode(race_name);
  if (race.empty()) race = kDefaultRaceName;
  std::uint16_t service_port = env_.service_port();
  std::uint16_t bound = 0;
  {
    std::lock_guard lock(mutex_);
    // The old responder must go first. It holds its port without address reuse, so with it still
    // on 8755 the new one would be pushed to 8756. A new responder is needed at all because the
    // reply text is fixed when one starts.
    stop_locked();
    auto responder =
        Responder::start(reply_datagram(host, service_port, race), kFirstDiscoveryPort, kLastDiscoveryPort);
    // At this point the old announcement is already gone and running_ is empty, so a failed
    // restart leaves the desk silent and status reports it as inactive.
    if (!responder)
      throw CommandError("广播端口 " + std::to_string(kFirstDiscoveryPort) + "~" + std::to_string(kLastDiscoveryPort) +
                         " 都被占用，无法开启比赛广播");
    bound = responder->port();
    running_ = Running{std::move(responder), host, race};
  }
  return answer(true, host, race, service_port, bound);
}

ordered_json State::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_locked();
  }
  // The stopped answer carries servicePort 0 and an empty race name even if the LAN service is
  // still up; status asks for the real port.
  return answer(false, env_.default_host_name(), "", 0, std::nullopt);
}

ordered_json State::status() {
  std::string host, race;
  std::optional<std::uint16_t> port;
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      // Names and port are copied under the lock, so they belong to the same announcement even if
      // another thread restarts it before the answer is built.
      host = running_->host_name;
      race = running_->race_name;
      port = running_->responder->port();
    }
  }
  // No port means nothing is running; the host name is then the default and the race name stays
  // empty.
  if (!port) host = env_.default_host_name();
  return answer(port.has_value(), host, race, env_.service_port(), port);
}

std::vector<DiscoveredHost> State::discover(std::optional<double> timeout_ms) {
  // Port and addresses are read once, so the targets and the identity given to the scan agree. The
  // mutex is not taken, so a scan lasting up to five seconds does not hold up start or stop.
  SelfIdentity self{env_.service_port(), env_.addresses()};
  auto targets = probe_targets(self.addresses, kFirstDiscoveryPort, kLastDiscoveryPort);
  return scan(targets, scan_window(timeout_ms), self);
}

namespace {

constexpr const char* kMissing = "互联服务未启动";

std::optional<double> optional_number(const json& args, const char* key) {
  auto it = args.find(key);
  // An explicit null counts as absent, which scan_window turns into 1200 ms.
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw CommandError(std::string("参数类型错误：") + key + " 应为数字");
  return it->get<double>();
}

}  // namespace

// Each runs on a worker: binding, joining the responder's thread, reading
// the address list and scanning may all take a while.
void register_commands(CommandRegistry& commands, StateSlot<State>& slot) {
  // The handlers capture the slot by reference, so it must outlive every call made through the
  // registry.
  commands.add_ordered("interconnect_start", [&slot](const json& args) {
    auto state = slot.require(kMissing);
    // A name left out becomes an empty text, which start replaces with its default.
    return state->start(arg::optional_text(args, "hostName").value_or(""),
                        arg::optional_text(args, "raceName").value_or(""));
  });
  commands.add_ordered("interconnect_stop", [&slot](const json&) { return slot.require(kMissing)->stop(); });
  commands.add_ordered("interconnect_status", [&slot](const json&) { return slot.require(kMissing)->status(); });
  commands.add_ordered("interconnect_discover", [&slot](const json& args) {
    auto state = slot.require(kMissing);
    ordered_json hosts = ordered_json::array();
    for (const auto& h : state->discover(optional_number(args, "timeoutMs"))) hosts.push_back(to_json(h));
    return hosts;
  });
}

}  // namespace vl::interconnect
