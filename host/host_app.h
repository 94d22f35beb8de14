#pragma once
// The host half assembled: runtime, commands, SQL bridge and the registered
// service states. The window shell and the test-only bridge entry both build
// one of these and differ only in how they carry calls and events.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

#include "core/command_registry.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/state_slot.h"
#include "interconnect/interconnect_state.h"
#include "lan/service_api.h"
#include "backups.h"
#include "speech.h"
#include "sql_bridge.h"

namespace vl {

struct SetupOptions {
  std::uint16_t first_port = 8765;  // LAN ports tried: first_port … first_port + 9, then 0
  bool lan = true;
};

class HostApp {
 public:
  // `speaker` speaks the lap calls; the desk always has espeak-ng, tests
  // give their own.
  explicit HostApp(EventSink& events, Speech::Speaker speaker = espeak_speaker());
  ~HostApp();

  // The setup step: register the interconnect state, open the LAN listener
  // and start serving. Never throws; problems go to stderr.
  void setup(const SetupOptions& options = {});
  void shutdown();

  CommandRegistry& commands() { return commands_; }  // the desk's named commands
  CommandRegistry& platform() { return platform_; }  // SQL bridge and shell operations
  Runtime& runtime() { return runtime_; }
  BlockingExecutor blocking();
  // How the shell ends the program on request (any thread); without one,
  // request_exit ends the process at once.
  void set_exit_request(std::function<void(int)> request);
  void request_exit(int code);
  std::optional<std::uint16_t> lan_port() const;

 private:
  EventSink& events_;
  Runtime runtime_;
  CommandRegistry commands_;
  CommandRegistry platform_;
  SqlBridge sql_;
  Backups backups_;
  Speech speech_;
  StateSlot<lan::Service> lan_;
  StateSlot<interconnect::State> interconnect_;
  std::mutex exit_mutex_;
  std::function<void(int)> exit_request_;
};

// Where the terminal reference results are kept: the data folder, else the
// program's folder, else the current folder.
std::filesystem::path terminal_results_file();

}  // namespace vl
