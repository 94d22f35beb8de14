#pragma once
// Shared state of the desk-to-desk interconnect, registered by the setup
// step: the running announcement (responder, names, port) behind one lock,
// and what the interconnect needs to know of the rest of the desk.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command_registry.h"
#include "core/json.h"
#include "core/state_slot.h"
#include "interconnect/responder.h"
#include "interconnect/scan.h"

namespace vl::interconnect {

// The rest of the desk as the interconnect sees it; each is asked afresh.
struct Environment {
  std::function<std::uint16_t()> service_port;  // the LAN service port, 0 without one
  std::function<std::vector<std::string>()> addresses;  // the LAN address list
  std::function<std::string()> default_host_name;
};

// Reads an environment variable; nullopt when unset.
using EnvReader = std::function<std::optional<std::string>(const char*)>;
// The desk's computer name: "COMPUTERNAME", else "HOSTNAME", else what the
// system calls the machine; trimmed; "计时主机" when missing or blank.
std::string default_host_name(const EnvReader& env, const std::function<std::optional<std::string>()>& system_name);
// The same for this machine.
std::string default_host_name();

class State {
 public:
  explicit State(Environment env);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Each answers the interconnect status: active, hostName, raceName,
  // servicePort, discoveryPort, addresses, in that order.
  // Restarts with the new names; throws a CommandError when every
  // discovery port is taken (nothing runs then).
  ordered_json start(const std::string& host_name, const std::string& race_name);
  ordered_json stop();
  ordered_json status();
  // One scan with this desk's addresses and port (blocking).
  std::vector<DiscoveredHost> discover(std::optional<double> timeout_ms);

  // Stops the responder and joins its thread (the desk's shutdown).
  void shutdown();

 private:
  struct Running {
    std::unique_ptr<Responder> responder;
    std::string host_name;
    std::string race_name;
  };
  void stop_locked();
  ordered_json answer(bool active, const std::string& host, const std::string& race, std::uint16_t service_port,
                      std::optional<std::uint16_t> discovery_port) const;

  Environment env_;
  std::mutex mutex_;
  std::optional<Running> running_;
};

// The commands interconnect_start, interconnect_stop, interconnect_status
// and interconnect_discover; each fails with a text while `slot` is empty.
void register_commands(CommandRegistry& commands, StateSlot<State>& slot);

}  // namespace vl::interconnect
